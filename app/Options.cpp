#include "app/Options.h"

#include "core/DocDir.h"

namespace tarnovit::app {

bool Options::was_given(const std::string& name) const {
    return std::find(given.begin(), given.end(), name) != given.end();
}

std::string usage() {
    return "Использование: tarnovit [ПАРАМЕТРЫ]\n"
           "Управление ректификационной колонной: окно оператора и выходы параллельного порта.\n"
           "\n"
           "  --port1 ДРАЙВЕР     первый драйвер порта (по умолчанию ppdev)\n"
           "  --port2 ДРАЙВЕР     второй драйвер порта (по умолчанию direct)\n"
           "                      ДРАЙВЕР: ppdev, ppdev:/dev/parportN, direct, virtual:ФАЙЛ, none,\n"
           "                      ftdi[:СЕРИЙНЫЙ_НОМЕР] (плата реле FT245R / FT232R),\n"
           "                      hidrelay[:СЕРИЙНЫЙ_НОМЕР] (плата реле USB HID),\n"
           "                      gpio:ЧИП:L0,L1,L2,L3,L4,L5,L6,L7 (линии GPIO, - оставить линию)\n"
           "                      без параметра - из [ports] port1 / port2 файла tarnovit.conf\n"
           "  --list-ports        показать выходы этой машины и ДРАЙВЕР, который выбирает каждый\n"
           "  --codepage КОДИРОВКА  кодировка файла настроек zuduzad.log (по умолчанию WINDOWS-1251)\n"
           "  --workdir КАТАЛОГ   рабочий каталог: в нём лежит файл настроек zuduzad.log\n"
           "                      (по умолчанию $XDG_DATA_HOME/tarnovit или\n"
           "                      ~/.local/share/tarnovit, создаётся при первом запуске)\n"
           "  --start             сразу запустить систему (как кнопка \"Старт системы\")\n"
           "  --trace ФАЙЛ        писать в ФАЙЛ события контроллера, по объекту JSON в строке:\n"
           "                      записи в порт, тексты новостей, запуски программ\n"
           "  --no-journal        не вести журнал работы (journal/ГГГГ-ММ-ДД.csv в рабочем\n"
           "                      каталоге; настройки - раздел [journal] файла tarnovit.conf)\n"
           "  --chart             сразу открыть окно графика (как пункт \"График\")\n"
           "  --mqtt АДРЕС        публиковать состояние в брокер MQTT: mqtt://ХОСТ[:ПОРТ] или\n"
           "                      mqtts://ХОСТ[:ПОРТ] (TLS); без параметра - [mqtt] url из tarnovit.conf\n"
           "  --mqtt-ca ФАЙЛ      сертификат CA брокера для mqtts:// (по умолчанию - системные)\n"
           "  --mqtt-user ИМЯ     имя пользователя на брокере\n"
           "  --mqtt-password-file ФАЙЛ  пароль - первая строка ФАЙЛА (права 600, как у ключа ssh)\n"
           "  --mqtt-topic ТЕМА   корень тем (по умолчанию tarnovit/<имя хоста>)\n"
           "  --mqtt-allow-stop   разрешить остановку системы командой ТЕМА/cmd/stop\n"
           "                      (ничто иное по MQTT не выполняется; см. " TARNOVIT_DOC_DIR "remote.md)\n"
           "  --http АДРЕС:ПОРТ   страница для браузера (телефона) с состоянием колонны и графиком,\n"
           "                      например 127.0.0.1:8080 (по умолчанию - [http] listen в\n"
           "                      tarnovit.conf, иначе выключена); на адресе не 127.x / ::1\n"
           "                      страница требует ключ\n"
           "  --http-token-file ФАЙЛ  ключ страницы (по умолчанию tarnovit-http.token рядом с\n"
           "                      tarnovit.conf, создаётся с правами 0600 при первом запуске)\n"
           "  --http-allow-stop   разрешить останов системы со страницы (POST /stop)\n"
           "  --http-url          напечатать адрес страницы с ключом и выйти\n"
           "  --help              эта справка\n"
           "  --version           версия программы\n"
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
    Options& o = out.options;
    auto fail = [&](std::string why) {
        out.error = std::move(why);
        return out;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inline_value = false;
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
        }
        bool* flag = name == "--help"         ? &o.help
                     : name == "--start"      ? &o.start
                     : name == "--version"    ? &o.version
                     : name == "--no-journal" ? &o.no_journal
                     : name == "--chart"      ? &o.chart
                     : name == "--mqtt-allow-stop" ? &o.mqtt_allow_stop
                     : name == "--http-allow-stop" ? &o.http_allow_stop
                     : name == "--http-url"   ? &o.http_url
                     : name == "--list-ports" ? &o.list_ports
                                              : nullptr;
        if (flag) {
            if (inline_value) return fail("параметр " + name + " не принимает значения");
            *flag = true;
            o.given.push_back(name);
            continue;
        }
        std::string* target = name == "--port1"      ? &o.port1
                              : name == "--port2"    ? &o.port2
                              : name == "--codepage" ? &o.codepage
                              : name == "--workdir"  ? &o.workdir
                              : name == "--trace"    ? &o.trace
                              : name == "--mqtt"     ? &o.mqtt
                              : name == "--mqtt-ca"  ? &o.mqtt_ca
                              : name == "--mqtt-user" ? &o.mqtt_user
                              : name == "--mqtt-password-file" ? &o.mqtt_password_file
                              : name == "--mqtt-topic" ? &o.mqtt_topic
                              : name == "--http"     ? &o.http
                              : name == "--http-token-file" ? &o.http_token_file
                                                     : nullptr;
        // Every user of the machine can read a command line (ps, /proc): a password never goes there.
        if (name == "--mqtt-password")
            return fail("пароль в командной строке видят все пользователи машины: "
                        "запишите его в файл (chmod 600) и укажите --mqtt-password-file ФАЙЛ");
        if (!target) return fail("неизвестный параметр \"" + args[i] + "\"");
        if (!inline_value) {
            if (i + 1 >= args.size()) return fail("параметру " + name + " нужно значение");
            value = args[++i];
        }
        if (value.empty()) return fail("пустое значение параметра " + name);
        *target = value;
        o.given.push_back(name);
    }
    return out;
}

} // namespace tarnovit::app
