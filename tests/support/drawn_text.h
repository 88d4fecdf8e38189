#pragma once

#include <QImage>
#include <QLabel>
#include <QRegion>
#include <QTextDocument>

#include <gtest/gtest.h>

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
    if (drawn != expected)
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
    const QImage picture = label->grab().toImage();
    const QRgb background = picture.pixel(0, 0);
    bool ink = false;
    for (int y = 0; y < picture.height() && !ink; ++y)
        for (int x = 0; x < picture.width() && !ink; ++x) ink = picture.pixel(x, y) != background;
    if (!ink) return testing::AssertionFailure() << "\"" << expected.toStdString() << "\" draws no pixels";
    return testing::AssertionSuccess();
}
