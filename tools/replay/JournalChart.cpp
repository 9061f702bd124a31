#include "tools/replay/JournalChart.h"

#include "core/ControllerState.h"
#include "journal/Reader.h"
#include "ui/chart/ChartWindow.h"

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace tarnovit::replay {

bool load_journal_chart(ui::ChartWindow& window, const std::string& path, std::string& error) {
    std::error_code ec;
    // The rows as a first start names them: the journal keeps the five columns, not the menus.
    window.set_rows(ui::chart_rows(ControllerState{}));
    if (std::filesystem::is_directory(path, ec)) {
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
