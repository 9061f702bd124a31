#pragma once
// A path panel: a drive list, a directory list and a file list that follow one another, the
// path field and its apply button. The lists only ever write the path field through the file
// list's click; they are never set from the field.

#include "ui/Widgets.h"

#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarnovit::ui {

class Twips;

// What a directory holds, or why it cannot be read (the system's reason).
struct Listing {
    QStringList names;
    QString error;
};
// The subdirectories (`dirs`) or the other entries of `dir`, sorted, hidden names left out.
Listing list_directory(const QString& dir, bool dirs);
// The root paths of the mounted file systems, and the one the working directory lies on.
QStringList mounted_roots();
QString root_of(const QString& path);
// The directory path joined with a file name: one separator between them, also at a root.
QString join_path(const QString& dir, const QString& name);

class PathPanel : public Panel {
public:
    struct Names {
        const char* panel;  // "F(1)"
        const char* drive;  // "Drive1"
        const char* dir;    // "Dir1"
        const char* files;  // "File1"
        const char* field;  // "LogPath(1)"
        const char* apply;  // "OK"
    };
    PathPanel(const QString& caption, const Names& names, const Twips& tw, QWidget* parent);

    QLineEdit* field() const { return field_; }
    QPushButton* apply() const { return apply_; }
    QComboBox* drives() const { return drives_; }
    QTreeWidget* dirs() const { return dirs_; }
    QListWidget* files() const { return files_; }

    QString drive() const;
    QString directory() const { return dir_; }

    // The operator's steps, also for tests: choose a drive, open a directory, click a file.
    void choose_drive(const QString& root);
    void open_directory(const QString& path);
    void click_file(const QString& name);

    // Lists the three lists again where they stand (on opening the panel).
    void reload();
    // Called with the full path of a clicked file.
    std::function<void(const QString&)> on_file;

private:
    void fill_drives(const QString& current);
    void fill_dirs();
    void fill_files();

    QComboBox* drives_;
    QTreeWidget* dirs_;
    QListWidget* files_;
    QLineEdit* field_;
    QPushButton* apply_;
    QString dir_;
};

} // namespace tarnovit::ui
