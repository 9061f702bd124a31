#pragma once
// A frame around the control that has the keyboard focus, drawn over the window: the style
// shows no focus on a scroll bar, and little on a check box or a read-only text box, so a Tab
// or a click could leave the arrow keys acting on a control the operator cannot see.

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace tarnovit::ui {

class FocusFrame : public QWidget {
public:
    // Follows the focus among the children of `window`, as a child of it above them all.
    explicit FocusFrame(QWidget* window);

    // The control the frame stands around; nullptr while it is hidden.
    QWidget* target() const { return isVisible() ? target_.data() : nullptr; }
    static QColor colour() { return QColor(0xe0, 0x60, 0x00); }
    static constexpr int kWidth = 2;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void follow(QWidget* now);
    void place();

    QPointer<QWidget> target_;
};

} // namespace tarnovit::ui
