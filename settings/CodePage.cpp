#include "settings/CodePage.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace tarnovit::settings {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The conversion descriptors a thread has opened, kept for its next conversions: the tick
// decodes the settings file's first line every second, and opening a descriptor searches and
// loads the converter's tables each time. A descriptor is reset to its initial state before each
// use, so a conversion that failed half way leaves nothing behind for the next.
class Converters {
public:
    Converters() = default;
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;
    ~Converters() {
        for (const Entry& e : open_) iconv_close(e.cd);
    }

    // kNoConverter when iconv knows no such conversion.
    iconv_t get(const char* to, const char* from) {
        for (const Entry& e : open_)
            if (e.to == to && e.from == from) {
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
                return e.cd;
            }
        iconv_t cd = iconv_open(to, from);
        if (cd == kNoConverter) return cd;
        if (open_.size() == kKept) {
            iconv_close(open_.front().cd);
            open_.erase(open_.begin());
        }
        open_.push_back({to, from, cd});
        return cd;
    }

private:
    static constexpr std::size_t kKept = 8;
    struct Entry {
        std::string to, from;
        iconv_t cd;
    };
    std::vector<Entry> open_;
};

iconv_t converter(const char* to, const char* from) {
    thread_local Converters converters;
    return converters.get(to, from);
}

std::optional<std::string> convert(std::string_view in, const char* to, const char* from) {
    iconv_t cd = converter(to, from);
    if (cd == kNoConverter) return std::nullopt;
    std::string out;
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    while (src_left > 0) {
        char* dst = buf.data();
        std::size_t dst_left = buf.size();
        std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buf.data(), dst);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) return std::nullopt;
    }
    char* dst = buf.data();
    std::size_t dst_left = buf.size();
    if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    out.append(buf.data(), dst);
    return out;
}

} // namespace

std::optional<std::string> encode(std::string_view utf8, const std::string& codepage) {
    return convert(utf8, codepage.c_str(), "UTF-8");
}

std::optional<std::string> decode(std::string_view bytes, const std::string& codepage) {
    return convert(bytes, "UTF-8", codepage.c_str());
}

bool codepage_known(const std::string& codepage) { return converter("UTF-8", codepage.c_str()) != kNoConverter; }

} // namespace tarnovit::settings
