#pragma once
// The window's own small widgets: a framed panel with a caption, the round heartbeat indicator,
// and the design area with the background picture. Pressing the mouse on a panel's or the
// area's background drags the frameless window.

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

namespace tarnovit::ui {

// Starts moving the top-level window of `w` with the pointer: through the window manager where
// it can, otherwise by following the mouse until the button is released.
class WindowDrag {
public:
    bool press(QWidget* w, QMouseEvent* e);
    bool move(QWidget* w, QMouseEvent* e);
    void release() { active_ = false; }

private:
    bool active_ = false;
    QPoint offset_;
};

// A frame: an etched rectangle with its caption on the top edge. Children are placed in the
// frame's coordinates, the caption area included.
class Panel : public QWidget {
public:
    Panel(const QString& caption, QWidget* parent);
    void set_caption_font(const QFont& f, const QColor& colour);
    QString caption() const { return caption_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString caption_;
    QFont caption_font_;
    QColor caption_colour_;
    int caption_w_ = -1;  // the caption's width in its font, measured at the first paint
    WindowDrag drag_;
};

// A filled circle with a thin black outline; only its fill colour changes.
class Shape : public QWidget {
public:
    explicit Shape(QWidget* parent) : QWidget(parent) {}
    void set_fill(const QColor& c);
    QColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor fill_;
};

// The whole design surface of the window; the window shows its top-left part.
class DesignArea : public QWidget {
public:
    explicit DesignArea(QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QPixmap tile_;
    WindowDrag drag_;
};

// The background picture: a small tile drawn here rather than loaded.
QPixmap background_tile();

} // namespace tarnovit::ui
