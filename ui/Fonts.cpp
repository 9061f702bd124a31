#include "ui/Fonts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QStyle>

namespace tarnovit::ui {
namespace {

constexpr double kPointSize = 8.25;
constexpr int kStretches[] = {100, QFont::SemiCondensed, QFont::Condensed};

bool has_cyrillic(const QString& family) {
    return QFontDatabase::writingSystems(family).contains(QFontDatabase::Cyrillic);
}

QString chosen_family() {
    QStringList candidates{QStringLiteral("MS Sans Serif")};
    // The desktop's sans-serif: the general font, resolved through fontconfig.
    QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    candidates << QFontInfo(general).family() << general.family() << QStringLiteral("DejaVu Sans")
               << QStringLiteral("Liberation Sans") << QStringLiteral("Noto Sans");
    const QStringList installed = QFontDatabase::families();
    for (const QString& f : candidates)
        if (installed.contains(f) && has_cyrillic(f)) return f;
    for (const QString& f : installed)
        if (has_cyrillic(f) && !QFontDatabase::isFixedPitch(f)) return f;
    return general.family();
}

// Breaks `text` into lines no wider than `width` at blanks; a word wider than the line stays whole.
QStringList break_lines(const QFontMetrics& m, const QString& text, int width) {
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (!line.isEmpty() && m.horizontalAdvance(candidate) > width) {
            lines << line;
            line = word;
        } else {
            line = candidate;
        }
    }
    lines << line;
    return lines;
}

} // namespace

QFont control_font() {
    static const QString family = chosen_family();
    QFont f(family);
    f.setPointSizeF(kPointSize);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

QFont title_font() {
    QFont f = control_font();
    f.setBold(true);
    return f;
}

bool fit_label(QLabel* label) {
    const QString text = label->text();
    const QRect box = label->contentsRect();
    QFont f = label->font();
    for (int stretch : kStretches) {
        f.setStretch(stretch);
        QFontMetrics m(f);
        bool fits;
        if (label->wordWrap()) {
            // A word longer than the line makes the bounding box wider than asked for.
            QRect need = m.boundingRect(QRect(0, 0, box.width(), 1 << 20), Qt::TextWordWrap, text);
            fits = need.width() <= box.width() && need.height() <= box.height();
        } else {
            fits = m.horizontalAdvance(text) <= box.width();
        }
        if (fits) {
            label->setFont(f);
            return true;
        }
    }
    label->setFont(f);
    return false;
}

bool fit_button(QAbstractButton* button, const QString& caption) {
    // Room the caption does not get: a check box's indicator beside it, a button's frame around it.
    int chrome = 0, frame = 0;
    QStyle* st = button->style();
    if (qobject_cast<QCheckBox*>(button)) {
        chrome = st->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                 st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button) + 2;
    } else {
        chrome = 2 * st->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) + 4;
        frame = 6;
    }
    const int width = button->width() - chrome;
    QFont f = button->font();
    for (int stretch : kStretches) {
        f.setStretch(stretch);
        QFontMetrics m(f);
        const int max_lines = qMax(1, (button->height() - frame) / m.height());
        QStringList lines = break_lines(m, caption.trimmed(), width);
        bool wide = false;
        for (const QString& l : lines) wide = wide || m.horizontalAdvance(l) > width;
        if (!wide && lines.size() <= max_lines) {
            button->setFont(f);
            // A caption that fits on one line keeps its own blanks.
            button->setText(lines.size() == 1 ? caption : lines.join(QLatin1Char('\n')));
            return true;
        }
    }
    button->setFont(f);
    button->setText(caption);
    return false;
}

} // namespace tarnovit::ui
