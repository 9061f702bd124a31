#include "ui/Widgets.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QWindow>

namespace tarnovit::ui {

// ---- Dragging the frameless window --------------------------------------------------------------

bool WindowDrag::press(QWidget* w, QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return false;
    QWidget* top = w->window();
    // The window manager moves the window itself where it supports it (X11, Wayland), which
    // also keeps the move within its rules for a window that stays on top.
    if (QWindow* handle = top->windowHandle(); handle && handle->startSystemMove()) return true;
    active_ = true;
    offset_ = e->globalPosition().toPoint() - top->frameGeometry().topLeft();
    return true;
}

bool WindowDrag::move(QWidget* w, QMouseEvent* e) {
    if (!active_ || !(e->buttons() & Qt::LeftButton)) return false;
    w->window()->move(e->globalPosition().toPoint() - offset_);
    return true;
}

// ---- Panel ---------------------------------------------------------------------------------------

Panel::Panel(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {
    setAutoFillBackground(true);
    caption_font_ = font();
    caption_colour_ = palette().color(QPalette::WindowText);
}

void Panel::set_caption_font(const QFont& f, const QColor& colour) {
    caption_font_ = f;
    caption_colour_ = colour;
    update();
}

void Panel::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    QFontMetrics m(caption_font_);
    const int line = m.height() / 2;
    const QColor dark = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    // Etched border: a dark line with a light one beside it.
    QRect r = rect().adjusted(0, line, -2, -2);
    p.setPen(dark);
    p.drawRect(r);
    p.setPen(light);
    p.drawRect(r.translated(1, 1));
    const QString shown = caption();
    if (shown.isEmpty()) return;
    QFont font = caption_font_;
    QColor colour = caption_colour_;
    if (!status_.isEmpty()) {
        font.setBold(true);
        colour = status_colour_;
        // Set narrower rather than cut where the border has less room than the text.
        const int room = width() - 12, need = QFontMetrics(font).horizontalAdvance(shown);
        if (need > room && room > 0) font.setStretch(qMax(50, 100 * room / need));
    }
    const QFontMetrics fm(font);
    QRect text(6, 0, qMin(fm.horizontalAdvance(shown) + 4, width() - 8), qMax(m.height(), fm.height()));
    // A repaint beside the caption (a child that changed) lays out no caption text.
    if (!e->region().intersects(text)) return;
    p.fillRect(text, palette().color(QPalette::Window));
    p.setFont(font);
    p.setPen(isEnabled() ? colour : palette().color(QPalette::Disabled, QPalette::WindowText));
    p.drawText(text.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void Panel::set_status_caption(const QString& text, const QColor& colour) {
    if (status_ == text && status_colour_ == colour) return;
    status_ = text;
    status_colour_ = colour;
    update();
}

void Panel::mousePressEvent(QMouseEvent* e) {
    if (!drag_.press(this, e)) QWidget::mousePressEvent(e);
}
void Panel::mouseMoveEvent(QMouseEvent* e) {
    if (!drag_.move(this, e)) QWidget::mouseMoveEvent(e);
}
void Panel::mouseReleaseEvent(QMouseEvent* e) {
    drag_.release();
    QWidget::mouseReleaseEvent(e);
}

// ---- Shape ---------------------------------------------------------------------------------------

void Shape::set_fill(const QColor& c) {
    if (c == fill_) return;
    fill_ = c;
    update();
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(fill_);
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---- Design area ---------------------------------------------------------------------------------

QPixmap background_tile() {
    // A 32 x 32 tile: a cool grey-blue gradient crossed by a faint copper lattice, a quiet ground
    // for the gaps between the panels.
    QPixmap tile(32, 32);
    QPainter p(&tile);
    QLinearGradient g(0, 0, 32, 32);
    g.setColorAt(0.0, QColor(214, 222, 230));
    g.setColorAt(1.0, QColor(196, 206, 218));
    p.fillRect(tile.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(184, 128, 82, 70), 1.0));
    p.drawLine(QPointF(0, 16), QPointF(16, 0));
    p.drawLine(QPointF(16, 32), QPointF(32, 16));
    p.drawLine(QPointF(0, 16), QPointF(16, 32));
    p.drawLine(QPointF(16, 0), QPointF(32, 16));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(184, 128, 82, 90));
    p.drawEllipse(QPointF(16, 16), 1.5, 1.5);
    return tile;
}

DesignArea::DesignArea(QWidget* parent) : QWidget(parent), tile_(background_tile()) {}

void DesignArea::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const QRect r = e->rect();
    p.drawTiledPixmap(r, tile_, QPoint(r.x() % tile_.width(), r.y() % tile_.height()));
}

void DesignArea::mousePressEvent(QMouseEvent* e) {
    if (!drag_.press(this, e)) QWidget::mousePressEvent(e);
}
void DesignArea::mouseMoveEvent(QMouseEvent* e) {
    if (!drag_.move(this, e)) QWidget::mouseMoveEvent(e);
}
void DesignArea::mouseReleaseEvent(QMouseEvent* e) {
    drag_.release();
    QWidget::mouseReleaseEvent(e);
}

} // namespace tarnovit::ui
