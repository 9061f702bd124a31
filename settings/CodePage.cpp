#include "settings/CodePage.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace tarnovit::settings {
namespace {

std::optional<std::string> convert(std::string_view in, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    bool ok = true;
    while (src_left > 0) {
        char* dst = buf.data();
        std::size_t dst_left = buf.size();
        std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buf.data(), dst);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    if (ok) {
        char* dst = buf.data();
        std::size_t dst_left = buf.size();
        if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1)) ok = false;
        out.append(buf.data(), dst);
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

} // namespace

std::optional<std::string> encode(std::string_view utf8, const std::string& codepage) {
    return convert(utf8, codepage.c_str(), "UTF-8");
}

std::optional<std::string> decode(std::string_view bytes, const std::string& codepage) {
    return convert(bytes, "UTF-8", codepage.c_str());
}

bool codepage_known(const std::string& codepage) {
    iconv_t cd = iconv_open("UTF-8", codepage.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

} // namespace tarnovit::settings
