/*
 * Builds the alarm and notification settings from the parsed configuration. alarm_config() starts
 * from the defaults of the structs, overwrites them key by key, and adds a message to `problems`
 * for a value it refuses, so a bad key costs that one setting and not the start of the program.
 * The web hook's address takes a longer path: read_secret_line() fetches it from a separate file
 * and hands back either the line or the reason for refusing it.
 */
#include "notify/Config.h"

#include "core/TrustedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace tarnovit::notify {
namespace {

// The first line of a file that holds a secret: trusted as every steering file is, and readable
// by its owner only (as the MQTT password file), so that the secret is never stored in the clear.
bool read_secret_line(const std::string& path, std::string& line, std::string& why) {
    trust::Opened opened = trust::open_trusted(path, ::geteuid());
    if (!opened) {
        // Two kinds of failure: the file was refused, with a reason to pass on, or it could not be
        // opened, which the error number explains.
        why = opened.refused.empty() ? trust::open_failure(path, opened.err) : "не принят: " + opened.refused;
        return false;
    }
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{opened.fd};
    // Any permission bit for the group or for others is enough to refuse: 0640 & 077 leaves 040,
    // while 0600 leaves 0.
    if ((opened.st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(opened.st.st_mode & 07777));
        why = std::string("права ") + mode + " слишком широки: файл могут читать другие; нужно chmod 600 \"" +
              path + "\"";
        return false;
    }
    std::string text;
    bool cut = false;
    int err = 0;
    if (!trust::read_all(closer.fd, 4096, text, cut, err)) {
        why = std::strerror(err);
        return false;
    }
    // Without a line break find_first_of() gives npos and the whole text is taken. Blanks at both
    // ends are then trimmed, so a line of spaces counts as empty.
    line = text.substr(0, text.find_first_of("\r\n"));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
    // A file over the limit is refused even if its first line was read whole.
    if (cut || line.empty()) {
        why = cut ? "больше 4 КБ: это не файл адреса" : "пустой файл";
        return false;
    }
    return true;
}

} // namespace

AlarmConfig alarm_config(const settings::TarnovitConf& conf, std::vector<std::string>& problems) {
    AlarmConfig out;
    // Compared as long long before the cast, so that a huge number cannot wrap into the range. For
    // example volume = 150 adds a message and gives the default 80.
    auto ranged = [&](const char* key, int fallback, int min, int max) {
        const long long v = conf.get_int(key, fallback, problems);
        if (v < min || v > max) {
            problems.push_back(std::string("tarnovit.conf: ") + key + " = " + std::to_string(v) + " вне диапазона " +
                               std::to_string(min) + ".." + std::to_string(max) + ", взято " + std::to_string(fallback));
            return fallback;
        }
        return static_cast<int>(v);
    };
    if (conf.contains("alarm.tank_margin")) {
        // Tells whether get_double() has already reported the value, so that one mistake does not
        // give two messages.
        const std::size_t before = problems.size();
        // The fallback -1 lies outside 0..100, so it can never be taken for a margin.
        const double m = conf.get_double("alarm.tank_margin", -1, problems);
        if (m >= 0 && m <= 100) out.detector.tank_margin = m;
        else if (problems.size() == before)
            problems.push_back("tarnovit.conf: alarm.tank_margin = " + conf.get_or("alarm.tank_margin", "") +
                               " вне диапазона 0..100, предупреждение о баке выключено");
    }
    out.sound.enabled = conf.get_bool("alarm.sound", out.sound.enabled, problems);
    out.sound.volume = ranged("alarm.volume", out.sound.volume, 0, 100);
    out.sound.file = conf.get_or("alarm.file", "");
    // The error_code overload reports a path that cannot be examined as false instead of throwing.
    // The name cleared below makes the sound fall back to the default file.
    if (std::error_code ec; !out.sound.file.empty() && !std::filesystem::is_regular_file(out.sound.file, ec)) {
        problems.push_back("tarnovit.conf: alarm.file = \"" + out.sound.file +
                           "\": нет такого файла, звучит звук программы");
        out.sound.file.clear();
    }
    out.push.desktop = conf.get_bool("notify.desktop", out.push.desktop, problems);
    // The web hook's address usually holds a secret (a bot token, a private topic): it lives in a
    // file of its own, like the MQTT password, never in tarnovit.conf.
    if (conf.contains("notify.webhook"))
        problems.push_back("tarnovit.conf: notify.webhook не читается: адрес веб-хука содержит секрет и хранится "
                           "только в файле, укажите его в notify.webhook_file (права 600)");
    // On failure the message carries the file's name and the reason, never its content, and the
    // address stays empty.
    if (const std::string file = conf.get_or("notify.webhook_file", ""); !file.empty()) {
        std::string url, why;
        if (read_secret_line(file, url, why)) out.push.webhook = url;
        else problems.push_back("tarnovit.conf: notify.webhook_file = \"" + file + "\": " + why +
                                "; веб-хук выключен");
    }
    out.push.body = conf.get_or("notify.webhook_body", out.push.body);
    out.push.content_type = conf.get_or("notify.webhook_type", out.push.content_type);
    out.push.ca_file = conf.get_or("notify.ca_file", "");
    out.push.command = conf.get_or("notify.command", "");
    out.push.timeout_s = ranged("notify.timeout", out.push.timeout_s, 1, 300);
    // Zero is accepted here, unlike for the timeout, which needs at least one second.
    out.push.repeat_s = ranged("notify.repeat_seconds", out.push.repeat_s, 0, 86400);
    return out;
}

} // namespace tarnovit::notify
