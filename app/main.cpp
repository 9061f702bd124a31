// tarnovit: the controller with its window.

#include "acquisition/Plausibility.h"
#include "acquisition/PosixLauncher.h"
#include "app/Alarms.h"
#include "app/FatalStop.h"
#include "app/InstanceLock.h"
#include "app/Mqtt.h"
#include "app/Options.h"
#include "app/Outputs.h"
#include "app/HttpPage.h"
#include "app/OwnConfig.h"
#include "app/Shutdown.h"
#include "app/Signals.h"
#include "app/Trace.h"
#include "app/TraceFile.h"
#include "app/WorkDir.h"
#include "core/Controller.h"
#include "host/ControllerThread.h"
#include "web/Metrics.h"
#include "host/MonoClock.h"
#include "host/RemoteStopper.h"
#include "host/SnapshotHub.h"
#include "journal/Config.h"
#include "journal/Recorder.h"
#include "journal/Writer.h"
#include "port/DriverMessages.h"
#include "port/LastWrite.h"
#include "port/PortDriver.h"
#include "remote/MqttPublisher.h"
#include "port/drivers/DriverFactory.h"
#include "port/drivers/OutputList.h"
#include "settings/CodePage.h"
#include "ui/MainWindow.h"
#include "ui/chart/ChartWindow.h"
#include "ui/MessageBoxSink.h"
#include "web/JournalCsv.h"

#include <QApplication>
#include <QLocale>

#include <algorithm>
#include <iterator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

int usage_error(const std::string& why) {
    std::fputs(("tarnovit: " + why + "\n\n" + tarnovit::app::usage()).c_str(), stderr);
    return 2;
}

bool has_display() {
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(var); v && *v) return true;
    return false;
}

// The process locale's decimal separator; the controller takes one character.
char decimal_separator() {
    const QString point = QLocale::system().decimalPoint();
    return point.size() == 1 && point[0].unicode() < 0x80 ? static_cast<char>(point[0].unicode()) : '.';
}

// Takes a sink off the hub when the scope ends, before what it points to goes.
struct SinkGuard {
    tarnovit::host::SnapshotHub& hub;
    tarnovit::host::SnapshotSink* sink;
    ~SinkGuard() {
        if (sink) hub.remove_sink(sink);
    }
};

} // namespace

int main(int argc, char** argv) {
    using namespace tarnovit;

    const std::vector<std::string> args(argv + 1, argv + argc);
    app::ParsedOptions parsed = app::parse_options(args);
    if (!parsed.error.empty()) return usage_error(parsed.error);
    const app::Options& opt = parsed.options;
    if (opt.help) {
        std::fputs(app::usage().c_str(), stdout);
        return 0;
    }
    if (opt.version) {
        std::fputs("tarnovit " TARNOVIT_VERSION "\n", stdout);
        return 0;
    }
    if (opt.list_ports) {
        std::fputs(port::format_outputs(port::find_outputs()).c_str(), stdout);
        return 0;
    }
    if (!settings::codepage_known(opt.codepage)) return usage_error("неизвестная кодировка \"" + opt.codepage + "\"");
    // The settings file lives in the working directory, and relative driver files are named
    // from it: change there first. Without --workdir it is the user's data directory.
    std::string workdir = opt.workdir;
    if (workdir.empty()) {
        workdir = app::default_workdir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
        if (workdir.empty()) return usage_error("не задан рабочий каталог: нет HOME и XDG_DATA_HOME, укажите --workdir");
        if (std::string why; !app::make_workdir(workdir, why)) return usage_error(why);
    }
    if (::chdir(workdir.c_str()) != 0)
        return usage_error("не удалось перейти в каталог \"" + workdir + "\": " + std::strerror(errno));
    // Our own settings, beside the settings file; the command line overrides them.
    const app::OwnConfig own = app::load_own_config();
    app::tell_problems(own);
    const app::MqttSetup mqtt = app::mqtt_setup(opt, own);
    if (!mqtt.usage_error.empty()) return usage_error(mqtt.usage_error);
    for (const std::string& problem : mqtt.problems) std::fprintf(stderr, "tarnovit: %s\n", problem.c_str());
    std::string error;
    // The page for a browser: its address and token; --http-url only tells them.
    app::HttpPage page;
    std::vector<std::string> page_problems;
    if (!app::http_page(opt, own.conf, page, error, page_problems)) return usage_error(error);
    for (const std::string& p : page_problems) std::fputs(("tarnovit: " + p + "\n").c_str(), stderr);
    if (opt.http_url) {
        if (!page.enabled) {
            std::fputs("tarnovit: страница не включена: укажите --http АДРЕС:ПОРТ или [http] listen в tarnovit.conf\n",
                       stderr);
            return 2;
        }
        const web::AccessPolicy& a = page.server.access;
        for (const std::string& url : web::page_urls(page.server.listen, page.server.listen.port,
                                                     a.token_required ? a.token : ""))
            std::fputs((url + "\n").c_str(), stdout);
        return 0;
    }
    // One controller per working directory, before anything else reads or writes there (--http-url
    // above only reads tarnovit.conf and the token, which a running controller uses as well).
    app::InstanceLock instance;
    if (std::string why; instance.take(app::kLockFileName, why) != app::InstanceLock::Result::taken) {
        std::fputs(("tarnovit: " + why + "\n").c_str(), stderr);
        if (has_display()) ui::tell_before_start(argc, argv, "Тарновит не запущен.\n\n" + why);
        return 3;
    }
    // Each slot notes whether the port took its byte, for the last write of a dying process.
    app::OutputSlots outputs;
    if (!app::make_output_slots(opt, own, port::make_port_driver, outputs, error)) return usage_error(error);
    port::PortDriver* driver1 = outputs.first.get();
    port::PortDriver* driver2 = outputs.second.get();

    if (!has_display()) {
        std::fputs("tarnovit: нет дисплея (DISPLAY не задан). Окно можно открыть под Xvfb:\n"
                   "  xvfb-run -a tarnovit [ПАРАМЕТРЫ]\n"
                   "или без экрана совсем: QT_QPA_PLATFORM=offscreen tarnovit [ПАРАМЕТРЫ]\n",
                   stderr);
        return 1;
    }
    // From here on every ending leaves the stop image on the port (app/FatalStop.h).
    app::LastWriteGuard last_write(driver1, driver2);
    if (!app::install_fatal_stop(error)) {
        std::fputs(("tarnovit: " + error + "\n").c_str(), stderr);
        return 1;
    }
    // Before the window exists, so that a signal during start-up is not lost: it waits in the
    // pipe until the event loop reads it.
    if (!app::SignalWatcher::install(error)) {
        std::fputs(("tarnovit: " + error + "\n").c_str(), stderr);
        return 1;
    }

    QApplication qapp(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The window ends the program itself, after the final stop.
    qapp.setQuitOnLastWindowClosed(false);

    // The alarms: sound, desktop notification and push, never waited for by the controller.
    app::Alarms alarms(own.conf, settings::TarnovitConf::kFileName);
    host::MonoClock clock;
    ui::MessageBoxSink messages;
    acquisition::PosixLauncher launcher(::geteuid());
    ControllerServices svc;
    svc.user = ::geteuid();
    svc.clock = &clock;
    svc.driver1 = outputs.first.get();
    svc.driver2 = outputs.second.get();
    svc.launcher = &launcher;
    svc.decimal_sep = decimal_separator();
    svc.settings_codepage = opt.codepage;
    for (const std::vector<std::string>* told : {static_cast<const std::vector<std::string>*>(&page_problems), &mqtt.problems})
        for (const std::string& p : *told)
            if (p.find("не принят") != std::string::npos)
                svc.refused_files += (svc.refused_files.empty() ? "" : "\r\n") + p;
    // Read only at start: the start stays refused until the file is mended and tarnovit started
    // again.
    if (!own.refused.empty()) svc.start_refused = own.refused + "; исправьте файл и запустите tarnovit заново";
    port::StopByteKeeper stop_byte;
    ObserverList observers;
    observers.add(&stop_byte);
    host::SnapshotHub snapshots;  // for the views
    svc.observer = &observers;
    std::vector<std::string> readings_problems;
    svc.readings = acquisition::readings_config(own.conf, readings_problems);
    svc.pressure = regulation::pressure_config(own.conf, readings_problems);
    for (const std::string& p : readings_problems) std::fputs(("tarnovit: " + p + "\n").c_str(), stderr);
    // A journal or trace failure and its recovery, once per change: on stderr and in the news of
    // the tick (the window, the page and MQTT show it). Both are told on the controller's thread.
    Controller* told = nullptr;
    const auto tell_storage = [&told](const std::string& text) {
        std::fputs(("tarnovit: " + text + "\n").c_str(), stderr);
        if (told) told->tell_at_tick_end(text);
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace_file(nullptr, &std::fclose);
    const Controller* traced = nullptr;
    std::unique_ptr<app::JsonTrace> trace;
    if (!opt.trace.empty()) {
        trace_file.reset(app::open_trace_file(opt.trace, error));
        if (!trace_file) return usage_error(error);
        trace = std::make_unique<app::JsonTrace>(trace_file.get(), clock, traced);
        trace->on_change = tell_storage;
        trace->on_error = alarms.trace_failures();
        observers.add(trace.get());
    }
    observers.add(&snapshots);
    // The run journal: a record per tick and per decision, written off the window's way.
    std::vector<std::string> journal_problems;
    const journal::JournalConfig journal_conf = journal::journal_config(own.conf, journal_problems);
    for (const std::string& p : journal_problems) std::fputs(("tarnovit: " + p + "\n").c_str(), stderr);
    journal::Recorder recorder;
    std::unique_ptr<journal::Writer> journal_writer;
    if (journal_conf.enabled && !opt.no_journal) {
        journal_writer = std::make_unique<journal::Writer>(journal_conf.writer);
        // Told on stderr and in the news, and raised as the alarms' event.
        alarms.watch_journal(*journal_writer);
        journal_writer->on_error = [alarm = std::move(journal_writer->on_error), tell_storage](const std::string& why) {
            tell_storage(why);
            if (alarm) alarm(why);
        };
        journal_writer->on_recovered = tell_storage;
        recorder.add_sink(journal_writer.get());
    }
    // The chart shows every record as it comes; the journal's history it reads on a thread of
    // its own once the controller runs (below), so that no length of history delays the stop
    // image or the first tick.
    ui::ChartWindow chart;
    recorder.add_sink(&chart.feed());
    // [chart] range: the range the chart opens on; by default the smallest that holds the run.
    if (const std::string range = own.conf.get_or("chart.range", "auto"); range != "auto") {
        const ui::ChartWindow::Range ranges[] = {ui::ChartWindow::Range::Quarter, ui::ChartWindow::Range::Hour,
                                                 ui::ChartWindow::Range::Run, ui::ChartWindow::Range::All};
        const char* names[] = {"15min", "1h", "run", "journal"};
        const auto* at = std::find(std::begin(names), std::end(names), range);
        if (at != std::end(names)) chart.open_on(ranges[at - std::begin(names)]);
        else std::fputs(("tarnovit: tarnovit.conf: chart.range = " + range +
                         " не 15min, 1h, run, journal или auto, взято auto\n").c_str(), stderr);
    }
    observers.add(&recorder);
    observers.add(alarms.observer());
    // The writer's driver messages reach the box once per change of the failure; the rest of a
    // lasting failure is a count in the log (stderr and the journal). Nothing waits for a box.
    // Observed after the recorder: a line about the outputs is an event record of its own,
    // after the record of the write that led to it.
    port::DriverMessageGate driver_messages(messages, driver1, driver2, clock,
                                            [&](const std::string& rule, const std::string& line) {
                                                std::fputs(("tarnovit: " + line + "\n").c_str(), stderr);
                                                recorder.on_decision(Decision{rule, line, clock.now_ms()});
                                                // The box's "не передан" is no longer true.
                                                if (rule == "output_restored") messages.withdraw("LPT driver error");
                                            });
    svc.messages = &driver_messages;
    observers.add(&driver_messages);
    snapshots.set_port_failure([&driver_messages] { return driver_messages.failure(); });
    Controller controller(svc);
    alarms.attach(&controller);
    traced = &controller;
    told = &controller;
    recorder.attach(&controller);
    stop_byte.watch(controller);
    snapshots.attach(&controller);

    // The controller's own thread: timers on a timerfd, port writes there, events one at a time.
    host::ControllerThread controller_thread(controller, &clock);
    if (!controller_thread.start(error)) {
        std::fputs(("tarnovit: " + error + "\n").c_str(), stderr);
        return 1;
    }
    std::fputs(("tarnovit: " + controller_thread.real_time().describe() + "\n").c_str(), stderr);

    ui::MainWindow window(controller_thread, snapshots);
    // The chart names its rows as the window does and follows the sensor menus.
    snapshots.add_sink(&chart.rows_feed());
    SinkGuard chart_sink{snapshots, &chart.rows_feed()};
    messages.attach(&window);
    alarms.install(&window);
    messages.set_before_show([&window] { window.refresh(); });
    messages.set_details([&outputs] { return outputs.details(); });

    // The remote views' stop, asked for on any thread, runs as the controller's next event.
    host::RemoteStopper remote_stop(controller_thread.poster());

    // MQTT: fed by the snapshots; what it may ask of the controller is the remote stop alone.
    auto unregister = [&snapshots](remote::MqttPublisher* p) {
        snapshots.remove_sink(p);
        delete p;
    };
    std::unique_ptr<remote::MqttPublisher, decltype(unregister)> mqtt_publisher(nullptr, unregister);
    if (mqtt.cfg.enabled()) {
        remote::MqttConfig cfg = mqtt.cfg;
        // Home Assistant links the device to the page; never with the token, which is a secret.
        if (page.enabled)
            if (const auto urls = web::page_urls(page.server.listen, page.server.listen.port, ""); !urls.empty())
                cfg.page_url = urls.front();
        mqtt_publisher.reset(new remote::MqttPublisher(cfg, &remote_stop));
        snapshots.add_sink(mqtt_publisher.get());
    }

    // The page for a browser, fed by the snapshots; its one command is the remote views' stop.
    web::JournalCsv page_journal;
    if (journal_writer)
        page_journal = [dir = journal_conf.writer.dir](const web::JournalQuery& q, std::string& csv, std::string& why) {
            return web::journal_csv(dir, q, csv, why);
        };
    // /metrics: the snapshot's state and counters, and how the controller's timers ran.
    const web::MetricsText page_metrics = [&controller_thread](const host::SnapshotPtr& snap) {
        const host::TickTiming& t = controller_thread.timing();
        web::TickFigures ticks;
        ticks.count = t.count.load();
        ticks.duration_sum_us = t.duration_us_sum.load();
        ticks.duration_max_us = t.duration_us_max.load();
        ticks.lateness_sum_us = t.lateness_us_sum.load();
        ticks.lateness_max_us = t.lateness_us_max.load();
        return web::metrics_text(snap, &ticks);
    };
    const std::unique_ptr<web::WebServer> page_server =
        app::start_http_page(page, &remote_stop, page_journal, page_metrics);
    SinkGuard page_sink{snapshots, page_server.get()};
    if (page_server) snapshots.add_sink(page_server.get());

    app::Shutdown shutdown(controller_thread, window, messages);
    shutdown.on_finished = [&window, &last_write] {
        last_write.stopped_in_order();
        window.close_for_good();
        QCoreApplication::quit();
    };
    window.on_chart = [&chart] {
        chart.show();
        chart.raise();
        chart.activateWindow();
    };
    window.on_close_request = [&shutdown] { shutdown.request("Программа закрыта", false); };
    app::SignalWatcher watcher([&shutdown](int sig) {
        shutdown.request(std::string("Программа закрыта: ") + app::signal_name(sig), true);
    });

    window.start();
    // The history after the creation's port write: an event behind it on the controller's thread
    // hands the start of the loading to the window's thread, and the loading runs on its own.
    if (journal_writer)
        controller_thread.post([&chart, dir = journal_conf.writer.dir](Controller&) {
            QMetaObject::invokeMethod(&chart, [&chart, dir] { chart.load_journal(dir); }, Qt::QueuedConnection);
        });
    if (opt.start) window.click("Start_sys_button");
    window.show();
    if (opt.chart) window.on_chart();
    const int code = qapp.exec();
    // Before the window and the drivers go: a message from here on goes to stderr.
    messages.set_unattended(true);
    controller_thread.stop();
    return code;
}
