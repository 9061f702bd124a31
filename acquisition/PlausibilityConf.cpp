// The [readings] section of tarnovit.conf as the checks' settings.
#include "acquisition/Plausibility.h"
#include "core/Numbers.h"
#include "settings/TarnovitConf.h"

#include <array>

namespace tarnovit::acquisition {

PlausibilityConfig readings_config(const settings::TarnovitConf& conf, std::vector<std::string>& errors) {
    static constexpr std::array<std::string_view, 7> kKeys{"enabled", "min", "max", "jump", "stuck_minutes",
                                                          "stuck_stops", "comma_decimal"};
    const PlausibilityConfig d;
    PlausibilityConfig c;
    c.enabled = conf.get_bool("readings.enabled", d.enabled, errors);
    c.min = conf.get_double("readings.min", d.min, errors);
    c.max = conf.get_double("readings.max", d.max, errors);
    c.jump = conf.get_double("readings.jump", d.jump, errors);
    c.stuck_minutes = conf.get_double("readings.stuck_minutes", d.stuck_minutes, errors);
    c.stuck_stops = conf.get_bool("readings.stuck_stops", d.stuck_stops, errors);
    c.comma_decimal = conf.get_bool("readings.comma_decimal", d.comma_decimal, errors);

    auto point = [](double v) { return numbers::format(v, '.'); };
    if (!(c.min < c.max)) {
        errors.push_back("tarnovit.conf: readings.min = " + point(c.min) + " не меньше readings.max = " +
                         point(c.max) + ": действуют пределы от " + point(d.min) + " до " + point(d.max));
        c.min = d.min;
        c.max = d.max;
    }
    if (c.jump < 0) {
        errors.push_back("tarnovit.conf: readings.jump = " + point(c.jump) + ": скачок не может быть меньше 0");
        c.jump = d.jump;
    }
    if (c.stuck_minutes < 0) {
        errors.push_back("tarnovit.conf: readings.stuck_minutes = " + point(c.stuck_minutes) +
                         ": время не может быть меньше 0");
        c.stuck_minutes = d.stuck_minutes;
    }
    for (const auto& [key, value] : conf.values()) {
        if (key.rfind("readings.", 0) != 0) continue;
        const std::string_view name = std::string_view(key).substr(9);
        bool known = false;
        for (std::string_view k : kKeys) known = known || k == name;
        if (!known) errors.push_back("tarnovit.conf: неизвестный параметр " + key);
    }
    return c;
}

} // namespace tarnovit::acquisition
