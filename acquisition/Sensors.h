#pragma once
// Sensor rows: which log column each point of the column reads, row activity, the readings and
// their colours, the threshold displays and the column status message.

#include <string>
#include <string_view>

namespace tarnovit {
class Controller;
struct ControllerState;
struct Scale;
}

namespace tarnovit::acquisition {

// Row r (1..4) is active when its reading display is enabled.
bool row_active(const ControllerState& s, int r);
// The point of the column that row r (1..4) reads, for the operator's texts: "насадка".
std::string row_name(int r);
// Point-decimal reading of T(r) (with a decimal comma when the reading checks ask for it).
double reading(const ControllerState& s, int r);
// Row r above a threshold scale: reading > value / 10, strictly.
bool above(const ControllerState& s, int r, const Scale& threshold);
// An active row with no reading yet, a reading of exactly 0, one that failed the reading
// checks, or any active row while the log cannot be read.
bool read_error(const ControllerState& s, int r);
// An active row that has taken a value from the log at least once (a row that never had one
// is judged by no protective stop and no coil cooling).
bool has_value(const ControllerState& s, int r);
// The rows' reading states and failure texts (ControllerState::readings) from the state as it
// stands; run at the end of every event.
void refresh_rows(ControllerState& s);
// "Отказ датчика: дефлегматор -127", "Нет показания: бак"; empty for a good or inactive row.
// Rows' states as refresh_rows left them.
std::string row_failure_line(const ControllerState& s, int r);
// Any active row with a read error (the read check of the take-off branches).
bool any_read_error(const ControllerState& s);

// Enables or disables every control of row r (1..4).
void set_row_enabled(ControllerState& s, int r, bool enabled);
void apply_control_rows(ControllerState& s);  // rows 1 and 2 from opstop
void apply_row_rules(ControllerState& s);     // all four rows
// The rule of rows 3 and 4 where their menu has lost its last item: such a row becomes inactive
// rather than read sensor column 5 (an outside edit that removes the tank sensor).
void drop_rows_without_sensor(ControllerState& s);

void distribute(Controller& c, std::string_view line);  // phase 6
// Phase 6 after distribute: the reading checks on the active rows. A failed row is marked for
// the read checks, the watchdog and the colours, and named at the end of the news; jumps and
// stuck rows are decisions for the journal, a stuck row also a notice told once.
void check_readings(Controller& c);
void colour_readings(Controller& c);                    // phase 8
std::string column_status_message(const Controller& c);

// Clicks of da(k), na(k), kub(k), kul(k); `menu` is "da", "na", "kub" or "kul".
void sensor_menu_click(Controller& c, std::string_view menu, int k);
void threshold_change(Controller& c, int i);  // change event of V(i)
void hot_change(Controller& c);

// The load guard: the tag of V(1) holds "0" while the settings load applies a file.
bool load_guard_held(const Controller& c);

} // namespace tarnovit::acquisition
