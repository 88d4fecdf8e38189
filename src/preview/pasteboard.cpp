/*
 * Reads one picture from the clipboard, trying the ready-made image before the encoded bytes, and
 * switches the pointer over dividers.
 */
#include "preview/pasteboard.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

QList<QImage> TRVPasteboard::readImage() {
    if (!qGuiApp || QThread::currentThread() != qGuiApp->thread()) return {};
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data) return {};
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull()) return {image};
    }
    for (const auto &[type, format] : {std::pair{"image/png", "PNG"}, std::pair{"image/tiff", "TIFF"}}) {
        const QByteArray bytes = data->data(QString::fromLatin1(type));
        if (bytes.isEmpty()) continue;
        QImage image;
        // Bytes that don't decode are passed over, so a broken PNG still lets the TIFF be tried.
        if (image.loadFromData(bytes, format)) return {image};
    }
    return {};
}

void dividerHoverCursor(bool entered) {
    // Override cursors form a stack, so each true needs one matching false.
    if (entered) QGuiApplication::setOverrideCursor(QCursor(Qt::SizeVerCursor));
    else if (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}
