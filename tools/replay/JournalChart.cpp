#include "tools/replay/JournalChart.h"

#include "core/Clock.h"
#include "core/Controller.h"
#include "core/ControllerState.h"
#include "journal/Reader.h"
#include "settings/MemoryFileOps.h"
#include "ui/chart/ChartWindow.h"

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace tarnovit::replay {

namespace {

class NoMessages final : public MessageSink {
public:
    void show(const std::string&) override {}
};

// The rows as the journal's last run named them: its settings file loaded into a state of its
// own (in memory, no port, nothing runs); the first start's rows when the journal has none.
ui::ChartRows rows_of(const journal::ReadResult& r) {
    const journal::Input* settings = nullptr;
    const journal::Input* create = nullptr;
    for (const journal::Input& in : r.inputs) {
        if (in.what == "create") create = &in;
        if (in.what == "settings" && !in.name.empty()) settings = &in;
    }
    if (!settings) return ui::chart_rows(ControllerState{});
    SimClock clock;
    NoMessages messages;
    settings::MemoryFileOps files;
    files.files["zuduzad.log"] = settings->value;
    ControllerServices svc;
    svc.clock = &clock;
    svc.messages = &messages;
    svc.settings_file_ops = &files;
    if (create && create->name.size() == 1) svc.decimal_sep = create->name[0];
    if (create && !create->value.empty()) svc.settings_codepage = create->value;
    Controller c(svc);
    c.create();
    return ui::chart_rows(c.state());
}

} // namespace

bool load_journal_chart(ui::ChartWindow& window, const std::string& path, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        window.set_rows(ui::chart_rows(ControllerState{}));
        if (journal::journal_files(path).empty()) {
            error = "в каталоге \"" + path + "\" нет файлов журнала (ГГГГ-ММ-ДД.csv)";
            return false;
        }
        window.load_journal(path);
        return true;
    }
    const journal::ReadResult r = journal::read_file(path, error);
    if (!error.empty()) return false;
    if (r.records.empty()) {
        error = "в журнале \"" + path + "\" нет ни одной записи";
        return false;
    }
    window.set_rows(rows_of(r));
    window.load(r.records);
    // A recorded run is looked at whole, however short it was.
    window.open_on(ui::ChartWindow::Range::Run);
    window.setWindowTitle(QStringLiteral("График: ") + QString::fromStdString(std::filesystem::path(path).filename().string()));
    return true;
}

int show_journal_chart(const std::string& path) {
    static int argc = 1;
    static char name[] = "tarnovit-replay";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    ui::ChartWindow window;
    std::string error;
    if (!load_journal_chart(window, path, error)) {
        std::cerr << "tarnovit-replay: " << error << "\n";
        return 1;
    }
    window.resize(1000, 600);
    window.show();
    return app.exec();
}

} // namespace tarnovit::replay
