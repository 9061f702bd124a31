#pragma once
// Positions and sizes of the window are given in twips (1440 to the inch). They become pixels
// at the screen's logical dpi: 15 twips a pixel at 96 dpi.

#include <QRect>
#include <QSize>

namespace tarnovit::ui {

class Twips {
public:
    explicit Twips(double dpi_x = 96.0, double dpi_y = 96.0) : dpi_x_(dpi_x), dpi_y_(dpi_y) {}

    int x(int twips) const { return round(twips * dpi_x_ / 1440.0); }
    int y(int twips) const { return round(twips * dpi_y_ / 1440.0); }
    // Edges are converted, not the width, so that boxes that touch in twips touch in pixels.
    QRect rect(int left, int top, int width, int height) const {
        return QRect(x(left), y(top), x(left + width) - x(left), y(top + height) - y(top));
    }
    QSize size(int width, int height) const { return QSize(x(width), y(height)); }

private:
    static int round(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }
    double dpi_x_, dpi_y_;
};

} // namespace tarnovit::ui
