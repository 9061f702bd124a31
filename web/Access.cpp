/*
 * Checks the web page's listening address and access token, and builds the links an operator
 * opens. parse_listen_address fills a ListenAddress with a numeric host, which is_loopback,
 * page_url and page_urls then use without a name lookup. load_token reads the token file, creating
 * it first when asked, and limits the token to characters that page_url can append to a query
 * unescaped. Both return false with an operator text in error, and write their result only on
 * success.
 */
#include "web/Access.h"

#include "core/TrustedFile.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::web {
namespace {

std::string sys_error(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

} // namespace

bool parse_listen_address(std::string_view text, ListenAddress& out, std::string& error) {
    error = "адрес веб-страницы \"" + std::string(text) + "\": нужен вид АДРЕС:ПОРТ, например 127.0.0.1:8080";
    std::string_view host, port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // The bracket has to be followed by a colon: "[::1]" and "[::1]8080" are refused, while
        // "[::1]:8080" gives host "::1" and port "8080".
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return false;  // IPv6 needs brackets
    }
    int p = -1;
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    // The number has to use up the whole port text: "80a" leaves ptr short of the end, "70000" is
    // out of range, and an empty port is refused. Zero passes and means any free port.
    if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || p < 0 || p > 65535) return false;
    ListenAddress a;
    a.port = p;
    // inet_pton needs a NUL-terminated string, which a string_view does not promise, hence the
    // copy. It takes no names, so localhost is mapped here.
    a.host = host == "localhost" ? "127.0.0.1" : std::string(host);
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, a.host.c_str(), &v4) == 1) {
        a.ipv6 = false;
    } else if (inet_pton(AF_INET6, a.host.c_str(), &v6) == 1) {
        a.ipv6 = true;
    } else {
        error = "адрес веб-страницы \"" + std::string(text) + "\": \"" + std::string(host) +
                "\" - не IP-адрес";
        return false;
    }
    out = a;
    error.clear();
    return true;
}

bool is_loopback(const ListenAddress& address) {
    if (address.ipv6) {
        in6_addr v6{};
        return inet_pton(AF_INET6, address.host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    in_addr v4{};
    return inet_pton(AF_INET, address.host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::string page_url(const ListenAddress& address, int port, const std::string& token) {
    std::string host = address.host;
    if (host == "0.0.0.0" || host == "::") host = address.ipv6 ? "::1" : "127.0.0.1";
    if (address.ipv6) host = "[" + host + "]";
    std::string url = "http://" + host + ":" + std::to_string(port) + "/";
    if (!token.empty()) url += "?token=" + token;
    return url;
}

std::vector<std::string> page_urls(const ListenAddress& address, int port, const std::string& token) {
    if (address.host != "0.0.0.0" && address.host != "::") return {page_url(address, port, token)};
    std::vector<std::string> urls;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != (address.ipv6 ? AF_INET6 : AF_INET)) continue;
            char buf[INET6_ADDRSTRLEN] = {};
            const void* raw = address.ipv6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr)
                                           : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
            if (!::inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, raw, buf, sizeof buf)) continue;
            ListenAddress one{buf, address.port, address.ipv6};
            // Link-local IPv6 needs a zone the browser's address bar cannot take.
            if (is_loopback(one) || std::string_view(buf).rfind("fe80:", 0) == 0) continue;
            urls.push_back(page_url(one, port, token));
        }
        ::freeifaddrs(list);
    }
    // For a wildcard page_url gives the loopback link, which is why the loop skips loopback
    // addresses. It also leaves one link when getifaddrs fails.
    urls.push_back(page_url(address, port, token));
    return urls;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // The lengths are no secret (every token we make has the same one); the contents are.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    // volatile makes the compiler carry out each update, so the loop cannot end early at the first
    // difference; a set bit in acc stays set.
    volatile unsigned char acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc = acc | static_cast<unsigned char>(a[i] ^ b[i]);
    return (diff | acc) == 0;
}

bool load_token(const std::string& path, bool create, std::string& token, std::string& error) {
    trust::Opened opened = trust::open_trusted(path, ::geteuid());
    // Only a missing file leads to creation; another failure of the open goes on to the error
    // below, so an existing file is not replaced.
    if (!opened && opened.err == ENOENT && create) {
        unsigned char raw[32];
        if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
            error = std::string("не удалось получить случайный ключ: ") + std::strerror(errno);
            return false;
        }
        static const char* hex = "0123456789abcdef";
        std::string fresh;
        for (unsigned char c : raw) {
            fresh += hex[c >> 4];
            fresh += hex[c & 15];
        }
        const std::string tmp = path + ".tmp";
        ::unlink(tmp.c_str());
        // O_EXCL makes the open fail if the name has appeared again since the unlink, and mode
        // 0600 holds from the moment of creation, before the token is written.
        int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            error = sys_error("не удалось создать файл ключа", tmp);
            return false;
        }
        const std::string line = fresh + "\n";
        // The data is flushed before link() gives it the final name, so the token file does not
        // appear there half written.
        const bool ok = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(out) == 0;
        ::close(out);
        // link() instead of rename(): a token another start wrote meanwhile is kept, not replaced.
        if (!ok || (::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)) {
            error = sys_error("не удалось записать файл ключа", path);
            ::unlink(tmp.c_str());
            return false;
        }
        ::unlink(tmp.c_str());
        // Reads back whatever now has the name: this run's token, or the one another start linked
        // first, so both starts use the same one.
        opened = trust::open_trusted(path, ::geteuid());
    }
    if (!opened) {
        // sys_error takes its text from errno, which later calls may have changed since the open.
        errno = opened.err;
        error = opened.refused.empty() ? sys_error("не удалось открыть файл ключа", path)
                                       : "файл ключа не принят: " + opened.refused;
        return false;
    }
    const int fd = opened.fd;
    const struct stat& st = opened.st;
    // Any permission bit for group or others refuses the file: 0640 & 077 is 040, while 0600 & 077
    // is 0.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        error = "файл ключа \"" + path + "\" доступен другим пользователям (нужны права 0600)";
        return false;
    }
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 0) {
        error = sys_error("не удалось прочитать файл ключа", path);
        return false;
    }
    std::string_view text(buf, static_cast<std::size_t>(n));
    const std::size_t eol = text.find_first_of("\r\n");
    text = text.substr(0, eol);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.size() < 16) {
        error = "файл ключа \"" + path + "\": ключ короче 16 знаков";
        return false;
    }
    // The token travels in a query parameter and a cookie: letters, digits and - . _ ~ only.
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_' || c == '~';
        if (!ok) {
            error = "файл ключа \"" + path + "\": в ключе допустимы только латинские буквы, цифры и - . _ ~";
            return false;
        }
    }
    token = std::string(text);
    error.clear();
    return true;
}

} // namespace tarnovit::web
