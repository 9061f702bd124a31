// tarnovit-replay: runs a recorded logger log through the controller with given settings, in
// simulated time, and tells what the controller would have done.

#include "core/CommandLine.h"
#include "tools/replay/JournalChart.h"
#include "tools/replay/JournalMain.h"
#include "tools/replay/JournalReplay.h"
#include "tools/replay/LogFeed.h"
#include "tools/replay/LogStream.h"
#include "tools/replay/Replay.h"
#include "tools/replay/ReplayOutput.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed above the option rows, with kMore below them; usage() joins the three, so the rows come
// from the same table the parser uses.
const char* kAbout =
    "Использование: tarnovit-replay ЛОГ [ПАРАМЕТРЫ]\n"
    "               tarnovit-replay ЖУРНАЛ.csv [ПАРАМЕТРЫ]   прогон из журнала контроллера\n"
    "               tarnovit-replay --chart ЖУРНАЛ           окно графика на журнале\n"
    "Прогоняет записанный лог логгера через контроллер в модельном времени: что сделали бы\n"
    "эти настройки на том прогоне. Каждая строка лога приходит в своё время показаний (переход\n"
    "через полночь учитывается); порты виртуальные, на диск пишется только заказанное (--plot, --journal).\n"
    "\n";

// The exit codes listed at the end are a contract with callers: replay_main returns 0, 1 and 2,
// and main returns 3. A new failure path has to pick its code to match this text.
const char* kMore =
    "\n"
    "Журнал (файл journal/ГГГГ-ММ-ДД.csv) узнаётся по первой строке: прогон подаёт строки лога,\n"
    "прочитанные каждым тактом, и действия оператора в их время; с теми же настройками он\n"
    "повторяет решения журнала одно в одно и говорит это, с --set - что было бы на том прогоне.\n"
    "ВРЕМЯ: ЧЧ:ММ:СС (первый день лога), +Nд ЧЧ:ММ:СС (N дней от первой строки, как их печатает\n"
    "прогон) или дата ГГГГ-ММ-ДД[ ЧЧ:ММ:СС]: в логе дат нет, последний день лога - день изменения\n"
    "файла, остальные отсчитываются от него назад.\n"
    "Лог читается потоком; память прогона не растёт с длиной лога. Строки кончаются на CR или\n"
    "CR LF, как их читает контроллер: лог только с LF он прочтёт одной строкой (предупреждение).\n"
    "Часы, переведённые назад, не сбрасывают повторённый час в один миг: строки идут с их шагом.\n"
    "\n"
    "Относительные пути - от текущего каталога. Ход прогона печатается в stderr, если это терминал.\n"
    "Коды выхода: 0 - прогон выполнен, 1 - лог не читается (нет файла, не обычный файл, двоичный\n"
    "файл, ошибка или обрыв чтения, ни одной строки со временем), 2 - неверные параметры или файл\n"
    "настроек, поле или значение, которое контроллер не примет, 3 - не хватило памяти.\n";

// Returns 2 so that a caller can print the reason and leave in one statement. The resolve lambda
// uses it for the message alone and hands the code back by another way.
int usage_error(const std::string& why) {
    std::cerr << "tarnovit-replay: " << why << "\nСправка: tarnovit-replay --help\n";
    return 2;
}

// Local midnight of the day the log was last written: the day of its last line.
std::int64_t last_day_midnight(const std::string& path) {
    // When stat fails the current time stands in, so the result is then today's midnight. The day
    // is cut in the process's time zone, so TZ has to be set before the call.
    struct stat st{};
    std::time_t t = ::stat(path.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // Minus one makes mktime work out itself whether summer time holds at that midnight; the flag
    // left by localtime_r describes the time of the write, which can differ on a day the clocks
    // change.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

// The log's days on the calendar: its last day is the day the file was last written, the others
// counted back from it (the log has no dates).
class LogCalendar {
public:
    // Takes the time of the last write in Unix seconds and the number of days the log spans. The
    // conversion uses the zone in force now, so TZ and tzset come before construction.
    LogCalendar(std::int64_t mtime, int days) : days_(days) {
        const std::time_t t = static_cast<std::time_t>(mtime);
        localtime_r(&t, &last_);
    }
    // Local midnight of log day `day`.
    std::time_t midnight(int day) const {
        std::tm tm{};
        tm.tm_year = last_.tm_year;
        tm.tm_mon = last_.tm_mon;
        // Days count from 0, and day days_ - 1 is the last. mktime normalises a day of month below
        // 1: with 3 days and a last day on the 2nd, day 0 gives 2 - 2 = 0, the last day of the
        // month before.
        tm.tm_mday = last_.tm_mday - (days_ - 1 - day);
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }
    // Seconds east of UTC at that instant, summer time included: 3600 for Berlin in winter, 7200
    // in summer.
    static long offset(std::time_t t) {
        std::tm tm{};
        localtime_r(&t, &tm);
        return tm.tm_gmtoff;
    }
    // The zone's change of offset during log day `day`.
    int zone_change(int day) {
        // The answer for a day depends on the zone, last_ and days_, which stay put during a run,
        // so a cached value needs no refresh. This saves two mktime and two localtime_r calls on
        // each repeated question.
        const auto found = cache_.find(day);
        if (found != cache_.end()) return found->second;
        // Positive when clocks go forward: in Berlin the spring day gives 7200 - 3600 = 3600, the
        // autumn day -3600, an ordinary day 0.
        const int change = static_cast<int>(offset(midnight(day + 1)) - offset(midnight(day)));
        cache_.emplace(day, change);
        return change;
    }
    std::string date(int day) const {
        // Noon lies well inside the day, so a midnight that the zone's change moves by an hour
        // still prints the right date.
        const std::time_t t = midnight(day) + 12 * 3600;
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
        return buf;
    }
    // The log day of a date; outside 0..days-1 when the log has no such day.
    int day_of(int year, int month, int mday) const {
        // Noon of the wanted date is compared with noon of the last log day. A date after the last
        // day makes `back` negative and the result at least days_, which the caller has to check
        // along with results below 0.
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = mday;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        const std::time_t at = std::mktime(&tm);
        const double back = std::difftime(midnight(days_ - 1) + 12 * 3600, at) / 86400.0;
        // A clock change between the two noons shifts the difference by about 0.04 of a day, and
        // rounding takes that out. In a 3-day log the day before the last gives back = 1 and so
        // day 1.
        return days_ - 1 - static_cast<int>(std::lround(back));
    }
    int days() const { return days_; }

private:
    int days_;
    // Local calendar time of the last write; its year, month and day of month are the anchor for
    // the other days.
    std::tm last_{};
    std::map<int, int> cache_;
};

// The C library reports no error for an unknown TZ name, so the name is looked up among the zone
// files first. UTC passes even on a machine without them.
bool zone_exists(const std::string& name) {
    if (name == "UTC") return true;
    const char* dir = std::getenv("TZDIR");
    std::error_code ec;
    // An empty TZDIR counts as unset. The error_code form turns a file system error into "no such
    // zone" instead of an exception.
    return std::filesystem::is_regular_file(std::filesystem::path(dir && *dir ? dir : "/usr/share/zoneinfo") / name, ec);
}

// What the command line gave.
struct CommandLine {
    tarnovit::replay::ReplayConfig config;
    std::string compare, journal, plot, tz, from_text, to_text, start_text, chart;
    // 0 means that no run was chosen; --run itself accepts numbers from 1, so the two cannot be
    // confused.
    int journal_run = 0;
    bool list_actions = false, list_runs = false, help = false, version = false;
    std::int64_t run_gap_s = 600;
};

// The options hold references into `c` and write there as the arguments are parsed, so `c` has to
// outlive the table. A handler returns an empty string to accept a value, or the message to show
// when it refuses it.
tarnovit::cli::Table options_table(CommandLine& c) {
    using tarnovit::cli::Option;
    using tarnovit::replay::zone_name_acceptable;
    using tarnovit::cli::set;
    const auto text = tarnovit::cli::keep;
    // Whole seconds, 1 to 100 days.
    const auto seconds = [](const char* name, std::int64_t& target) {
        return [name, &target](const std::string& value) {
            long long v = 0;
            // The whole text has to be a number: "90s" parses as 90 but stops before the end, so
            // it is refused. The target changes only once the value has passed.
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
            if (ec != std::errc{} || p != value.data() + value.size() || v <= 0 || v > 100LL * 86400)
                return std::string(name) + " ждёт число секунд от 1 до 8640000, а не \"" + value + "\"";
            target = v;
            return std::string();
        };
    };
    tarnovit::cli::Table t;
    t.column = 23;
    t.gap = 1;
    t.positionals = true;
    t.empty_values = false;
    t.options = {
        Option("--settings", "ФАЙЛ", "файл настроек zuduzad.log (по умолчанию настройки первого запуска)",
               text(c.config.settings_file)),
        Option("--set", "ИМЯ=ЗНАЧЕНИЕ", "заменить поле (повторяется): 'V(2)=786', 'wait_def=5', 'pulse_time=500'",
               [&c](const std::string& value) {
                   // Splits at the first '=': 'V(2)=786' gives the field V(2) and the value 786,
                   // and a later '=' stays in the value. An empty name is refused here; whether
                   // the field exists is not decided at this point.
                   const auto at = value.find('=');
                   if (at == std::string::npos || at == 0) return "--set ждёт ИМЯ=ЗНАЧЕНИЕ, а не \"" + value + "\"";
                   c.config.sets.emplace_back(value.substr(0, at), value.substr(at + 1));
                   return std::string();
               }),
        Option::form("--set ИМЯ=ОТ..ДО:ШАГ",
                     "перебор (одно поле): прогон на каждое значение, строка таблицы на каждый:\n"
                     "доля открытого клапана, остановки, первое действие, отличное от первого"),
        Option("--mode", "РЕЖИМ", "liquid (по умолчанию, как при запуске программы), par или SHIM",
               [&c](const std::string& value) {
                   // Lower-case shim is accepted as another spelling. Other words are stored
                   // unchanged and judged in replay_main.
                   c.config.mode = value == "shim" ? "SHIM" : value;
                   return std::string();
               }),
        Option("--start-at", "ВРЕМЯ", "когда нажать \"Старт системы\" (по умолчанию на первой строке)", text(c.start_text)),
        // The row's text starts with its own blank: the label passes the column.
        Option("--from", "ВРЕМЯ", " прогнать только строки этого промежутка лога", text(c.from_text))
            .labelled("--from ВРЕМЯ, --to ВРЕМЯ"),
        Option("--to", "ВРЕМЯ", "", text(c.to_text)),
        Option("--restart-after", "СЕК",
               "после остановки снова нажать \"Старт системы\" через СЕК секунд\n"
               "(так прогоняется каждый прогон длинного лога)",
               seconds("--restart-after", c.config.restart_after_s)),
        Option("--runs", "", "перечислить прогоны лога (разрыв больше --run-gap делит их) и выйти", set(c.list_runs)),
        Option("--run-gap", "СЕК", "разрыв между прогонами для --runs (по умолчанию 600)", seconds("--run-gap", c.run_gap_s)),
        Option("--tz", "ЗОНА",
               "часовой пояс, в котором писался лог (по умолчанию часовой пояс машины):\n"
               "скачок часов на переходе зоны - не разрыв, строки подаются с их шагом",
               [&c](const std::string& value) {
                   // The name's form is checked before it is joined to a directory path in
                   // zone_exists; the order of the two tests matters.
                   if (!zone_name_acceptable(value) || !zone_exists(value))
                       return "--tz: нет часового пояса \"" + value + "\" (например Europe/Berlin или UTC)";
                   c.tz = value;
                   return std::string();
               }),
        Option("--no-start", "", "не запускать систему (остановленный контроллер)", set(c.config.start, false)),
        Option("--log-speed", "F", "лог записан ускоренно: F секунд лога на секунду (--speed логгера)",
               [&c](const std::string& value) {
                   double v = 0;
                   const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
                   // from_chars also reads "nan" and "inf". Writing the test as !(v > 0) refuses
                   // NaN, which a plain v <= 0 would let through, and isfinite refuses infinity.
                   if (ec != std::errc{} || p != value.data() + value.size() || !(v > 0) || !std::isfinite(v))
                       return "--log-speed ждёт положительное число, а не \"" + value + "\"";
                   c.config.log_speed = v;
                   return std::string();
               }),
        Option("--compare", "ФАЙЛ2",
               "прогнать тот же лог и с настройками ФАЙЛ2 (с теми же --set), показать\n"
               "итоги рядом и первое расхождение действий",
               text(c.compare)),
        Option("--journal", "ФАЙЛ", "записать журнал прогона (CSV, как журнал контроллера)", text(c.journal)),
        Option("--actions", "",
               "напечатать каждое действие: время лога, правило, причина (с --compare\n"
               "действия обоих прогонов, A и B)",
               set(c.list_actions)),
        Option("--plot", "ФАЙЛ.png|.svg",
               "нарисовать график: показания, пороги с допуском ШИМ, открытый клапан,\n"
               "подъёмник и охлаждение змеевика, разрывы лога, перезапуски логгера, остановки\n"
               "(с --compare оба прогона: клапан B ниже, пороги B, где прогоны расходятся)",
               text(c.plot)),
        Option("--conf", "FILE",
               "tarnovit.conf прогона: его [readings] и [pressure] (поправка порогов\n"
               "на давление из шестого поля лога)",
               text(c.config.conf_file)),
        Option("--codepage", "КОДИРОВКА", "кодировка файлов настроек (по умолчанию WINDOWS-1251)", text(c.config.codepage)),
        Option("--decimal", "РАЗДЕЛИТЕЛЬ", "десятичный разделитель контроллера (по умолчанию .)",
               [&c](const std::string& value) {
                   if (value.size() != 1) return std::string("--decimal ждёт один знак");
                   c.config.decimal_sep = value[0];
                   return std::string();
               }),
        Option("--run", "N", "прогон из журнала: N-й запуск программы в файле (по умолчанию последний)",
               [&c](const std::string& value) {
                   // Writes straight into journal_run, so a refused value may already be stored
                   // there; the returned message ends the program before it is used.
                   const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), c.journal_run);
                   if (ec != std::errc{} || p != value.data() + value.size() || c.journal_run < 1)
                       return "--run ждёт номер прогона журнала от 1, а не \"" + value + "\"";
                   return std::string();
               }),
        Option("--chart", "ЖУРНАЛ", "открыть окно графика на файле журнала или его каталоге, без контроллера",
               text(c.chart)),
    };
    // Added last, so these two rows close the help list.
    for (Option& o : tarnovit::cli::help_and_version(c.help, c.version)) t.options.push_back(std::move(o));
    return t;
}

// The table needs a CommandLine to point at even when nothing is parsed. This one serves for the
// rows' text and is then dropped.
std::string usage() {
    CommandLine unused;
    return kAbout + tarnovit::cli::help_rows(options_table(unused)) + kMore;
}

// Declared here so that main can stand above the long body; the definition is in the unnamed
// namespace reopened below.
int replay_main(int argc, char** argv);

} // namespace

int main(int argc, char** argv) {
    // Whatever the log, running out of memory is told, never an abort.
    try {
        // Catching here, outside replay_main, means its streams and summaries are already
        // destroyed when the message is printed. Other exceptions are not caught.
        return replay_main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tarnovit-replay: не хватило памяти для прогона; сузьте его --from/--to\n", stderr);
        return 3;
    }
}

namespace {

int replay_main(int argc, char** argv) {
    using namespace tarnovit::replay;
    CommandLine line;
    // The table is a temporary that lives until the end of this statement, while its handlers fill
    // `line`. The program name is left out of the arguments.
    const tarnovit::cli::Parsed parsed = tarnovit::cli::parse(options_table(line), {argv + 1, argv + argc});
    if (const auto& e = parsed.error) {
        switch (e->problem) {
        case tarnovit::cli::Problem::unknown: return usage_error("неизвестный параметр \"" + e->option + "\"");
        case tarnovit::cli::Problem::no_value:
        case tarnovit::cli::Problem::empty_value: return usage_error("параметру " + e->option + " нужно значение");
        case tarnovit::cli::Problem::value_not_taken: return usage_error("параметр " + e->option + " не принимает значения");
        case tarnovit::cli::Problem::bad_value: return usage_error(e->why);
        }
    }
    // Asked before the log is required, so --help works alone. A parse error above comes first and
    // wins over it.
    if (tarnovit::cli::answered_help_or_version(line.help, line.version, usage(), "tarnovit-replay " TARNOVIT_VERSION)) return 0;
    if (parsed.positionals.size() > 1) return usage_error("лишний аргумент \"" + parsed.positionals[1] + "\": лог только один");
    ReplayConfig& config = line.config;
    const std::string log_path = parsed.positionals.empty() ? std::string() : parsed.positionals.front();
    std::string &compare = line.compare, &journal = line.journal, &plot = line.plot, &tz = line.tz,
                &from_text = line.from_text, &to_text = line.to_text, &start_text = line.start_text;
    const bool list_actions = line.list_actions, list_runs = line.list_runs;
    const std::int64_t run_gap_s = line.run_gap_s;
    // The chart takes its journal as the option's value, so this has to come before the test for a
    // missing log.
    if (!line.chart.empty()) {
        if (!log_path.empty()) return usage_error("--chart показывает журнал, лог ему не нужен");
        return tarnovit::replay::show_journal_chart(line.chart);
    }
    if (log_path.empty()) return usage_error("не указан лог");
    // A journal takes its own path from here and the rest of this function deals with raw logs.
    // Options that make sense for a raw log only are refused by name instead of being silently
    // ignored.
    if (tarnovit::replay::is_journal_file(log_path)) {
        if (!compare.empty() || !journal.empty() || !from_text.empty() || !to_text.empty() || !start_text.empty() ||
            config.restart_after_s > 0 || list_runs)
            return usage_error("с журналом: --set, --settings, --conf, --actions, --plot, --run");
        return tarnovit::replay::replay_journal(log_path, config, {line.journal_run, list_actions, plot});
    }
    if (config.mode != "liquid" && config.mode != "par" && config.mode != "SHIM")
        return usage_error("--mode: liquid, par или SHIM, а не \"" + config.mode + "\"");
    // The extension is checked before the log is read, so that a typo does not cost a full run.
    if (!plot.empty() && !plot_format_known(plot)) return usage_error("--plot: файл .png или .svg");

    // Only the form is checked here, as dates cannot be placed until the log's days are known. The
    // resolve lambda dereferences the parse result without a test and relies on this loop having
    // refused bad text.
    for (const auto& [name, text] : {std::pair{"--from", &from_text}, {"--to", &to_text}, {"--start-at", &start_text}})
        if (!text->empty() && !parse_log_position(*text))
            return usage_error(std::string(name) + " ждёт ЧЧ:ММ:СС, +Nд ЧЧ:ММ:СС или ГГГГ-ММ-ДД ЧЧ:ММ:СС, а не \"" + *text + "\"");
    // Must come before LogCalendar and last_day_midnight, which use localtime_r and mktime. The
    // call to tzset makes the C library take up the new value.
    if (!tz.empty()) ::setenv("TZ", tz.c_str(), 1);
    ::tzset();

    // A first read through the whole log: that it reads, how many lines and days it has.
    std::string error;
    FeedStats stats;
    std::int64_t mtime = 0;
    {
        // Opened without the zone function, since that needs the calendar and the calendar needs
        // the day count found by this pass. The block ends the stream's life before the runs open
        // the log again.
        LogStream scan;
        if (!scan.open(log_path, error)) {
            std::cerr << "tarnovit-replay: лог \"" << log_path << "\" не читается: " << error << "\n";
            return 1;
        }
        FeedLine line;
        // The body is empty on purpose: the lines themselves are not used, only the statistics
        // gathered while reading.
        while (scan.next(line)) {
        }
        if (scan.failed()) {
            std::cerr << "tarnovit-replay: лог \"" << log_path << "\": " << scan.error() << "\n";
            return 1;
        }
        stats = scan.stats();
        mtime = scan.mtime();
    }
    // Has to precede the test for untimed lines: with no lines both counts are 0, so that test
    // would hold too and give the wrong message.
    if (stats.lines == 0) {
        std::cerr << "tarnovit-replay: в логе \"" << log_path << "\" нет ни одной строки\n";
        return 1;
    }
    // A warning and not an error; the run goes on with the log as it is.
    if (!stats.any_cr && stats.any_lf)
        std::cerr << "tarnovit-replay: в логе \"" << log_path
                  << "\" строки разделены только LF: контроллер читает такой лог одной строкой, "
                     "и прогон подаёт его так же\n";
    if (stats.untimed == stats.lines) {
        std::cerr << "tarnovit-replay: в логе \"" << log_path << "\" ни в одной строке нет времени показаний (ЧЧ:ММ:СС)\n";
        return 1;
    }
    // The lambda below holds this object by reference and fills its cache, so the calendar has to
    // stay alive as long as any stream that was given `zone`.
    LogCalendar calendar(mtime, stats.days);
    const ZoneChange zone = [&calendar](int day) { return calendar.zone_change(day); };
    // A place in the log as its feed time.
    std::optional<std::int64_t> resolved;
    // Leaves its result in `resolved`. Empty text succeeds with no value, so the matching config
    // field becomes unset, which means no limit or the default start. On false the message is
    // already printed and the caller just returns 2.
    auto resolve = [&](const std::string& name, const std::string& text) -> bool {
        resolved.reset();
        if (text.empty()) return true;
        const LogPosition p = *parse_log_position(text);
        int day = p.day;
        if (p.dated) {
            day = calendar.day_of(p.year, p.month, p.mday);
            if (day < 0 || day >= calendar.days()) {
                usage_error(name + ": дня " + text.substr(0, 10) + " нет в логе (его дни " + calendar.date(0) + " .. " +
                            calendar.date(calendar.days() - 1) + ")");
                return false;
            }
        }
        // Milliseconds from midnight of the log's first day: day 1 at 06:00:00 is 86,400,000 +
        // 21,600,000 = 108,000,000.
        resolved = day * 86'400'000LL + p.time_ms;
        return true;
    };
    if (!resolve("--from", from_text)) return 2;
    config.from = resolved;
    if (!resolve("--to", to_text)) return 2;
    config.to = resolved;
    if (!resolve("--start-at", start_text)) return 2;
    config.start_at = resolved;
    // Compared after both are resolved, since one may be a date and the other a day offset. Equal
    // ends are allowed.
    if (config.from && config.to && *config.to < *config.from) return usage_error("--to раньше --from");
    // A sweep: one --set whose value is FROM..TO:STEP.
    std::optional<std::vector<std::string>> sweep;
    std::size_t sweep_at = 0;
    // The loop goes through all the sets even after a sweep is found, so that a second one is
    // refused and not taken as a plain value.
    for (std::size_t k = 0; k < config.sets.size(); ++k) {
        const std::string& v = config.sets[k].second;
        if (v.find("..") == std::string::npos) continue;
        auto values = parse_sweep(v);
        if (!values) return usage_error("--set " + config.sets[k].first + ": перебор ОТ..ДО:ШАГ (не больше 1000 значений), а не \"" + v + "\"");
        if (sweep) return usage_error("перебор только одного поля");
        if (!compare.empty()) return usage_error("перебор и --compare вместе не бывают");
        sweep = std::move(values);
        sweep_at = k;
        // The sweep's text is replaced by its first value, so the main run below is an ordinary
        // run with that value. The journal, the action list and the plot then belong to it, and
        // sweep_at tells which set to change for the others.
        config.sets[k].second = sweep->front();
    }

    // The log's lines once more, as the run reads them; a read that fails or ends short fails it.
    auto open_stream = [&](LogStream& stream) -> bool {
        if (stream.open(log_path, error, zone, stats.bytes)) return true;
        std::cerr << "tarnovit-replay: лог \"" << log_path << "\" не читается: " << error << "\n";
        return false;
    };
    // The end of the lines and a failed read both stop the reading loop, so each reader has to ask
    // this afterwards or a broken read would pass for a complete log.
    auto read_failed = [&](const LogStream& stream) {
        if (!stream.failed()) return false;
        std::cerr << "tarnovit-replay: лог \"" << log_path << "\": " << stream.error() << "; прогон не завершён\n";
        return true;
    };

    if (list_runs) {
        LogStream stream;
        if (!open_stream(stream)) return 1;
        std::cout << "Лог: " << log_path << ", дней " << stats.days << " (" << calendar.date(0) << " .. "
                  << calendar.date(stats.days - 1) << "), строк " << stats.lines << "\n";
        std::cout << "Прогоны (разрыв больше " << run_gap_s << " с делит их):\n";
        FeedLine line;
        int n = 0;
        std::int64_t begin = -1, end = -1;
        std::size_t count = 0;
        // Prints the run gathered so far and numbers it; with no timed line there is nothing to
        // print. A run of 3725 s prints as 1:02:05.
        auto flush = [&] {
            if (begin < 0) return;
            const std::int64_t s = (end - begin) / 1000;
            char len[32];
            std::snprintf(len, sizeof len, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                          static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
            std::cout << "  " << ++n << ". --from '" << format_log_time(begin) << "' --to '" << format_log_time(end)
                      << "'  " << len << ", строк " << count << "\n";
        };
        while (stream.next(line)) {
            // Lines marked as pieces affect neither the count nor the times.
            if (line.piece) continue;
            // The gap has to exceed the limit: with 600 s, a line at 10:10:00 after one at
            // 10:00:00 continues the run, and one at 10:10:01 starts a new one. Lines without a
            // time cannot split a run; they count towards the current one.
            if (line.log_ms >= 0 && begin >= 0 && line.log_ms - end > run_gap_s * 1000) {
                flush();
                begin = -1;
                count = 0;
            }
            if (line.log_ms >= 0) {
                if (begin < 0) begin = line.log_ms;
                end = line.log_ms;
            }
            ++count;
        }
        if (read_failed(stream)) return 1;
        // The last run has no gap after it, so it is printed here.
        flush();
        return 0;
    }

    const bool tty = ::isatty(STDERR_FILENO);
    auto progress_for = [&](const char* label) -> Progress {
        // An empty function means no progress, which keeps control characters out of a redirected
        // stderr.
        if (!tty) return {};
        return [label](std::size_t fed, std::size_t total) {
            // The carriage return rewrites the same terminal line, and the newline comes when the
            // last line is fed. A total of 0 shows 0 % instead of dividing by it.
            std::fprintf(stderr, "\r%s: %zu из %zu строк (%zu%%)", label, fed, total, total ? fed * 100 / total : 0);
            if (fed == total) std::fputs("\n", stderr);
        };
    };

    // --actions: each action printed as it happens, never all of them kept.
    auto print_actions = [&](const char* prefix) -> std::function<void(const Action&)> {
        if (!list_actions) return {};
        // The prefix is kept as a pointer, so it has to outlive the run; the callers pass string
        // literals.
        return [prefix](const Action& x) {
            std::cout << prefix << format_log_time(x.log_ms) << '\t' << x.rule << '\t' << x.reason << '\n';
        };
    };
    // The letter appears only in a comparison, where it tells the two runs' lines apart in the
    // shared output.
    config.on_action = print_actions(compare.empty() ? "" : "A\t");
    ReplaySummary a;
    JournalOutput journal_out;
    // Opened before the run, so a path that cannot be written is told at once and not after the
    // whole log has been fed.
    if (!journal.empty() && !journal_out.open(journal, last_day_midnight(log_path), error)) {
        std::cerr << "tarnovit-replay: журнал \"" << journal << "\": " << error << "\n";
        return 2;
    }
    const auto attach = [&](const tarnovit::Controller& c, std::int64_t first) {
        journal_out.attach(c, first, config.log_speed, stats.days);
    };
    // One run of the log through the controller: a read that fails is the log's fault (1).
    auto replay = [&](const ReplayConfig& cfg, ReplaySummary& out, const char* label, tarnovit::ControllerObserver* extra,
                      const std::function<void(const tarnovit::Controller&, std::int64_t)>& created) -> int {
        // A new stream for each run, since a run reads its stream through; every run so starts
        // from the log's first line.
        LogStream stream;
        if (!open_stream(stream)) return 1;
        const bool ok = run_replay([&](FeedLine& l) { return stream.next(l); }, cfg, out, error, progress_for(label),
                                   stats.lines, extra, created);
        // Asked before `ok`: a read that broke off makes the run's own verdict meaningless, and
        // its message names the real cause.
        if (read_failed(stream)) return 1;
        if (!ok) {
            // No line fed while a range was given means the range holds none of the log, which
            // counts as the log's failure and gives 1. Other refusals concern the settings and
            // give 2.
            if (out.lines == 0 && (cfg.from || cfg.to)) {
                std::cerr << "tarnovit-replay: " << error << "\n";
                return 1;
            }
            return usage_error(error);
        }
        out.feed = stream.stats();
        return 0;
    };
    if (const int code = replay(config, a, "прогон", journal_out.observer(), attach)) return code;
    // Called even when no journal was asked for. It comes before the results are printed, so a
    // journal that failed to write ends the program with 1 and no summary.
    if (!journal_out.close(error)) {
        std::cerr << "tarnovit-replay: журнал \"" << journal << "\": " << error << "\n";
        return 1;
    }

    if (sweep) {
        // One run a value, one row each, against the first value's run.
        const std::string& name = config.sets[sweep_at].first;
        std::cout << "Лог: " << log_path << "\nПеребор " << name << ": " << sweep->front() << " .. " << sweep->back()
                  << ", прогонов " << sweep->size() << "\n";
        std::cout << "  " << name << "\tклапан открыт\tостановок\tпервое отличие от " << name << "=" << sweep->front()
                  << "\n";
        const ReplaySummary& first_run = a;
        for (std::size_t k = 0; k < sweep->size(); ++k) {
            ReplaySummary run;
            // The first value was already run as `a`, so its row reuses that summary. The later
            // runs work on a copy of the config without the action printer, which leaves the table
            // rows unbroken.
            if (k > 0) {
                ReplayConfig c = config;
                c.sets[sweep_at].second = (*sweep)[k];
                c.on_action = {};
                if (const int code = replay(c, run, "перебор", nullptr, {})) return code;
            }
            const ReplaySummary& r = k == 0 ? first_run : run;
            char open[24] = "-";
            // Share of the running time, not of the whole log: 900,000 of 3,600,000 ms gives 25.0
            // %. The dash stays when the system did not run, which also avoids a division by zero.
            if (r.running_ms > 0) std::snprintf(open, sizeof open, "%.1f %%", 100.0 * r.valve_open_ms / r.running_ms);
            std::string stops = std::to_string(r.stops.size());
            if (!r.stops.empty()) stops += " (" + format_log_time(r.stops.front().log_ms) + " " + r.stops.front().rule + ")";
            std::string differs = "-";
            if (k > 0)
                if (const auto d = first_difference(first_run, r)) {
                    const Action& x = parting(*d);
                    // The index counts from 0 and is shown from 1. Either side can be absent when
                    // one run has no action at that place, and the word for none then takes the
                    // place of its rule.
                    differs = "№" + std::to_string(d->index + 1) + " " + format_log_time(x.log_ms) + " " +
                              (d->b ? d->b->rule : std::string("нет")) + " (было " + (d->a ? d->a->rule : std::string("нет")) + ")";
                }
            std::cout << "  " << (*sweep)[k] << "\t" << open << "\t" << stops << "\t" << differs << "\n";
        }
    } else if (compare.empty()) {
        print_summary(std::cout, log_path, config, a);
    } else {
        // The copy keeps the sets, range, mode and speed of the first run, so differences in the
        // outcome come from the settings file. The journal observer is not passed on: the journal
        // records run A alone.
        ReplayConfig second = config;
        second.settings_file = compare;
        second.on_action = print_actions("B\t");
        ReplaySummary b;
        if (const int code = replay(second, b, "сравнение", nullptr, {})) return code;
        print_comparison(std::cout, log_path, config.settings_file, compare, a, b);
        if (!plot.empty() && !write_plot(plot, a, error, &b)) {
            std::cerr << "tarnovit-replay: график \"" << plot << "\": " << error << "\n";
            return 1;
        }
        return 0;
    }
    // Reached by a single run and by a sweep; after a sweep the plot shows the run of its first
    // value. A comparison has drawn its own and returned above.
    if (!plot.empty() && !write_plot(plot, a, error)) {
        std::cerr << "tarnovit-replay: график \"" << plot << "\": " << error << "\n";
        return 1;
    }
    return 0;
}

} // namespace
