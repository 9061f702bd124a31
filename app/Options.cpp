#include "app/Options.h"

#include "core/CommandLine.h"
#include "core/DocDir.h"

namespace tarnovit::app {

bool Options::was_given(const std::string& name) const {
    return std::find(given.begin(), given.end(), name) != given.end();
}

namespace {

using cli::Option;

// The options of tarnovit, bound to `o`; each one given is noted in o.given.
cli::Table options_table(Options& o) {
    const auto flag = [&o](const char* name, bool& target, std::string help) {
        return Option{name, "", std::move(help), [&o, &target, name](const std::string&) {
                          target = true;
                          o.given.push_back(name);
                          return std::string();
                      }};
    };
    const auto text = [&o](const char* name, const char* arg, std::string& target, std::string help) {
        return Option{name, arg, std::move(help), [&o, &target, name](const std::string& value) {
                          target = value;
                          o.given.push_back(name);
                          return std::string();
                      }};
    };
    cli::Table t;
    t.empty_values = false;
    t.options = {
        text("--port1", "ДРАЙВЕР", o.port1, "первый драйвер порта (по умолчанию ppdev)"),
        text("--port2", "ДРАЙВЕР", o.port2,
             "второй драйвер порта (по умолчанию direct)\n"
             "ДРАЙВЕР: ppdev, ppdev:/dev/parportN, direct, virtual:ФАЙЛ, none,\n"
             "ftdi[:СЕРИЙНЫЙ_НОМЕР] (плата реле FT245R / FT232R),\n"
             "hidrelay[:СЕРИЙНЫЙ_НОМЕР] (плата реле USB HID),\n"
             "gpio:ЧИП:L0,L1,L2,L3,L4,L5,L6,L7 (линии GPIO, - оставить линию)\n"
             "без параметра - из [ports] port1 / port2 файла tarnovit.conf"),
        flag("--list-ports", o.list_ports, "показать выходы этой машины и ДРАЙВЕР, который выбирает каждый"),
        text("--codepage", "КОДИРОВКА", o.codepage, "кодировка файла настроек zuduzad.log (по умолчанию WINDOWS-1251)"),
        text("--workdir", "КАТАЛОГ", o.workdir,
             "рабочий каталог: в нём лежит файл настроек zuduzad.log\n"
             "(по умолчанию $XDG_DATA_HOME/tarnovit или\n"
             "~/.local/share/tarnovit, создаётся при первом запуске)"),
        flag("--start", o.start, "сразу запустить систему (как кнопка \"Старт системы\")"),
        text("--trace", "ФАЙЛ", o.trace,
             "писать в ФАЙЛ события контроллера, по объекту JSON в строке:\n"
             "записи в порт, тексты новостей, запуски программ"),
        flag("--no-journal", o.no_journal,
             "не вести журнал работы (journal/ГГГГ-ММ-ДД.csv в рабочем\n"
             "каталоге; настройки - раздел [journal] файла tarnovit.conf)"),
        flag("--chart", o.chart, "сразу открыть окно графика (как пункт \"График\")"),
        text("--mqtt", "АДРЕС", o.mqtt,
             "публиковать состояние в брокер MQTT: mqtt://ХОСТ[:ПОРТ] или\n"
             "mqtts://ХОСТ[:ПОРТ] (TLS); без параметра - [mqtt] url из tarnovit.conf"),
        text("--mqtt-ca", "ФАЙЛ", o.mqtt_ca, "сертификат CA брокера для mqtts:// (по умолчанию - системные)"),
        text("--mqtt-user", "ИМЯ", o.mqtt_user, "имя пользователя на брокере"),
        text("--mqtt-password-file", "ФАЙЛ", o.mqtt_password_file, "пароль - первая строка ФАЙЛА (права 600, как у ключа ssh)"),
        text("--mqtt-topic", "ТЕМА", o.mqtt_topic, "корень тем (по умолчанию tarnovit/<имя хоста>)"),
        flag("--mqtt-allow-stop", o.mqtt_allow_stop,
             "разрешить остановку системы командой ТЕМА/cmd/stop\n"
             "(ничто иное по MQTT не выполняется; см. " TARNOVIT_DOC_DIR "remote.md)"),
        text("--http", "АДРЕС:ПОРТ", o.http,
             "страница для браузера (телефона) с состоянием колонны и графиком,\n"
             "например 127.0.0.1:8080 (по умолчанию - [http] listen в\n"
             "tarnovit.conf, иначе выключена); на адресе не 127.x / ::1\n"
             "страница требует ключ"),
        text("--http-token-file", "ФАЙЛ", o.http_token_file,
             "ключ страницы (по умолчанию tarnovit-http.token рядом с\n"
             "tarnovit.conf, создаётся с правами 0600 при первом запуске)"),
        flag("--http-allow-stop", o.http_allow_stop, "разрешить останов системы со страницы (POST /stop)"),
        flag("--http-url", o.http_url, "напечатать адрес страницы с ключом и выйти"),
        flag("--help", o.help, "эта справка"),
        flag("--version", o.version, "версия программы"),
    };
    return t;
}

} // namespace

std::string usage() {
    Options unused;
    return "Использование: tarnovit [ПАРАМЕТРЫ]\n"
           "Управление ректификационной колонной: окно оператора и выходы параллельного порта.\n"
           "\n" +
           cli::help_rows(options_table(unused)) +
           "\n"
           "Относительные пути: --workdir - от текущего каталога; ФАЙЛ в virtual:ФАЙЛ, --trace и\n"
           "пути в файле настроек - от рабочего каталога (программа переходит в него первой).\n"
           "Без дисплея окно можно открыть под Xvfb: xvfb-run -a tarnovit ...\n"
           "Попробовать без оборудования: tarnovit-demo (колонна-имитатор, логгер и окно).\n"
           "\n"
           "Контроллер работает в своём потоке. Приоритет реального времени (SCHED_FIFO) он\n"
           "получает, если процессу дано CAP_SYS_NICE или RLIMIT_RTPRIO больше 0, память\n"
           "закрепляется (mlockall), если позволяет RLIMIT_MEMLOCK или CAP_IPC_LOCK; иначе это\n"
           "обычный поток. Что получено, программа пишет при старте. Пакет даёт это группе\n"
           "tarnovit (/etc/security/limits.d/tarnovit.conf): sudo usermod -aG tarnovit ПОЛЬЗОВАТЕЛЬ,\n"
           "затем войти в систему заново. Без пакета: те же строки в /etc/security/limits.d/.\n"
           "\n"
           "Коды завершения:\n"
           "  0  обычное завершение (окно закрыто, SIGTERM, SIGINT, SIGHUP: система остановлена)\n"
           "  1  нет дисплея, соединение с дисплеем потеряно, не удалось подготовить обработку\n"
           "     сигналов или поток контроллера\n"
           "  2  ошибка в командной строке, неизвестный драйвер или кодировка, нет рабочего каталога\n"
           "  3  в рабочем каталоге уже работает другой tarnovit (сообщение называет его pid) или\n"
           "     файл блокировки tarnovit.lock в нём нельзя создать\n"
           "Как бы программа ни завершилась, если она это видит (в том числе потеря дисплея, SIGSEGV,\n"
           "SIGABRT, необработанное исключение), на порт записывается байт останова.\n";
}

ParsedOptions parse_options(const std::vector<std::string>& args) {
    ParsedOptions out;
    const cli::Parsed parsed = cli::parse(options_table(out.options), args);
    if (!parsed.error) return out;
    const cli::Error& e = *parsed.error;
    switch (e.problem) {
    case cli::Problem::unknown:
        // Every user of the machine can read a command line (ps, /proc): a password never goes there.
        out.error = e.option == "--mqtt-password"
                        ? "пароль в командной строке видят все пользователи машины: "
                          "запишите его в файл (chmod 600) и укажите --mqtt-password-file ФАЙЛ"
                        : "неизвестный параметр \"" + e.arg + "\"";
        break;
    case cli::Problem::no_value: out.error = "параметру " + e.option + " нужно значение"; break;
    case cli::Problem::empty_value: out.error = "пустое значение параметра " + e.option; break;
    case cli::Problem::value_not_taken: out.error = "параметр " + e.option + " не принимает значения"; break;
    case cli::Problem::bad_value: out.error = e.why; break;
    }
    return out;
}

} // namespace tarnovit::app
