#include "remote/MqttConfig.h"

#include "core/TrustedFile.h"

#include "settings/TarnovitConf.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnovit::remote {

bool parse_broker_url(const std::string& url, BrokerAddress& out, std::string& error) {
    auto fail = [&](const std::string& why) {
        error = "адрес брокера \"" + url + "\": " + why;
        return false;
    };
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        out.tls = false;
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        out.tls = true;
        rest = url.substr(8);
    } else {
        return fail("ожидается mqtt://ХОСТ[:ПОРТ] или mqtts://ХОСТ[:ПОРТ]");
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return fail("нет закрывающей скобки адреса IPv6");
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return fail("лишние знаки после адреса");
            port = after.substr(1);
            if (port.empty()) return fail("пустой номер порта");
        }
    } else {
        const auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) return fail("пустой номер порта");
        }
    }
    if (host.empty()) return fail("не указан хост");
    for (unsigned char ch : host)
        if (ch <= ' ' || ch == '/' || ch == '@' || ch == '?' || ch == '#' || ch == 0x7f)
            return fail("недопустимый знак в имени хоста");
    out.host = host;
    out.port = out.tls ? 8883 : 1883;
    if (!port.empty()) {
        int p = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535)
            return fail("порт должен быть числом от 1 до 65535");
        out.port = p;
    }
    return true;
}

bool is_valid_utf8(std::string_view text) {
    // RFC 3629's table of well-formed byte sequences: no overlong form, no surrogate, nothing
    // above U+10FFFF.
    auto in = [](unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    for (std::size_t i = 0; i < text.size();) {
        auto b = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
        const unsigned c = b(0);
        const bool t1 = in(b(1), 0x80, 0xbf), t2 = in(b(2), 0x80, 0xbf), t3 = in(b(3), 0x80, 0xbf);
        std::size_t n = 0;
        if (c < 0x80) n = 1;
        else if (in(c, 0xc2, 0xdf) && t1) n = 2;
        else if (c == 0xe0 && in(b(1), 0xa0, 0xbf) && t2) n = 3;
        else if ((in(c, 0xe1, 0xec) || in(c, 0xee, 0xef)) && t1 && t2) n = 3;
        else if (c == 0xed && in(b(1), 0x80, 0x9f) && t2) n = 3;
        else if (c == 0xf0 && in(b(1), 0x90, 0xbf) && t2 && t3) n = 4;
        else if (in(c, 0xf1, 0xf3) && t1 && t2 && t3) n = 4;
        else if (c == 0xf4 && in(b(1), 0x80, 0x8f) && t2 && t3) n = 4;
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool valid_base_topic(const std::string& topic, std::string& error) {
    auto fail = [&](const std::string& why) {
        error = "тема MQTT \"" + topic + "\": " + why;
        return false;
    };
    if (topic.empty()) return fail("пустая");
    if (topic.size() > 200) return fail("длиннее 200 байт");
    if (topic.front() == '/' || topic.back() == '/') return fail("не может начинаться или кончаться знаком /");
    if (topic.find("//") != std::string::npos) return fail("пустой уровень темы (//)");
    // The broker keeps $-topics for itself ($SYS) and drops what a client publishes there; a
    // topic that is not UTF-8 makes it end the connection.
    if (topic.front() == '$') return fail("не может начинаться знаком $ (такие темы брокер оставляет себе)");
    if (!is_valid_utf8(topic)) return fail("не текст UTF-8");
    for (unsigned char ch : topic) {
        if (ch == '+' || ch == '#') return fail("знаки + и # в теме недопустимы");
        if (ch < 0x20 || ch == 0x7f) return fail("управляющий знак в теме");
    }
    return true;
}

std::string default_base_topic() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') std::strcpy(name, "localhost");
    std::string host = name;
    for (char& ch : host)
        if (ch == '/' || ch == '+' || ch == '#' || static_cast<unsigned char>(ch) <= ' ' || ch == 0x7f) ch = '_';
    return "tarnovit/" + host;
}

void read_mqtt_section(const settings::TarnovitConf& conf, MqttConfig& cfg, std::vector<std::string>& errors) {
    cfg.url = conf.get_or("mqtt.url", cfg.url);
    cfg.ca_file = conf.get_or("mqtt.ca", cfg.ca_file);
    cfg.user = conf.get_or("mqtt.user", cfg.user);
    cfg.password_file = conf.get_or("mqtt.password_file", cfg.password_file);
    cfg.topic = conf.get_or("mqtt.topic", cfg.topic);
    cfg.allow_stop = conf.get_bool("mqtt.allow_stop", cfg.allow_stop, errors);
    cfg.discovery = conf.get_bool("mqtt.discovery", cfg.discovery, errors);
    cfg.discovery_prefix = conf.get_or("mqtt.discovery_prefix", cfg.discovery_prefix);
    const long long refresh = conf.get_int("mqtt.refresh", cfg.refresh_s, errors);
    if (refresh < 1 || refresh > 60)
        errors.push_back("tarnovit.conf: mqtt.refresh = " + std::to_string(refresh) + ": ожидается от 1 до 60 секунд");
    else
        cfg.refresh_s = static_cast<int>(refresh);
    if (conf.contains("mqtt.password"))
        errors.push_back("tarnovit.conf: mqtt.password не читается: пароль хранится только в файле, "
                         "укажите его в mqtt.password_file (права 600)");
}

bool validate(const MqttConfig& cfg, std::string& error) {
    BrokerAddress addr;
    if (!parse_broker_url(cfg.url, addr, error)) return false;
    if (!valid_base_topic(cfg.topic.empty() ? default_base_topic() : cfg.topic, error)) return false;
    if (!valid_base_topic(cfg.discovery_prefix, error)) return false;
    if (!cfg.ca_file.empty()) {
        if (!addr.tls) {
            error = "--mqtt-ca задан, но адрес брокера не mqtts://";
            return false;
        }
        trust::Opened ca = trust::open_trusted(cfg.ca_file, ::geteuid());
        if (!ca) {
            error = "файл сертификата CA не принят: " +
                    (ca.refused.empty() ? trust::open_failure(cfg.ca_file, ca.err) : ca.refused);
            return false;
        }
        ::close(ca.fd);
    }
    if (!cfg.password_file.empty()) {
        if (cfg.user.empty()) {
            error = "файл пароля MQTT задан без имени пользователя (--mqtt-user)";
            return false;
        }
        std::string password;
        if (!read_password_file(cfg.password_file, password, error)) return false;
    }
    return true;
}

bool read_password_file(const std::string& path, std::string& password, std::string& error) {
    auto fail = [&](const std::string& why) {
        error = "файл пароля MQTT \"" + path + "\": " + why;
        return false;
    };
    trust::Opened opened = trust::open_trusted(path, ::geteuid());
    if (!opened) return fail(opened.refused.empty() ? std::strerror(opened.err) : "не принят: " + opened.refused);
    const int fd = opened.fd;
    const struct stat& st = opened.st;
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return fail(std::string("права ") + mode + " слишком широки: файл могут читать другие; "
                    "нужно chmod 600 \"" + path + "\"");
    }
    constexpr std::size_t kMax = 4096;
    std::string text(kMax + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > kMax) return fail("больше 4 КБ: это не файл пароля");
    text.resize(got);
    const auto end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    if (text.empty()) return fail("пустой: пароль должен стоять в первой строке");
    if (text.find('\0') != std::string::npos) return fail("содержит нулевой байт");
    password = std::move(text);
    return true;
}

} // namespace tarnovit::remote
