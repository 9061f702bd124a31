#pragma once
// The 110 lines of the settings file: how each field is written and read back. Texts here are
// UTF-8; the code page is the caller's business. Line 1 is the change flag, lines 2..110 the
// persisted fields of the registry (settings_lines()).

#include <optional>
#include <string>
#include <string_view>

namespace tarnovit {
class Controller;
struct ControllerState;
}

namespace tarnovit::settings {

// The change flag the controller always writes: the integer 0.
std::string change_flag_line();
// The text of line 2..110 from the current value of its field.
std::string line_text(const ControllerState& s, int line);
// The whole file as text (UTF-8), the 110 lines each ended with CR LF. nullopt when a value holds
// a line break, which would move every later value to the wrong line: `bad_line` names it.
std::optional<std::string> file_text(const ControllerState& s, int& bad_line);

// Applies the text of line 2..110 to its field. Scales are assigned through the controller, so
// that their change events run. False when the text does not convert or the value is out of the
// field's range: the field keeps its value.
bool apply_line(Controller& c, int line, std::string_view text);

// The readers' conversions, one per kind; false when the text does not convert.
bool read_check_mark(std::string_view text, char sep, bool& out);
bool read_integer(std::string_view text, char sep, int& out);

} // namespace tarnovit::settings
