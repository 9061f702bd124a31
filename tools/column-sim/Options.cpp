#include "tools/column-sim/Options.h"

#include "core/CommandLine.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>

namespace tarnovit::column_sim {

namespace {

struct PointName {
    const char* name;
    Point point;
};

constexpr PointName point_names[] = {
    {"deph", Point::dephlegmator}, {"packing", Point::packing},
    {"tank", Point::tank},         {"cond", Point::condenser},
    {"water", Point::water_outlet}, {"ambient", Point::ambient},
};

bool parse_double(std::string_view text, double& out) {
    if (text.empty()) return false;
    const char* begin = text.data();
    if (*begin == '+') ++begin;  // from_chars takes no plus sign
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(out);
}

bool parse_int(std::string_view text, int& out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

std::string format_limit(double v) {
    std::string s = std::to_string(v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string bad_value(const std::string& option, const std::string& value, const std::string& want) {
    return "неверное значение " + option + ": \"" + value + "\" (нужно " + want + ")";
}

class Parser {
public:
    explicit Parser(Options& o) : o_(o) {}

    // Returns an empty string or the usage error.
    std::string run(const std::vector<std::string>& args);
    // The options, bound to the options being parsed.
    cli::Table table();
    std::string table_rows() { return cli::help_rows(table()); }

private:
    using Handler = std::function<std::string(const std::string& option, const std::string& value)>;

    std::string number(const std::string& option, const std::string& value, double lo, double hi,
                       bool lo_open, double& out) {
        double v = 0.0;
        const bool in_range = parse_double(value, v) && (lo_open ? v > lo : v >= lo) && v <= hi;
        if (!in_range) {
            return bad_value(option, value,
                             "число " + std::string(lo_open ? "больше " : "от ") +
                                 format_limit(lo) + (lo_open ? " и не больше " : " до ") +
                                 format_limit(hi));
        }
        out = v;
        return {};
    }

    std::string integer(const std::string& option, const std::string& value, int lo, int hi,
                        int& out) {
        int v = 0;
        if (!parse_int(value, v) || v < lo || v > hi) {
            return bad_value(option, value,
                             "целое от " + std::to_string(lo) + " до " + std::to_string(hi));
        }
        out = v;
        return {};
    }

    // K or K@SECONDS.
    std::string sensor_fault(const std::string& option, const std::string& value,
                             std::vector<SensorFault>& out) {
        SensorFault f;
        const auto at = value.find('@');
        const std::string k = value.substr(0, at);
        if (!parse_int(k, f.sensor) || f.sensor < 1 || f.sensor > sensor_count ||
            (at != std::string::npos &&
             (!parse_double(std::string_view(value).substr(at + 1), f.at_s) || f.at_s < 0.0))) {
            return bad_value(option, value, "номер датчика 1..5, можно с @СЕКУНДЫ");
        }
        out.push_back(f);
        return {};
    }

    std::string sensor_order(const std::string& option, const std::string& value) {
        std::array<Point, sensor_count> points{};
        std::size_t count = 0;
        std::size_t from = 0;
        while (from <= value.size()) {
            const auto comma = value.find(',', from);
            const std::string name =
                value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            const PointName* found = nullptr;
            for (const auto& p : point_names) {
                if (name == p.name) found = &p;
            }
            if (!found || count == sensor_count) break;
            points[count++] = found->point;
            if (comma == std::string::npos) {
                if (count == sensor_count) {
                    o_.sensor_points = points;
                    return {};
                }
                break;
            }
            from = comma + 1;
        }
        return bad_value(option, value,
                         "пять мест через запятую из deph, packing, tank, cond, water, ambient");
    }

    Options& o_;
    double duration_ = 0.0;
    double water_at_ = 0.0;
    double kill_at_ = 0.0;
};

cli::Table Parser::table() {
    using cli::Option;
    ModelParams& m = o_.model;
    PinMap& p = o_.pins;

    const auto pin = [this](int& target) {
        return [this, &target](const std::string& opt, const std::string& v) {
            return integer(opt, v, -1, 7, target);
        };
    };
    const auto num = [this](double& target, double lo, double hi, bool lo_open) {
        return [this, &target, lo, hi, lo_open](const std::string& opt, const std::string& v) {
            return number(opt, v, lo, hi, lo_open, target);
        };
    };
    const auto text = [](std::string& target) {
        return [&target](const std::string& opt, const std::string& v) -> std::string {
            if (v.empty()) return "пустое значение " + opt;
            target = v;
            return {};
        };
    };
    const auto optional = [this](double& value, std::optional<double>& target) {
        return [this, &value, &target](const std::string& opt, const std::string& v) {
            auto err = number(opt, v, 0.0, 1e9, false, value);
            if (err.empty()) target = value;
            return err;
        };
    };
    // Every handler here is told its option's name, for its messages.
    const auto option = [](const char* name, const char* arg, std::string help, Handler handler) {
        return Option(name, arg, std::move(help),
                      [name, handler = std::move(handler)](const std::string& v) { return handler(name, v); });
    };
    cli::Table t;
    t.column = 26;
    t.options = {
        Option::text("Входы и выходы:"),
        option("--port", "FILE", "виртуальный файл порта (заголовок \"last NNN\"); нет файла = байт 0", text(o_.port_path)),
        option("--devices", "DIR", "каталог устройств 1-wire, создаётся при необходимости", text(o_.devices_dir)),
        option("--state", "FILE", "строка состояния JSON, перезаписывается на каждом шаге", text(o_.state_path)),
        option("--sensor-order", "LIST",
               "что измеряют датчики 1..5 (по умолчанию deph,packing,tank,cond,water;\n"
               "места: deph, packing, tank, cond, water, ambient)",
               [this](const std::string& opt, const std::string& v) { return sensor_order(opt, v); }),
        Option("--quiet", "", "не печатать изменения порта и события", cli::set(o_.quiet)),
        Option::text(""),
        // The pins share rows of their own: two lines of three and four.
        Option::text("Назначение выводов (0..7, -1 = не подключён):\n"
                     "  --pin-valve-open N [0]  --pin-valve-close N [1]  --pin-stop N [2] (высокий = нагрев выключен)\n"
                     "  --pin-lift-up N [3]     --pin-lift-down N [4]    --pin-coil N [5]  --pin-pulse N [6]"),
        option("--pin-valve-open", "N", "", pin(p.valve_open)),
        option("--pin-valve-close", "N", "", pin(p.valve_close)),
        option("--pin-stop", "N", "", pin(p.stop)),
        option("--pin-lift-up", "N", "", pin(p.lift_up)),
        option("--pin-lift-down", "N", "", pin(p.lift_down)),
        option("--pin-coil", "N", "", pin(p.coil)),
        option("--pin-pulse", "N", "", pin(p.pulse)),
        Option::text(""),
        Option::text("Установка:"),
        option("--charge", "L [20]", "загрузка куба, литры", num(m.charge_litres, 0.0, 1000.0, true)),
        option("--abv", "PCT [40]", "начальная крепость, % об.", num(m.abv_percent, 0.0, 100.0, false)),
        option("--power", "W [2000]", "мощность нагрева", num(m.heater_power_w, 0.0, 20000.0, false)),
        option("--start-temp", "C [20]", "начальная температура и температура помещения",
               num(m.start_temp_c, -20.0, 95.0, false)),
        option("--water-temp", "C [15]", "температура охлаждающей воды", num(m.water_temp_c, 0.0, 60.0, false)),
        option("--stages", "N [20]", "теоретических тарелок в насадке",
               [this, &m](const std::string& opt, const std::string& v) { return integer(opt, v, 1, 100, m.stages); }),
        option("--takeoff-max", "LH [8]", "отбор через открытый клапан при нижнем положении подъёмника, л/ч",
               num(m.takeoff_max_l_h, 0.0, 100.0, false)),
        option("--lift-speed", "CMS [1]", "скорость подъёмника, см/с (ход 0..20 см, выше = меньше отбор)",
               num(m.lift_speed_cm_s, 0.0, 100.0, true)),
        option("--lift-start", "CM [10]", "начальное положение подъёмника, см", num(m.lift_start_cm, 0.0, m.lift_range_cm, false)),
        option("--pressure", "HPA [1013.25]", "атмосферное давление; температуры кипения следуют ему",
               num(m.pressure_hpa, 800.0, 1100.0, false)),
        option("--pressure-drift", "HPA_H [0]", "изменение давления, гПа в час (фронт: 15 гПа за 6 часов = 2.5)",
               num(m.pressure_drift_hpa_h, -50.0, 50.0, false)),
        option("--iio", "DIR",
               "записывать давление в DIR/iio:device0/in_pressure_input (кПа),\n"
               "как датчик давления IIO",
               text(o_.iio_dir)),
        Option::text(""),
        Option::text("Время:"),
        option("--step", "S [0.5]", "шаг модели, секунды модельного времени", num(o_.step_s, 0.0, 60.0, true)),
        option("--speed", "F [1]", "во сколько раз модельное время быстрее реального", num(o_.speed, 0.0, 1e6, true)),
        option("--duration", "S", "остановиться через S модельных секунд (иначе до SIGTERM/SIGINT)",
               optional(duration_, o_.duration_s)),
        Option::text(""),
        Option::text("Неисправности (время в модельных секундах):"),
        option("--lose-water-at", "S", "пропадает охлаждающая вода", optional(water_at_, o_.faults.lose_water_at_s)),
        option("--stuck-sensor", "K[@S]", "датчик K замирает на своём значении (можно повторять)",
               [this](const std::string& opt, const std::string& v) { return sensor_fault(opt, v, o_.faults.stuck); }),
        option("--missing-sensor", "K[@S]", "каталог датчика K удаляется (можно повторять)",
               [this](const std::string& opt, const std::string& v) { return sensor_fault(opt, v, o_.faults.missing); }),
        option("--kill-logger-at", "S", "послать SIGTERM процессу из --logger-pidfile FILE",
               optional(kill_at_, o_.faults.kill_logger_at_s)),
        option("--logger-pidfile", "FILE", "", text(o_.faults.logger_pidfile)),  // told with --kill-logger-at
        Option::text(""),
    };
    for (Option& o : cli::help_and_version(o_.help, o_.version)) t.options.push_back(std::move(o));
    return t;
}

std::string Parser::run(const std::vector<std::string>& args) {
    const cli::Parsed parsed = cli::parse(table(), args);
    if (const auto& e = parsed.error) {
        switch (e->problem) {
        case cli::Problem::unknown:
        case cli::Problem::value_not_taken: return "неизвестный параметр " + e->arg;
        case cli::Problem::no_value: return "у параметра " + e->option + " нет значения";
        case cli::Problem::empty_value:
        case cli::Problem::bad_value: return e->why;
        }
    }
    if (o_.help || o_.version) return {};

    if (o_.port_path.empty()) return "не задан файл порта: --port FILE";
    if (o_.devices_dir.empty()) return "не задан каталог датчиков: --devices DIR";
    if (o_.faults.kill_logger_at_s && o_.faults.logger_pidfile.empty()) {
        return "--kill-logger-at требует --logger-pidfile FILE";
    }
    return {};
}

} // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) {
    ParsedOptions r;
    Parser parser(r.options);
    r.error = parser.run(args);
    r.ok = r.error.empty();
    return r;
}

const char* point_name(Point point) {
    for (const auto& p : point_names) {
        if (p.point == point) return p.name;
    }
    return "?";
}

std::string usage_text() {
    Options unused;
    return R"(Использование: column-sim --port FILE --devices DIR [параметры]

Модель ректификационной колонны. Читает байт порта из виртуального файла порта контроллера
и показывает пять датчиков DS18B20 как каталог устройств 1-wire (28-00000000000k/).

)" + Parser(unused).table_rows() + R"(
Относительные пути (--port, --devices, --state, --logger-pidfile) — от текущего каталога.
Коды выхода: 0 — завершено, 2 — неверные параметры, 1 — ошибка работы.
)";
}

} // namespace tarnovit::column_sim
