#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// One pending attachment of a feedback report.
struct TRVFeedbackAttachment {
    QUuid id = QUuid::createUuid();
    QString name;
    QString mime;
    QByteArray data;                  // an image, or a ZIP archive of the original file
    std::optional<QImage> preview;
    bool isArchive = false;
    std::optional<QString> note;      // how the image was re-encoded, for example
};

// Why an attachment was refused; the description is shown to the user.
struct TRVAttachError {
    QString description;
};

// The most an attachment may hold: 5 MiB.
inline constexpr qint64 kFeedbackAttachmentLimit = qint64(5) * 1024 * 1024;

struct TRVFittedImage {
    QByteArray data;
    QString mime;
    std::optional<QString> note;
};

// Encodes an image in "PNG" or "JPEG" at the given quality (-1: the
// encoder's default); none when encoding fails.
using TRVImageEncoder = std::function<std::optional<QByteArray>(const QImage &image, const char *format, int quality)>;
std::optional<QByteArray> encodeImageWithQt(const QImage &image, const char *format, int quality);

// The image as PNG when that fits the limit, else as JPEG (quality 80, on
// white where it was transparent) at the largest scale of 1, 0.75, 0.5, 0.35,
// 0.25 and 0.15 that fits; none when nothing fits.
std::optional<TRVFittedImage> fitImageForUpload(const QImage &image, const TRVImageEncoder &encoder = encodeImageWithQt);
// The image scaled by `scale`, each side rounded (halves away from zero) and at least 1.
QImage imageAtScale(const QImage &image, double scale);

// A file-name extension (no dot) for a MIME type, in any letter case; none
// for a type not known here.
std::optional<QString> fileExtensionForMime(const QString &mime);
