#include "settings/SettingsCodec.h"

#include "core/Controller.h"
#include "core/Numbers.h"

#include <stdexcept>

namespace tarnovit::settings {
namespace {

const FieldInfo& field_of_line(int line) {
    if (line < 2 || line > kSettingsLines || !settings_lines()[line])
        throw std::logic_error("no settings field on line " + std::to_string(line));
    return *settings_lines()[line];
}

// The integer kind: the place of the sign (a blank for a value that is not negative), the
// digits, one blank.
std::string integer_text(int v) {
    std::string digits = numbers::format(v, '.');
    return (v < 0 ? "" : " ") + digits + " ";
}

std::string_view trimmed(std::string_view t) {
    auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

constexpr int kCheckBoxMax = 2;  // 2 is the greyed state of a check box

} // namespace

std::string change_flag_line() { return integer_text(0); }

std::optional<std::string> file_text(const ControllerState& s, int& bad_line) {
    std::string text;
    for (int n = 1; n <= kSettingsLines; ++n) {
        const std::string line = n == 1 ? change_flag_line() : line_text(s, n);
        if (line.find_first_of("\r\n") != std::string::npos) {
            bad_line = n;
            return std::nullopt;
        }
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string line_text(const ControllerState& s, int line) {
    const FieldInfo& f = field_of_line(line);
    FieldRef ref = f.ref(const_cast<ControllerState&>(s));
    switch (f.kind) {
    case FieldKind::Text: return *std::get<std::string*>(ref);
    case FieldKind::CheckMark: return *std::get<bool*>(ref) ? "True" : "False";
    case FieldKind::CheckBox: return integer_text(*std::get<int*>(ref));
    case FieldKind::Scale: return integer_text(std::get<Scale*>(ref)->value);
    }
    return {};
}

bool read_check_mark(std::string_view text, char sep, bool& out) {
    std::string_view t = trimmed(text);
    if (equals_ignoring_case(t, "true")) {
        out = true;
        return true;
    }
    if (equals_ignoring_case(t, "false")) {
        out = false;
        return true;
    }
    try {
        out = numbers::locale_to_double(t, sep) != 0;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool read_integer(std::string_view text, char sep, int& out) {
    try {
        out = numbers::locale_to_int16(text, sep);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool apply_line(Controller& c, int line, std::string_view text) {
    const FieldInfo& f = field_of_line(line);
    FieldRef ref = f.ref(c.state());
    switch (f.kind) {
    case FieldKind::Text:
        *std::get<std::string*>(ref) = std::string(text);
        return true;
    case FieldKind::CheckMark: {
        bool v = false;
        if (!read_check_mark(text, c.sep(), v)) return false;
        *std::get<bool*>(ref) = v;
        return true;
    }
    case FieldKind::CheckBox: {
        int v = 0;
        if (!read_integer(text, c.sep(), v) || v < 0 || v > kCheckBoxMax) return false;
        *std::get<int*>(ref) = v;
        return true;
    }
    case FieldKind::Scale: {
        int v = 0;
        if (!read_integer(text, c.sep(), v) || !std::get<Scale*>(ref)->in_range(v)) return false;
        c.set_scale(f.name, v);
        return true;
    }
    }
    return false;
}

} // namespace tarnovit::settings
