/*
 * Turns the command line into a ParsedCommandLine and the older sensor file into a SensorMap. The
 * options live in one table whose handlers write through references into the result and into a
 * SensorColumns scratch record; cli::parse works from that table, and the help text takes its rows
 * from it too. A handler reports a refusal by returning its text and acceptance by returning an
 * empty string. Rules that span several options are checked after parsing, when the order of the
 * arguments no longer matters. Both ways of giving sensors, options and file, fill columns through
 * add_column, so they share its limits.
 */
#include "tools/logger/Options.h"

#include "core/CommandLine.h"

#include <charconv>
#include <cmath>

namespace tarnovit::logger {
namespace {

std::string_view trim_blanks(std::string_view text)
{
    // '\r' counts as a blank so that a line of a file with CRLF endings loses it before the id is
    // checked.
    constexpr std::string_view blanks = " \t\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // A non-blank character exists here, so the second search cannot fail: "  ab " gives first 2
    // and last 3, hence a length of 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Yields a value only when the whole text is one finite number above zero; from_chars itself takes
// neither leading blanks nor a '+'.
std::optional<double> parse_positive(std::string_view text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses "1.5s", where parsing stops after "1.5". The finite test is needed for
    // "nan", which value <= 0 would let through, and for "inf".
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()
        || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// Places `id` into the next column of `map`; `used` counts the columns given so far.
bool add_column(SensorMap& map, std::size_t& used, std::string_view id, std::string& error)
{
    id = trim_blanks(id);
    // The limit comes before the look at the id, so an empty id beyond the last column is refused
    // too: with five columns, "a,b,c,d,e," fails on its sixth, empty element.
    if (used == column_count) {
        error = "не больше " + std::to_string(column_count) + " датчиков";
        return false;
    }
    // An empty id skips the name check because it is the way to leave a column empty.
    if (!id.empty() && !is_valid_sensor_id(id)) {
        error = "недопустимое имя датчика \"" + std::string(id) + "\"";
        return false;
    }
    // An empty id uses up its column as well, which keeps the later ids in their places; a refused
    // id leaves both map and used as they were.
    map[used++] = std::string(id);
    return true;
}

// What the sensor options gave so far: columns in order, and which option gave them.
struct SensorColumns {
    // Filled from the front; entries from index used on are still empty strings.
    SensorMap map;
    std::size_t used = 0;
    // Kept apart from used, because the check for combined options must know which option filled
    // the columns, not how many there are.
    bool by_sensor = false;
    bool by_list = false;
};

// The empty string that means "accepted". It is a std::string, as are the error returns, because a
// lambda with several returns must deduce the same type from each.
std::string ok() { return {}; }

// The handlers keep references to result and columns, so both must outlive the table and any parse
// that runs it.
cli::Table options_table(ParsedCommandLine& result, SensorColumns& columns)
{
    using cli::Option;
    Options& options = result.options;
    // A path or an address: the value as given, never empty.
    const auto text = [](std::string& target, std::string what) {
        // target is held by reference to reach the option's field, but what is copied: it is a
        // parameter of the outer lambda and is gone once that returns.
        return [&target, what](const std::string& value) {
            if (value.empty())
                return what;
            target = value;
            return ok();
        };
    };
    // Makes a handler that stores a positive number in target and leaves target untouched when the
    // text is refused.
    const auto number = [](double& target) {
        return [&target](const std::string& value) {
            // The option's name is not known here: the handler of each names it.
            const std::optional<double> number = parse_positive(value);
            if (!number)
                return std::string("\"") + value + "\" должно быть положительным числом";
            target = *number;
            return ok();
        };
    };
    cli::Table t;
    t.gap = 1;
    t.options = {
        Option("--log", "PATH", "лог, в который дописываются строки (обязателен)",
               text(options.log, "пустой путь в --log")),
        Option("--devices", "DIR", "каталог устройств 1-wire (по умолчанию /sys/bus/w1/devices)",
               [&options](const std::string& value) {
                   if (value.empty())
                       return std::string("пустой путь в --devices");
                   options.devices = value;
                   // Tells a directory given on the command line from the default, even when both
                   // are the same path.
                   options.devices_given = true;
                   return ok();
               }),
        Option("--period", "SECONDS", "период записи, можно дробный, от 0.001 до 86400 (по умолчанию 1)",
               [&options, number](const std::string& value) {
                   // Parsed into a local first, so period_seconds changes only after both limits
                   // have passed. The limits themselves are allowed: 0.001 and 86400 are accepted.
                   double period = 0;
                   if (const std::string why = number(period)(value); !why.empty())
                       return "значение --period " + why;
                   // Below a millisecond the logger would do little but rewrite its log.
                   if (period < 0.001)
                       return "значение --period \"" + value + "\" меньше 1 мс (0.001 с)";
                   // Above a day the next record's time no longer counts in whole periods (1e300 s
                   // would overflow it); a log that is not written for a day is no logger.
                   if (period > 86400)
                       return "значение --period \"" + value + "\" больше суток (86400 с)";
                   options.period_seconds = period;
                   return ok();
               }),
        Option("--speed", "FACTOR",
               "ускорение времени в строках: FACTOR секунд на секунду,\n"
               "от текущего местного времени (по умолчанию 1)",
               [&options, number](const std::string& value) {
                   // Can write straight into the option, since being positive is the only
                   // condition and a refused value is not stored.
                   if (const std::string why = number(options.speed)(value); !why.empty())
                       return "значение --speed " + why;
                   return ok();
               }),
        Option("--sensor", "ID", "датчик следующего столбца; повторяется до 5 раз",
               [&columns](const std::string& value) {
                   columns.by_sensor = true;
                   std::string error;
                   // The returned bool is not needed: error stays empty on success, and an empty
                   // string is what a handler returns to accept.
                   add_column(columns.map, columns.used, value, error);
                   return error;
               }),
        Option("--sensors", "ID,ID,,ID", "датчики столбцов 1..5, пустой элемент - пустой столбец",
               [&columns](const std::string& value) {
                   // A second list would go on from used instead of starting again at column 1, so
                   // it is refused rather than appended.
                   if (columns.by_list)
                       return std::string("--sensors можно указать только один раз");
                   columns.by_list = true;
                   std::string error;
                   std::string_view rest = value;
                   // Runs once more than there are commas: "A,,B" gives "A", then an empty
                   // element, then "B", so column 2 stays empty. At the last element comma is
                   // npos, and substr(0, npos) takes all that is left.
                   for (;;) {
                       const auto comma = rest.find(',');
                       if (!add_column(columns.map, columns.used, rest.substr(0, comma), error))
                           return error;
                       if (comma == std::string_view::npos)
                           return ok();
                       rest.remove_prefix(comma + 1);
                   }
               }),
        Option("--config", "FILE",
               "файл источников tarnovit-logger.conf ([column.1]..[column.5],\n"
               "[pressure]) или прежний файл: строка k - датчик столбца k",
               text(options.config, "пустой путь в --config")),
        Option("--list-sensors", "",
               "перечислить датчики 1-Wire, IIO, owserver и источники Modbus\n"
               "файла с готовыми строками source = ... и выйти",
               [&result](const std::string&) {
                   // Replaces run alone, so --help and --version win over --list-sensors in
                   // whichever order they are given.
                   if (result.command == Command::run)
                       result.command = Command::list_sensors;
                   return ok();
               }),
        // The row's text starts with its own blank: the label ends at the column.
        Option("--owserver", "HOST:PORT", " для --list-sensors: ещё один owserver (повторяется)",
               [&options](const std::string& value) {
                   if (value.empty())
                       return std::string("пустой адрес в --owserver");
                   // Appends, so each repeat of the option adds a server and none replaces an
                   // earlier one.
                   options.owservers.push_back(value);
                   return ok();
               }),
        Option("--pidfile", "FILE", "записать свой pid в FILE, когда лог захвачен",
               text(options.pidfile, "пустой путь в --pidfile")),
        Option("--once", "", "записать одну строку и выйти",
               [&options](const std::string&) {
                   options.once = true;
                   return ok();
               }),
        Option("--replace", "",
               "если лог занят другим логгером, завершить его (по --pidfile,\n"
               "проверив /proc/PID/exe и блокировку лога) и писать лог самому",
               [&options](const std::string&) {
                   options.replace = true;
                   return ok();
               }),
        Option("--install-start-script", "DIR",
               "\nне писать лог, а записать DIR/tarnovit-logger-start: сценарий,\n"
               "который запускает логгер с остальными параметрами (пути\n"
               "абсолютные); его путь - строка \"Path\" контроллера",
               text(options.install_dir, "пустой путь в --install-start-script")),
        Option("--help", "", "",
               [&result](const std::string&) {
                   result.command = Command::help;
                   return ok();
               })
            .labelled("--help, --version"),
        Option("--version", "", "",
               [&result](const std::string&) {
                   // Help outranks version: "--version --help" and "--help --version" both end as
                   // help.
                   if (result.command != Command::help)
                       result.command = Command::version;
                   return ok();
               }),
    };
    return t;
}

} // namespace

// Parses first, then checks the options against each other. A caller must look at error before
// using options, since a failed parse leaves the fields set up to then in place.
ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args)
{
    ParsedCommandLine result;
    Options& options = result.options;
    SensorColumns columns;

    // Returns a copy of result with the message in it, so each check below can report and leave in
    // one statement.
    const auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    // result and columns are declared before the table is built because its handlers write into
    // them during this call.
    const cli::Parsed parsed = cli::parse(options_table(result, columns), {args.begin(), args.end()});
    if (const auto& e = parsed.error) {
        switch (e->problem) {
        case cli::Problem::unknown: return fail("неизвестный параметр \"" + e->arg + "\"");
        case cli::Problem::no_value: return fail("у параметра " + e->option + " нет значения");
        case cli::Problem::value_not_taken: return fail("параметр " + e->option + " не принимает значения");
        // For these two, why is the whole message, so a handler that wants its option named has to
        // name it in its own text.
        case cli::Problem::empty_value:
        case cli::Problem::bad_value: return fail(e->why);
        }
    }

    // Help, version and the sensor list leave before the checks below, so they need no --log.
    if (result.command != Command::run)
        return result;
    // Each bool counts as 0 or 1. --sensor given three times still adds 1 and passes; --sensor
    // with --config makes 1 + 0 + 1 = 2 and fails.
    if (columns.by_sensor + columns.by_list + !options.config.empty() > 1)
        return fail("--sensor, --sensors и --config нельзя сочетать");
    if (options.log.empty())
        return fail("не задан лог: --log PATH");
    if (options.replace && options.pidfile.empty())
        return fail("--replace требует --pidfile FILE: без него другой логгер не найти");
    // Left unset when neither option was given, which is different from a map of empty columns:
    // "--sensors ," sets the map, though each of its ids is empty.
    if (columns.by_sensor || columns.by_list)
        options.sensors = columns.map;
    return result;
}

bool parse_sensor_config(std::string_view text, SensorMap& map, std::string& error)
{
    // Drops whatever the caller's map held. After a failure it contains the columns read before
    // the bad line, so it should be used only when true is returned.
    map = SensorMap{};
    std::size_t used = 0;
    std::size_t line_number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Taking the newline away with the line means a final one adds no line: "a\nb\n" is two
        // lines, and empty text is none.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        // Blank lines after the last column are let pass, so trailing empty lines do no harm; the
        // first one with content is an error.
        if (line_number > column_count) {
            if (!trim_blanks(line).empty()) {
                error = "строка " + std::to_string(line_number) + ": столбцов только "
                        + std::to_string(column_count);
                return false;
            }
            continue;
        }
        // One call per line, blank or not, keeps used equal to line_number - 1 here, which is what
        // ties line k to column k.
        if (!add_column(map, used, line, error)) {
            error = "строка " + std::to_string(line_number) + ": " + error;
            return false;
        }
    }
    return true;
}

std::string usage_text()
{
    // The option rows come from the same table the parser uses, so a new option shows up in the
    // help without a change here.
    return "Использование: tarnovit-logger --log PATH [параметры]\n"
           "       tarnovit-logger --list-sensors [--config FILE] [--devices DIR] [--owserver HOST:PORT]\n"
           "Читает датчики (1-Wire ядра, owserver, Modbus, IIO) и дописывает в лог строку\n"
           "показаний за каждый период.\n"
           "\n" +
           [] {
               // These two exist just to give the handlers' references something to bind to; the
               // results are dropped.
               ParsedCommandLine unused;
               SensorColumns columns;
               return cli::help_rows(options_table(unused, columns));
           }() +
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
