#include "notify/Config.h"

#include <filesystem>
#include <system_error>

namespace tarnovit::notify {

AlarmConfig alarm_config(const settings::TarnovitConf& conf, std::vector<std::string>& problems) {
    AlarmConfig out;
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
        const std::size_t before = problems.size();
        const double m = conf.get_double("alarm.tank_margin", -1, problems);
        if (m >= 0 && m <= 100) out.detector.tank_margin = m;
        else if (problems.size() == before)
            problems.push_back("tarnovit.conf: alarm.tank_margin = " + conf.get_or("alarm.tank_margin", "") +
                               " вне диапазона 0..100, предупреждение о баке выключено");
    }
    out.sound.enabled = conf.get_bool("alarm.sound", out.sound.enabled, problems);
    out.sound.volume = ranged("alarm.volume", out.sound.volume, 0, 100);
    out.sound.file = conf.get_or("alarm.file", "");
    if (std::error_code ec; !out.sound.file.empty() && !std::filesystem::is_regular_file(out.sound.file, ec)) {
        problems.push_back("tarnovit.conf: alarm.file = \"" + out.sound.file +
                           "\": нет такого файла, звучит звук программы");
        out.sound.file.clear();
    }
    out.push.desktop = conf.get_bool("notify.desktop", out.push.desktop, problems);
    out.push.webhook = conf.get_or("notify.webhook", "");
    out.push.body = conf.get_or("notify.webhook_body", out.push.body);
    out.push.content_type = conf.get_or("notify.webhook_type", out.push.content_type);
    out.push.ca_file = conf.get_or("notify.ca_file", "");
    out.push.command = conf.get_or("notify.command", "");
    out.push.timeout_s = ranged("notify.timeout", out.push.timeout_s, 1, 300);
    out.push.repeat_s = ranged("notify.repeat_seconds", out.push.repeat_s, 0, 86400);
    return out;
}

} // namespace tarnovit::notify
