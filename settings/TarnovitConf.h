#pragma once
// tarnovit.conf: our own settings, an INI file in UTF-8 beside zuduzad.log, for everything the
// 110-line file has no line for (outputs, journal, readings checks, remote view). The command
// line overrides it. Nothing of ours ever goes into zuduzad.log.
//
//   # comment            ; comment
//   [section]
//   key = value          (blanks around key and value are dropped; a value may be "quoted")
//
// Keys are addressed as "section.key"; a key before any section is "key". The last of repeated
// keys wins. Lines that are none of these are errors with their line number; the rest of the file
// is still read, so one typo does not throw away every other setting.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovit::settings {

struct ConfError {
    int line = 0;  // 1-based; 0 for the file as a whole
    std::string text;
};

class TarnovitConf {
public:
    static constexpr const char* kFileName = "tarnovit.conf";

    static TarnovitConf parse(std::string_view text, std::vector<ConfError>& errors);
    // A missing file is an empty configuration (`found` false), not an error; a file that cannot
    // be read is one error with line 0 and the system's reason. A file that may not steer the
    // controller (core/TrustedFile.h) is not read at all: an empty configuration, the reason
    // as that error and in `refused`.
    static TarnovitConf load(const std::string& path, std::vector<ConfError>& errors, bool* found = nullptr,
                             std::string* refused = nullptr);

    std::optional<std::string> get(std::string_view key) const;
    std::string get_or(std::string_view key, std::string_view fallback) const;
    // Typed reads: an absent key gives `fallback`; a value of the wrong form gives `fallback`
    // and appends an operator text naming the key and the value to `errors`.
    bool get_bool(std::string_view key, bool fallback, std::vector<std::string>& errors) const;
    double get_double(std::string_view key, double fallback, std::vector<std::string>& errors) const;
    long long get_int(std::string_view key, long long fallback, std::vector<std::string>& errors) const;

    void set(std::string_view key, std::string value);
    bool contains(std::string_view key) const { return values_.count(std::string(key)) != 0; }
    const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

    // The file's text: sections in order of their names, keys sorted, values quoted when they
    // have surrounding blanks, a comment character or are empty. parse(text()) gives this back.
    std::string text() const;

private:
    std::map<std::string, std::string, std::less<>> values_;
};

} // namespace tarnovit::settings
