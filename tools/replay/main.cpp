// tarnovit-replay: runs a recorded logger log through the controller with given settings, in
// simulated time, and tells what the controller would have done.

#include "tools/replay/LogFeed.h"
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
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* kUsage =
    "Использование: tarnovit-replay ЛОГ [ПАРАМЕТРЫ]\n"
    "Прогоняет записанный лог логгера через контроллер в модельном времени: что сделали бы\n"
    "эти настройки на том прогоне. Каждая строка лога приходит в своё время показаний (переход\n"
    "через полночь учитывается); порты виртуальные, ничего, кроме временного каталога, не пишется.\n"
    "\n"
    "  --settings ФАЙЛ      файл настроек zuduzad.log (по умолчанию настройки первого запуска)\n"
    "  --set ИМЯ=ЗНАЧЕНИЕ   заменить поле (повторяется): 'V(2)=786', 'wait_def=5', 'pulse_time=500'\n"
    "  --mode РЕЖИМ         liquid (по умолчанию, как при запуске программы), par или SHIM\n"
    "  --start-at ЧЧ:ММ:СС  когда нажать \"Старт системы\" (по умолчанию на первой строке)\n"
    "  --no-start           не запускать систему (остановленный контроллер)\n"
    "  --log-speed F        лог записан ускоренно: F секунд лога на секунду (--speed логгера)\n"
    "  --compare ФАЙЛ2      прогнать тот же лог и с настройками ФАЙЛ2 (с теми же --set), показать\n"
    "                       итоги рядом и первое расхождение действий\n"
    "  --journal ФАЙЛ       записать журнал прогона (CSV, как журнал контроллера)\n"
    "  --actions            напечатать каждое действие: время лога, правило, причина\n"
    "  --plot ФАЙЛ.png|.svg нарисовать график: показания, пороги, открытый клапан, остановки\n"
    "  --conf FILE          tarnovit.conf прогона: его [readings] и [pressure] (поправка порогов\n"
    "                       на давление из шестого поля лога)\n"
    "  --codepage КОДИРОВКА кодировка файлов настроек (по умолчанию WINDOWS-1251)\n"
    "  --decimal РАЗДЕЛИТЕЛЬ десятичный разделитель контроллера (по умолчанию .)\n"
    "  --help, --version\n"
    "\n"
    "Относительные пути - от текущего каталога. Ход прогона печатается в stderr, если это терминал.\n"
    "Коды выхода: 0 - прогон выполнен, 1 - лог не читается, 2 - неверные параметры или файл\n"
    "настроек, поле или значение, которое контроллер не примет.\n";

int usage_error(const std::string& why) {
    std::cerr << "tarnovit-replay: " << why << "\nСправка: tarnovit-replay --help\n";
    return 2;
}

bool read_file(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        error = "ошибка чтения";
        return false;
    }
    text = s.str();
    return true;
}

// Local midnight of the day the log was last written: the day of its last line.
std::int64_t last_day_midnight(const std::string& path) {
    struct stat st{};
    std::time_t t = ::stat(path.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tarnovit::replay;
    ReplayConfig config;
    std::string log_path, compare, journal, plot;
    bool list_actions = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], value;
        const auto eq = a.find('=');
        bool inline_value = false;
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            inline_value = true;
        }
        auto take = [&]() -> bool {
            if (inline_value) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--version") {
            std::cout << "tarnovit-replay " TARNOVIT_VERSION "\n";
            return 0;
        } else if (a == "--no-start") {
            config.start = false;
        } else if (a == "--actions") {
            list_actions = true;
        } else if (a == "--settings" || a == "--conf" || a == "--set" || a == "--mode" || a == "--start-at" || a == "--log-speed" ||
                   a == "--compare" || a == "--journal" || a == "--plot" || a == "--codepage" || a == "--decimal") {
            if (!take() || value.empty()) return usage_error("параметру " + a + " нужно значение");
            if (a == "--settings") config.settings_file = value;
            else if (a == "--conf") config.conf_file = value;
            else if (a == "--compare") compare = value;
            else if (a == "--journal") journal = value;
            else if (a == "--plot") plot = value;
            else if (a == "--codepage") config.codepage = value;
            else if (a == "--mode") config.mode = value == "shim" ? "SHIM" : value;
            else if (a == "--set") {
                const auto at = value.find('=');
                if (at == std::string::npos || at == 0) return usage_error("--set ждёт ИМЯ=ЗНАЧЕНИЕ, а не \"" + value + "\"");
                config.sets.emplace_back(value.substr(0, at), value.substr(at + 1));
            } else if (a == "--start-at") {
                const std::int64_t t = parse_time_of_day(value);
                if (t < 0) return usage_error("--start-at ждёт ЧЧ:ММ:СС, а не \"" + value + "\"");
                config.start_at = t;
            } else if (a == "--decimal") {
                if (value.size() != 1) return usage_error("--decimal ждёт один знак");
                config.decimal_sep = value[0];
            } else {
                double v = 0;
                const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
                if (ec != std::errc{} || p != value.data() + value.size() || !(v > 0) || !std::isfinite(v))
                    return usage_error("--log-speed ждёт положительное число, а не \"" + value + "\"");
                config.log_speed = v;
            }
        } else if (a.rfind("--", 0) == 0) {
            return usage_error("неизвестный параметр \"" + a + "\"");
        } else if (log_path.empty()) {
            log_path = a;
        } else {
            return usage_error("лишний аргумент \"" + a + "\": лог только один");
        }
    }
    if (log_path.empty()) return usage_error("не указан лог");
    if (config.mode != "liquid" && config.mode != "par" && config.mode != "SHIM")
        return usage_error("--mode: liquid, par или SHIM, а не \"" + config.mode + "\"");
    if (!plot.empty() && !plot_format_known(plot)) return usage_error("--plot: файл .png или .svg");

    std::string text, error;
    if (!read_file(log_path, text, error)) {
        std::cerr << "tarnovit-replay: лог \"" << log_path << "\" не читается: " << error << "\n";
        return 1;
    }
    FeedStats stats;
    const std::vector<FeedLine> lines = split_log(text, stats);
    if (lines.empty()) {
        std::cerr << "tarnovit-replay: в логе \"" << log_path << "\" нет ни одной строки\n";
        return 1;
    }
    text.clear();
    text.shrink_to_fit();

    const bool tty = ::isatty(STDERR_FILENO);
    auto progress_for = [&](const char* label) -> Progress {
        if (!tty) return {};
        return [label](std::size_t fed, std::size_t total) {
            std::fprintf(stderr, "\r%s: %zu из %zu строк (%zu%%)", label, fed, total, total ? fed * 100 / total : 0);
            if (fed == total) std::fputs("\n", stderr);
        };
    };

    ReplaySummary a;
    JournalOutput journal_out;
    if (!journal.empty() && !journal_out.open(journal, last_day_midnight(log_path), error)) {
        std::cerr << "tarnovit-replay: журнал \"" << journal << "\": " << error << "\n";
        return 2;
    }
    const auto attach = [&](const tarnovit::Controller& c) {
        journal_out.attach(c, lines.front().log_ms, config.log_speed, stats.days);
    };
    if (!run_replay(lines, config, a, error, progress_for("прогон"), journal_out.observer(), attach))
        return usage_error(error);
    a.feed = stats;
    if (!journal_out.close(error)) {
        std::cerr << "tarnovit-replay: журнал \"" << journal << "\": " << error << "\n";
        return 1;
    }

    if (compare.empty()) {
        print_summary(std::cout, log_path, config, a);
        if (list_actions)
            for (const Action& x : a.actions)
                std::cout << format_log_time(x.log_ms) << '\t' << x.rule << '\t' << x.reason << '\n';
    } else {
        ReplayConfig second = config;
        second.settings_file = compare;
        ReplaySummary b;
        if (!run_replay(lines, second, b, error, progress_for("сравнение"))) return usage_error(error);
        b.feed = stats;
        print_comparison(std::cout, log_path, config.settings_file, compare, a, b);
    }
    if (!plot.empty() && !write_plot(plot, a, error)) {
        std::cerr << "tarnovit-replay: график \"" << plot << "\": " << error << "\n";
        return 1;
    }
    return 0;
}
