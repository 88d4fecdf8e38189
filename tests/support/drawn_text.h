#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdlib>

// The bounds of what a widget draws: the pixels of its picture that differ
// clearly from its background (its top left pixel). Tests compare them with
// the room a text needs, so a text cut, or read as markup, shows.
inline QRect inkBounds(QWidget *widget) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return {};
    const QRgb background = image.pixel(0, 0);
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                    std::abs(qBlue(p) - qBlue(background)) > 90)
                ink |= QRect(x, y, 1, 1);
        }
    return ink;
}
