#pragma once
// Fonts of the window. The controls were drawn for "MS Sans Serif" 8.25 pt; where that font is
// missing the desktop's sans-serif with Cyrillic takes its place at the same size. Such fonts
// are wider, so a text that does not fit the box drawn for it is first wrapped (where the box
// leaves room for more lines) and then set narrower, never smaller and never cut off.

#include <QFont>
#include <QString>

class QAbstractButton;
class QLabel;

namespace tarnovit::ui {

QFont control_font();  // 8.25 pt, regular
QFont title_font();    // the same, bold: panel titles and value labels

// Sets the label's font stretch (100, 87 or 75 %) to the widest that fits its text into the
// label's present size, wrapping it when the label word-wraps. Returns false if even the
// narrowest does not fit.
bool fit_label(QLabel* label);

// The same for a check box or button: the caption is broken into lines where the height allows
// it, then set narrower.
bool fit_button(QAbstractButton* button, const QString& caption);

} // namespace tarnovit::ui
