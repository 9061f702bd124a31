#pragma once
// Conversion between the program's UTF-8 and the settings file's 8-bit code page (glibc iconv).

#include <optional>
#include <string>
#include <string_view>

namespace tarnovit::settings {

// nullopt when the text holds a character the code page cannot represent, or the code page is
// unknown; never a silently substituted character.
std::optional<std::string> encode(std::string_view utf8, const std::string& codepage);
std::optional<std::string> decode(std::string_view bytes, const std::string& codepage);
bool codepage_known(const std::string& codepage);

} // namespace tarnovit::settings
