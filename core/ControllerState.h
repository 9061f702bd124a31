#pragma once
// Every setting and run-time value of the controller, under the name of the control that shows
// it. Control arrays keep their own indices: V, T, T2, opstop, da.. are 1-based (index 0 unused),
// pin and L start at 0. The field registry below names every field once, with its kind and its
// line in the settings file, for the settings codec, the window binding and the scenarios.

#include "core/Colour.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnovit {

// A vertical scroll bar. `min` is the value at the top, as the window designer set it: every
// scale here has min > max, so the value grows upwards.
struct Scale {
    int value = 0;
    int min = 0;
    int max = 0;
    bool enabled = true;
    int lo() const { return min < max ? min : max; }
    int hi() const { return min < max ? max : min; }
    bool in_range(int v) const { return v >= lo() && v <= hi(); }
};

// A timer: enable flag and interval (ms, 0..65535). `due_us` (the clock's microseconds) and
// `seq` belong to the Scheduler.
struct TimerRec {
    bool enabled = false;
    int interval = 0;
    std::string tag;
    std::int64_t due_us = 0;
    std::uint64_t seq = 0;
};

// Enable state, visibility and place (twips) of a control that has them.
struct Control {
    bool enabled = true;
    bool visible = true;
    int left = 0;
    int top = 0;
};

enum class OutputRole { ValveOpen, ValveClose, SystemStop, LiftUp, LiftDown, CoilCooling, PulseOutput };
constexpr int kRoleCount = 7;
// Menu names of the roles, in the order of the settings file.
constexpr std::array<const char*, kRoleCount> kRoleMenus = {"ps", "pf", "ss", "lu", "ld", "zm", "puls"};

// A sensor row's reading: not active, no value read yet, a good value, a read error.
enum class ReadingState { Inactive, None, Ok, Failed };
// "inactive", "none", "ok", "failed".
const char* reading_state_word(ReadingState r);

using Items5 = std::array<bool, 6>;  // items 1..5
using Items8 = std::array<bool, 9>;  // items 1..8

struct ControllerState {
    ControllerState();

    // Panel "Параметры".
    std::string peregrev_def = "60";
    std::string voda_vkl_def = "1000";
    std::string step_up = "1000";
    std::string step_d = "4000";
    Scale hot{990, 1000, 200};
    int Ch_log = 1;
    std::string time_error_def = "5";
    int Ch_pulse = 1;
    std::string pulse_time = "1000";
    std::string lift_up_def = "4";
    std::string lift_down_def = "1";
    std::string lift_speed = "1000";
    int wait_ch = 1;
    std::string wait_def = "10";
    std::string net_vodi_def = "60";

    // Panel "Контроль температуры".
    std::array<Scale, 6> V{};  // 1..5
    Scale Interval{2, 60, 1};
    Scale dopusk{1, 1000, 0, false};
    Scale manual_otb{0, 100, 0, false};
    int manual_otb_Ch = 0;
    int manual_temp_CH = 0;

    // Menu check marks.
    bool liquid = true, par = false, SHIM = false;
    bool Start = false, stp = false, Auto = false;
    std::array<bool, 4> opstop{false, false, false, true};  // 1..3
    Items5 da{false, true, false, false, false, false};
    Items5 na{false, false, true, false, false, false};
    Items5 kub{};
    Items5 kul{};
    std::array<Items8, kRoleCount> roles{};

    // Paths.
    std::string LogPath1 = "C:\\Program Files\\Temp. Keeper\\Logs\\keeper.log";
    std::string Path = "C:\\Program Files\\Temp. Keeper\\TempKeeper.exe";

    // Panel "Служебные данные".
    std::string time3 = "2000";
    std::string time3_def = "2000";
    std::string time3_S;
    std::string peregrev = "60";
    std::string voda_vkl = "1000";
    std::string stab_temp = "0";
    std::string Klapan_status;
    std::string time_log1;
    std::string time_log2;
    std::string time_error;
    std::string net_vodi;
    std::string wait;
    std::string otb = "0";

    // Displays.
    // No reading before the first one: a row shows nothing until it has read the log.
    std::array<std::string, 5> T{};                                   // 1..4
    std::array<std::string, 6> T2{"", "55", "55", "55", "55", "55"};  // 1..5
    std::string Inter = "2";
    std::string hot1 = "99";
    std::string dopusk1;
    std::string manual_otb_1 = "0";
    std::array<std::string, 6> L{"отключение", "Дефлегм", "Насадка", "Бак", "охлаждение", "спирт на вых."};
    std::array<Colour, 3> T_back{};  // 1..2
    std::array<Colour, 3> T_fore{};

    // Port image: "0" or "1".
    std::array<std::string, 8> pin{"0", "0", "0", "0", "0", "0", "0", "0"};

    // Tags used as variables.
    std::string Form1_Tag = "1";
    std::string News_Tag = "1";
    std::string Ch_log_Tag = "0";
    std::string V1_Tag;

    std::array<TimerRec, 10> timer{};  // 1..9; Timer3.Tag is timer[3].tag

    // Window.
    std::string Caption = "Тарновит";
    std::string News = "Режим работы не выбран\r\n";
    Colour News_back = rgb(192, 255, 255);
    Colour Shape1_fill = kMenuColour;
    int Form1_Width = 13200;   // twips
    int Form1_Height = 10770;
    bool TopMost = false;

    // What the last tick found about each row's reading (acquisition/Sensors.h, Plausibility.h).
    // Not a control and never saved.
    struct ReadingMarks {
        bool comma = false;             // a decimal comma is part of a reading
        std::array<bool, 5> failed{};   // rows 1..4: out of range, counts as a read error
        int stuck_stop = 0;             // the row whose stuck reading stops the system at phase 10
        std::array<ReadingState, 5> row{ReadingState::Inactive, ReadingState::None, ReadingState::None,
                                        ReadingState::None, ReadingState::None};  // rows 1..4
        std::array<bool, 5> has_reading{};      // a value was taken from a log line at least once
        std::array<std::string, 5> failure{};   // what is wrong with a None or Failed row
        std::string log_error;                  // the last log read's failure, empty after a good read
        int log_errno = 0;                      // its errno value (ENOENT: the path names nothing)
    } readings;

    // The atmospheric pressure of the last line read and the thresholds' correction by it
    // (regulation/Pressure.h). Not a control and never saved; `on` false when it is not used.
    struct PressureMarks {
        bool on = false;
        bool valid = false;           // a plausible pressure was read: the thresholds follow it
        double hpa = 0;
        double reference = 1013.25;
        std::array<double, 3> shift{};  // degrees added to the thresholds of rows 1 and 2
        bool fallback_told = false;
    } pressure;

    // The watchdog as the operator sees it (acquisition/Watchdog.h). Never saved.
    struct WatchdogView {
        int bad = 0;            // consecutive bad ticks (time_error)
        int limit = 6;          // the bad tick that acts: whole part of time_error_def + 1
        std::string cause;      // why the last counted tick was bad; empty on a good tick
        bool restarted = false; // the logger was restarted in this run of bad ticks
        std::string refused;    // why the last restart was refused, until a good tick
        std::string line;       // the operator's line, empty when there is nothing to show
    } watchdog;

    // The last settings load's findings about a damaged file (settings/Settings.h). Never saved.
    struct SettingsReport {
        bool damaged = false;
        std::vector<int> bad_lines;  // 1-based lines of the file
        std::string kept_as;         // the damaged file's copy beside it
        std::string text;            // the operator's report
        unsigned seq = 0;            // +1 at each load that found damage
    } settings_report;

    // Controls with an enable state, visibility or place, by name.
    std::map<std::string, Control, std::less<>> ctl;

    Items8& role(OutputRole r) { return roles[static_cast<int>(r)]; }
    const Items8& role(OutputRole r) const { return roles[static_cast<int>(r)]; }
    Control& control(std::string_view name);
    const Control* find_control(std::string_view name) const;

    // Background and text colour of reading display T(r), r = 1..4: rows 1 and 2 as the tick
    // coloured them; rows 3 and 4 white, or the colours of no reading or a failed one.
    std::pair<Colour, Colour> reading_colours(int r) const;

    // Text form of any registered field or attribute ("V(1)", "Timer1.enabled", "F(4).visible",
    // "T(1).BackColor"); nullopt for an unknown name. Flags and check boxes read 0 / 1.
    std::optional<std::string> text_of(std::string_view name) const;
};

// ---- Field registry -----------------------------------------------------------------------

enum class FieldKind {
    Text,       // number text, text, caption or tag
    Scale,      // vertical scroll bar value
    CheckMark,  // menu item check mark
    CheckBox,   // check box: 0, 1 (2 = greyed)
};

using FieldRef = std::variant<std::string*, Scale*, bool*, int*>;

// The registry is also the glossary of the controller's names: `meaning` says what a field is in
// the operator's words (Russian, as the window and the manual speak), `unit` its unit and range
// (empty for a text). tarnovit-settings prints both, and the manual's tables are made from that.
struct FieldInfo {
    std::string name;
    FieldKind kind;
    int file_line = 0;  // line of the settings file, 0 = not persisted
    std::function<FieldRef(ControllerState&)> ref;
    std::string meaning;
    std::string unit;
};

const std::vector<FieldInfo>& field_registry();
const FieldInfo* find_field(std::string_view name);
// The persisted fields by file line (index 2..110; 0 and 1 unused).
const std::array<const FieldInfo*, 111>& settings_lines();
std::string field_text(const ControllerState& s, const FieldInfo& f);

constexpr int kSettingsLines = 110;

} // namespace tarnovit
