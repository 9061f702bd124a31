#include "settings/TarnovitConf.h"

#include "core/TrustedFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::settings {

namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A section or key name: letters, digits, '_' and '-'; either may hold '.' between such parts
// ("column.1", "a.b"), never at an end or doubled. "section.key" then names the same value
// whichever dot the file's text splits it at.
bool valid_name(std::string_view s, bool dots) {
    if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '-' || (dots && c == '.'))) return false;
    return true;
}

// A value in quotes keeps its blanks and may contain # and ;, with \" and \\ as escapes.
bool unquote(std::string_view in, std::string& out) {
    out.clear();
    for (std::size_t i = 1; i + 1 < in.size(); ++i) {
        char c = in[i];
        if (c == '\\') {
            if (i + 2 >= in.size()) return false;
            c = in[++i];
            if (c != '"' && c != '\\') return false;
        } else if (c == '"') {
            return false;
        }
        out += c;
    }
    return true;
}

std::string quoted_if_needed(const std::string& v) {
    const bool plain = !v.empty() && v.find_first_of("#;\"\\\r\n") == std::string::npos &&
                       trim(v).size() == v.size();
    if (plain) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace

TarnovitConf TarnovitConf::parse(std::string_view text, std::vector<ConfError>& errors) {
    TarnovitConf conf;
    std::string section;
    int line_no = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty() || line_no == 0) {
        ++line_no;
        const std::size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            if (text.empty()) break;
            continue;
        }
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            const std::string_view name = close == std::string_view::npos ? std::string_view{} : trim(line.substr(1, close - 1));
            const std::string_view rest = close == std::string_view::npos ? line : trim(line.substr(close + 1));
            if (!valid_name(name, true) || (!rest.empty() && rest.front() != '#' && rest.front() != ';'))
                errors.push_back({line_no, "неверный заголовок раздела: " + std::string(line)});
            else
                section = std::string(name);
        } else if (const std::size_t eq = line.find('='); eq == std::string_view::npos) {
            errors.push_back({line_no, "нет знака \"=\": " + std::string(line)});
        } else {
            const std::string_view key = trim(line.substr(0, eq));
            std::string_view raw = trim(line.substr(eq + 1));
            std::string value;
            // A key outside any section may not hold a dot: "a.b" would be key b of section a
            // when the file is written again.
            bool ok = valid_name(key, !section.empty());
            if (ok && !raw.empty() && raw.front() == '"') {
                const std::size_t end = [&] {
                    for (std::size_t i = 1; i < raw.size(); ++i) {
                        if (raw[i] == '\\') ++i;
                        else if (raw[i] == '"') return i;
                    }
                    return std::string_view::npos;
                }();
                const std::string_view after = end == std::string_view::npos ? raw : trim(raw.substr(end + 1));
                ok = end != std::string_view::npos && unquote(raw.substr(0, end + 1), value) &&
                     (after.empty() || after.front() == '#' || after.front() == ';');
            } else if (ok) {
                // An unquoted value ends at a comment that follows a blank.
                for (std::size_t i = 1; i < raw.size(); ++i)
                    if ((raw[i] == '#' || raw[i] == ';') && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
                        raw = trim(raw.substr(0, i));
                        break;
                    }
                value = std::string(raw);
            }
            if (!ok)
                errors.push_back({line_no, "неверная строка: " + std::string(line)});
            else
                conf.values_[section.empty() ? std::string(key) : section + "." + std::string(key)] = std::move(value);
        }
        if (text.empty()) break;
    }
    return conf;
}

TarnovitConf TarnovitConf::load(const std::string& path, std::vector<ConfError>& errors, bool* found,
                                std::string* refused) {
    if (found) *found = false;
    trust::Opened f = trust::open_trusted(path, ::geteuid());
    if (!f) {
        if (f.err == ENOENT) return {};
        // Not read at all: a file another user can write must not choose the outputs, hide a
        // lost sensor or open the column to the network.
        if (found) *found = true;
        const std::string why = "не прочитан: " + f.refused;
        if (refused) *refused = why;
        errors.push_back({0, why});
        return {};
    }
    // Our file is a few hundred bytes; a megabyte is no configuration.
    constexpr std::size_t kMax = 1 << 20;
    std::string text;
    bool cut = false;
    int err = 0;
    const bool read = trust::read_all(f.fd, kMax, text, cut, err);
    ::close(f.fd);
    if (!read) {
        errors.push_back({0, "не удалось прочитать \"" + path + "\": " + std::strerror(err)});
        return {};
    }
    if (cut) errors.push_back({0, "\"" + path + "\" больше 1 МБ: прочитано начало"});
    if (found) *found = true;
    return parse(text, errors);
}

std::optional<std::string> TarnovitConf::get(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::string TarnovitConf::get_or(std::string_view key, std::string_view fallback) const {
    const auto v = get(key);
    return v ? *v : std::string(fallback);
}

bool TarnovitConf::get_bool(std::string_view key, bool fallback, std::vector<std::string>& errors) const {
    const auto v = get(key);
    if (!v) return fallback;
    for (const char* t : {"true", "yes", "on", "1"})
        if (*v == t) return true;
    for (const char* f : {"false", "no", "off", "0"})
        if (*v == f) return false;
    errors.push_back("tarnovit.conf: " + std::string(key) + " = \"" + *v + "\": ожидается true или false");
    return fallback;
}

double TarnovitConf::get_double(std::string_view key, double fallback, std::vector<std::string>& errors) const {
    const auto v = get(key);
    if (!v) return fallback;
    double d = 0;
    const char* end = v->data() + v->size();
    const auto [p, ec] = std::from_chars(v->data(), end, d);
    if (ec != std::errc{} || p != end || !std::isfinite(d)) {
        errors.push_back("tarnovit.conf: " + std::string(key) + " = \"" + *v + "\": ожидается число (с точкой)");
        return fallback;
    }
    return d;
}

long long TarnovitConf::get_int(std::string_view key, long long fallback, std::vector<std::string>& errors) const {
    const auto v = get(key);
    if (!v) return fallback;
    long long n = 0;
    const char* end = v->data() + v->size();
    const auto [p, ec] = std::from_chars(v->data(), end, n);
    if (ec != std::errc{} || p != end) {
        errors.push_back("tarnovit.conf: " + std::string(key) + " = \"" + *v + "\": ожидается целое число");
        return fallback;
    }
    return n;
}

void TarnovitConf::set(std::string_view key, std::string value) { values_[std::string(key)] = std::move(value); }

std::string TarnovitConf::text() const {
    std::ostringstream out;
    // Keys outside any section first: after a header they would belong to it.
    for (const auto& [full, value] : values_)
        if (full.find('.') == std::string::npos) out << full << " = " << quoted_if_needed(value) << '\n';
    std::string section;
    for (const auto& [full, value] : values_) {
        const std::size_t dot = full.find('.');
        if (dot == std::string::npos) continue;
        const std::string sec = full.substr(0, dot);
        const std::string key = full.substr(dot + 1);
        if (sec != section) {
            if (out.tellp() > 0) out << '\n';
            out << '[' << sec << "]\n";
            section = sec;
        }
        out << key << " = " << quoted_if_needed(value) << '\n';
    }
    return out.str();
}

} // namespace tarnovit::settings
