#include "tools/logger/Options.h"

#include <charconv>
#include <cmath>

namespace tarnovit::logger {
namespace {

std::string_view trim_blanks(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<double> parse_positive(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()
        || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// Places `id` into the next column of `map`; `used` counts the columns given so far.
bool add_column(SensorMap& map, std::size_t& used, std::string_view id, std::string& error)
{
    id = trim_blanks(id);
    if (used == column_count) {
        error = "не больше " + std::to_string(column_count) + " датчиков";
        return false;
    }
    if (!id.empty() && !is_valid_sensor_id(id)) {
        error = "недопустимое имя датчика \"" + std::string(id) + "\"";
        return false;
    }
    map[used++] = std::string(id);
    return true;
}

} // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args)
{
    ParsedCommandLine result;
    Options& options = result.options;
    SensorMap sensors;
    std::size_t sensors_used = 0;
    bool by_sensor = false;
    bool by_list = false;

    const auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> inline_value;
        if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != name.npos) {
            inline_value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const auto value = [&]() -> std::optional<std::string_view> {
            if (inline_value)
                return inline_value;
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        const bool takes_value = name == "--devices" || name == "--log" || name == "--period"
                                 || name == "--speed" || name == "--sensor"
                                 || name == "--sensors" || name == "--config" || name == "--pidfile"
                                 || name == "--install-start-script";

        if (name == "--help" || name == "--version" || name == "--once" || name == "--replace") {
            if (inline_value)
                return fail("параметр " + std::string(name) + " не принимает значения");
            if (name == "--help")
                result.command = Command::help;
            else if (name == "--version" && result.command != Command::help)
                result.command = Command::version;
            else if (name == "--once")
                options.once = true;
            else if (name == "--replace")
                options.replace = true;
            continue;
        }
        if (!takes_value)
            return fail("неизвестный параметр \"" + std::string(args[i]) + "\"");

        const std::optional<std::string_view> text = value();
        if (!text)
            return fail("у параметра " + std::string(name) + " нет значения");

        if (name == "--devices") {
            if (text->empty())
                return fail("пустой путь в --devices");
            options.devices = std::string(*text);
        } else if (name == "--log") {
            if (text->empty())
                return fail("пустой путь в --log");
            options.log = std::string(*text);
        } else if (name == "--install-start-script") {
            if (text->empty())
                return fail("пустой путь в --install-start-script");
            options.install_dir = std::string(*text);
        } else if (name == "--pidfile") {
            if (text->empty())
                return fail("пустой путь в --pidfile");
            options.pidfile = std::string(*text);
        } else if (name == "--config") {
            if (text->empty())
                return fail("пустой путь в --config");
            options.config = std::string(*text);
        } else if (name == "--period" || name == "--speed") {
            const std::optional<double> number = parse_positive(*text);
            if (!number)
                return fail("значение " + std::string(name) + " \"" + std::string(*text)
                            + "\" должно быть положительным числом");
            // Below a millisecond the logger would do little but rewrite its log.
            if (name == "--period" && *number < 0.001)
                return fail("значение --period \"" + std::string(*text)
                            + "\" меньше 1 мс (0.001 с)");
            (name == "--period" ? options.period_seconds : options.speed) = *number;
        } else if (name == "--sensor") {
            by_sensor = true;
            if (!add_column(sensors, sensors_used, *text, result.error))
                return result;
        } else {
            if (by_list)
                return fail("--sensors можно указать только один раз");
            by_list = true;
            std::string_view rest = *text;
            for (;;) {
                const auto comma = rest.find(',');
                if (!add_column(sensors, sensors_used, rest.substr(0, comma), result.error))
                    return result;
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
        }
    }

    if (result.command != Command::run)
        return result;
    if (by_sensor + by_list + !options.config.empty() > 1)
        return fail("--sensor, --sensors и --config нельзя сочетать");
    if (options.log.empty())
        return fail("не задан лог: --log PATH");
    if (options.replace && options.pidfile.empty())
        return fail("--replace требует --pidfile FILE: без него другой логгер не найти");
    if (by_sensor || by_list)
        options.sensors = sensors;
    return result;
}

bool parse_sensor_config(std::string_view text, SensorMap& map, std::string& error)
{
    map = SensorMap{};
    std::size_t used = 0;
    std::size_t line_number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        if (line_number > column_count) {
            if (!trim_blanks(line).empty()) {
                error = "строка " + std::to_string(line_number) + ": столбцов только "
                        + std::to_string(column_count);
                return false;
            }
            continue;
        }
        if (!add_column(map, used, line, error)) {
            error = "строка " + std::to_string(line_number) + ": " + error;
            return false;
        }
    }
    return true;
}

std::string usage_text()
{
    return "Использование: tarnovit-logger --log PATH [параметры]\n"
           "Читает датчики DS18B20 из каталога 1-wire и дописывает в лог строку показаний\n"
           "за каждый период.\n"
           "\n"
           "  --log PATH          лог, в который дописываются строки (обязателен)\n"
           "  --devices DIR       каталог устройств 1-wire (по умолчанию /sys/bus/w1/devices)\n"
           "  --period SECONDS    период записи, можно дробный, не меньше 0.001 (по умолчанию 1)\n"
           "  --speed FACTOR      ускорение времени в строках: FACTOR секунд на секунду,\n"
           "                      от текущего местного времени (по умолчанию 1)\n"
           "  --sensor ID         датчик следующего столбца; повторяется до 5 раз\n"
           "  --sensors ID,ID,,ID датчики столбцов 1..5, пустой элемент - пустой столбец\n"
           "  --config FILE       файл с датчиками: строка k - датчик столбца k\n"
           "  --pidfile FILE      записать свой pid в FILE, когда лог захвачен\n"
           "  --once              записать одну строку и выйти\n"
           "  --replace           если лог занят другим логгером, завершить его (по --pidfile,\n"
           "                      проверив /proc/PID/exe и блокировку лога) и писать лог самому\n"
           "  --install-start-script DIR\n"
           "                      не писать лог, а записать DIR/tarnovit-logger-start: сценарий,\n"
           "                      который запускает логгер с остальными параметрами (пути\n"
           "                      абсолютные); его путь - строка \"Path\" контроллера\n"
           "  --help, --version\n"
           "\n"
           "Без --sensor, --sensors и --config столбцы получают устройства 28-* по порядку имён.\n"
           "Лог открывается заново по SIGHUP (создаётся, если его нет) и когда путь лога начинает\n"
           "называть другой файл (ротация переименованием с созданием нового); лог должен быть\n"
           "обычным файлом.\n"
           "Относительные пути (--log, --devices, --config, --pidfile) - от текущего каталога.\n"
           "Коды выхода: 0 - успех, 1 - ошибка при работе, 2 - неверные параметры,\n"
           "3 - для этого лога уже работает другой логгер (в том числе для нового файла лога\n"
           "после ротации).\n";
}

} // namespace tarnovit::logger
