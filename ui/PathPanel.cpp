#include "ui/PathPanel.h"

#include "ui/Fonts.h"
#include "ui/Twips.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tarnovit::ui {
namespace fs = std::filesystem;

namespace {

QString from_native(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }
std::string to_native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Sorted as a file list sorts them: letter case aside.
void sort_names(QStringList& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
}

QString reason_text(const std::error_code& ec) { return QString::fromLocal8Bit(ec.message().c_str()); }

// An entry that tells the operator why a list is empty; it cannot be chosen.
QString unreadable_text(const QString& error) { return QStringLiteral("Нет доступа: ") + error; }

} // namespace

Listing list_directory(const QString& dir, bool dirs) {
    Listing out;
    std::error_code ec;
    fs::directory_iterator it(to_native(dir), ec);
    if (ec) {
        out.error = reason_text(ec);
        return out;
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            out.error = reason_text(ec);
            break;
        }
        QString name = from_native(it->path().filename().string());
        if (name.startsWith(QLatin1Char('.'))) continue;
        std::error_code type_ec;
        const bool is_dir = it->is_directory(type_ec);  // follows links, as opening would
        if (is_dir == dirs) out.names << name;
    }
    sort_names(out.names);
    return out;
}

QStringList mounted_roots() {
    QStringList roots;
    for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
        const QString root = v.rootPath();
        // File bind mounts (a container's /etc/hosts) are mount points too, but no drive.
        if (!v.isValid() || !QFileInfo(root).isDir() || roots.contains(root)) continue;
        roots << root;
    }
    const QString current = root_of(QDir::currentPath());
    if (!current.isEmpty() && !roots.contains(current)) roots << current;
    sort_names(roots);
    return roots;
}

QString root_of(const QString& path) {
    QStorageInfo info(path);
    return info.isValid() ? info.rootPath() : QStringLiteral("/");
}

QString join_path(const QString& dir, const QString& name) {
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

PathPanel::PathPanel(const QString& caption, const Names& names, const Twips& tw, QWidget* parent)
    : Panel(caption, parent) {
    setObjectName(QString::fromLatin1(names.panel));
    resize(tw.size(4215, 3015));

    drives_ = new QComboBox(this);
    drives_->setObjectName(QString::fromLatin1(names.drive));
    drives_->setGeometry(tw.rect(120, 240, 1980, 315));

    dirs_ = new QTreeWidget(this);
    dirs_->setObjectName(QString::fromLatin1(names.dir));
    dirs_->setGeometry(tw.rect(120, 600, 1980, 1440));
    dirs_->setHeaderHidden(true);
    dirs_->setRootIsDecorated(false);
    dirs_->setItemsExpandable(false);
    dirs_->setExpandsOnDoubleClick(false);
    dirs_->setIndentation(tw.x(120));
    dirs_->setUniformRowHeights(true);
    // A directory list opens a directory by a double click, never by a branch arrow.
    dirs_->setStyleSheet(QStringLiteral("QTreeView::branch { image: none; border-image: none; }"));

    files_ = new QListWidget(this);
    files_->setObjectName(QString::fromLatin1(names.files));
    files_->setGeometry(tw.rect(2160, 240, 1935, 1845));
    files_->setUniformItemSizes(true);

    apply_ = new QPushButton(QStringLiteral("Применить"), this);
    apply_->setObjectName(QString::fromLatin1(names.apply));
    apply_->setGeometry(tw.rect(1080, 2100, 1455, 375));

    field_ = new QLineEdit(this);
    field_->setObjectName(QString::fromLatin1(names.field));
    field_->setGeometry(tw.rect(120, 2520, 3975, 375));

    for (QWidget* w : std::initializer_list<QWidget*>{drives_, dirs_, files_, apply_, field_})
        w->setFont(control_font());

    // The operator's choices; filling the lists from code raises none of these.
    connect(drives_, &QComboBox::activated, this, [this](int i) { choose_drive(drives_->itemText(i)); });
    connect(dirs_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        const QString path = item->data(0, Qt::UserRole).toString();
        if (!path.isEmpty()) open_directory(path);
    });
    auto file_chosen = [this](QListWidgetItem* item) {
        if (item->flags() & Qt::ItemIsSelectable) click_file(item->text());
    };
    connect(files_, &QListWidget::itemClicked, this, file_chosen);
    connect(files_, &QListWidget::itemActivated, this, file_chosen);

    // The lists start at the working directory and its drive.
    dir_ = QDir::currentPath();
    fill_drives(root_of(dir_));
    fill_dirs();
    fill_files();
}

QString PathPanel::drive() const { return drives_->currentText(); }

void PathPanel::fill_drives(const QString& current) {
    drives_->clear();
    drives_->addItems(mounted_roots());
    int i = drives_->findText(current);
    if (i < 0) {
        drives_->addItem(current);
        i = drives_->count() - 1;
    }
    drives_->setCurrentIndex(i);
}

void PathPanel::choose_drive(const QString& root) {
    int i = drives_->findText(root);
    if (i >= 0) drives_->setCurrentIndex(i);
    // A drive's current directory is the working directory when that lies on it.
    const QString cwd = QDir::currentPath();
    open_directory(root_of(cwd) == root ? cwd : root);
}

void PathPanel::open_directory(const QString& path) {
    QString clean = QDir::cleanPath(path);
    const bool changed = clean != dir_;
    dir_ = clean;
    fill_dirs();
    if (changed) fill_files();
}

void PathPanel::click_file(const QString& name) {
    if (on_file) on_file(join_path(dir_, name));
}

void PathPanel::reload() {
    fill_drives(drives_->currentText().isEmpty() ? root_of(dir_) : drives_->currentText());
    fill_dirs();
    fill_files();
}

void PathPanel::fill_dirs() {
    dirs_->clear();
    QStyle* st = style();
    const QIcon open = st->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = st->standardIcon(QStyle::SP_DirClosedIcon);

    // The chain from the root down to the open directory, then what the open directory holds.
    QStringList parts = dir_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = QStringLiteral("/");
    auto* item = new QTreeWidgetItem(dirs_, QStringList{path});
    item->setIcon(0, open);
    item->setData(0, Qt::UserRole, path);
    item->setToolTip(0, path);
    for (const QString& part : parts) {
        path = join_path(path, part);
        auto* child = new QTreeWidgetItem(item, QStringList{part});
        child->setIcon(0, open);
        child->setData(0, Qt::UserRole, path);
        child->setToolTip(0, path);
        item = child;
    }
    QTreeWidgetItem* current = item;
    Listing sub = list_directory(dir_, true);
    for (const QString& name : sub.names) {
        auto* child = new QTreeWidgetItem(current, QStringList{name});
        child->setIcon(0, closed);
        child->setData(0, Qt::UserRole, join_path(dir_, name));
        child->setToolTip(0, join_path(dir_, name));
    }
    if (!sub.error.isEmpty()) {
        auto* note = new QTreeWidgetItem(current, QStringList{unreadable_text(sub.error)});
        note->setFlags(Qt::NoItemFlags);
        note->setToolTip(0, dir_ + QStringLiteral(": ") + sub.error);
    }
    dirs_->expandAll();
    dirs_->setCurrentItem(current);
    dirs_->scrollToItem(current, QAbstractItemView::PositionAtTop);
}

void PathPanel::fill_files() {
    files_->clear();
    Listing l = list_directory(dir_, false);
    files_->addItems(l.names);
    if (!l.error.isEmpty()) {
        auto* note = new QListWidgetItem(unreadable_text(l.error), files_);
        note->setFlags(Qt::NoItemFlags);
        note->setToolTip(dir_ + QStringLiteral(": ") + l.error);
    }
}

} // namespace tarnovit::ui
