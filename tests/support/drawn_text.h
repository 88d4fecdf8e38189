#pragma once

#include <QImage>
#include <QLabel>
#include <QRect>
#include <QRegion>
#include <QTextDocument>
#include <QWidget>

#include <gtest/gtest.h>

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

// The text a label draws: what its rich-text reading leaves of a text that
// looks like markup, else the text itself.
inline QString drawnLabelText(const QLabel &label) {
    const Qt::TextFormat format = label.textFormat();
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label.text()))) {
        QTextDocument document;
        document.setHtml(label.text());
        return document.toPlainText();
    }
    return label.text();
}

// Whether the label draws `expected` whole: read as it is drawn, inside the
// rectangle it draws in (wrapped when it wraps), unhidden by its parents, and
// in pixels that stand out from its background.
inline testing::AssertionResult drawsWholeText(QLabel *label, const QString &expected) {
    if (!label) return testing::AssertionFailure() << "no label";
    const QString drawn = drawnLabelText(*label);
    // Word joiners and zero-width spaces only steer the line breaks.
    if (QString(drawn).remove(QChar(0x2060)).remove(QChar(0x200B)) != expected)
        return testing::AssertionFailure() << "draws \"" << drawn.toStdString() << "\" for \"" << expected.toStdString()
                                           << "\"";
    if (expected.isEmpty()) return testing::AssertionSuccess();
    if (!label->isVisible()) return testing::AssertionFailure() << "hidden: \"" << expected.toStdString() << "\"";
    const int margin = label->margin();
    const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    // Measured as QLabel measures it: laid out from the top, across the width it has when it wraps.
    const int flags = int(label->alignment() & Qt::AlignHorizontal_Mask) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
    const QRect needed = label->wordWrap()
                             ? label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 2000), flags, drawn)
                             : QRect(QPoint(), label->fontMetrics().size(flags, drawn));
    if (needed.width() > room.width() || needed.height() > room.height())
        return testing::AssertionFailure() << "\"" << expected.toStdString() << "\" needs " << needed.width() << "x"
                                           << needed.height() << " but is drawn in " << room.width() << "x"
                                           << room.height();
    if (!(QRegion(label->rect()) - label->visibleRegion()).isEmpty())
        return testing::AssertionFailure() << "\"" << expected.toStdString() << "\" is partly hidden by its parents";
    if (inkBounds(label).isEmpty())
        return testing::AssertionFailure() << "\"" << expected.toStdString() << "\" draws no pixels";
    return testing::AssertionSuccess();
}
