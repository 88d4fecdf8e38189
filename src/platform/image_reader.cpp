/*
 * Decodes bytes into a QImage through one of three routes chosen from the bytes themselves:
 * libheif, QtPdf for the first page, or Qt's own readers. The routes compare the size they learn
 * in advance with a pixel ceiling before doing the expensive work, then shrink the picture to fit
 * `largestSide`, where zero or less means no limit. A failure gives an empty optional.
 */
#include "platform/image_reader.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPdfDocument>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

bool overCeiling(QSize size) {
    // Multiplied in 64 bits: 50000 by 50000 is 2.5 billion, more than an int holds. An invalid
    // size counts as not over.
    return size.isValid() && qint64(size.width()) * size.height() > kMaxDecodedPixels;
}

// The size that fits `largest` on the longer side, each side rounded and at
// least 1; the size itself when it fits already.
QSize sizeFitting(QSize size, int largest) {
    // The smaller ratio wins: 4000x3000 into 1000 gives 0.25 and so 1000x750. At 10000x2 the short
    // side would round to 0, hence the minimum of 1. Both sides must be above zero, as they are
    // divisors.
    const qreal scale = std::min(qreal(largest) / size.width(), qreal(largest) / size.height());
    if (scale >= 1) return size;
    return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

QImage scaledToFit(const QImage &image, int largestSide) {
    if (largestSide <= 0 || (image.width() <= largestSide && image.height() <= largestSide)) return image;
    return image.scaled(sizeFitting(image.size(), largestSide), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// --- Qt's readers

// The hint first, then the reader the bytes themselves call for.
QList<QByteArray> formatsToTry(const QByteArray &format) {
    // An empty format makes QImageReader detect the type from the content, so one attempt is
    // enough.
    if (format.isEmpty()) return {QByteArray()};
    return {format, QByteArray()};
}

// A Qt reader over the bytes; an empty hint lets the bytes choose the format.
struct BytesReader {
    // Declared before the reader, which keeps a pointer to it, so that it is destroyed after the
    // reader.
    QBuffer buffer;
    QImageReader reader;
    BytesReader(const QByteArray &bytes, const QByteArray &hint) {
        // The data must be set before opening, as QBuffer ignores setData() while open.
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        reader.setFormat(hint);
    }
    std::optional<QSize> headerSize() {
        const QSize size = reader.size();
        if (!size.isValid()) return std::nullopt;
        return size;
    }
};

std::optional<QImage> readWithQt(const QByteArray &bytes, const QByteArray &format, int largestSide) {
    for (const QByteArray &hint : formatsToTry(format)) {
        // A fresh reader for each attempt, so a failed one leaves no position or error behind.
        BytesReader source(bytes, hint);
        QImageReader &reader = source.reader;
        // Applies the stored orientation after scaling. The limit is the same for both sides, so a
        // 4000x3000 picture scaled to 1000x750 still fits once turned to 750x1000.
        reader.setAutoTransform(true);
        const auto size = source.headerSize();
        // Gives up at once, without trying the other reader on a picture that is too large.
        if (size && overCeiling(*size)) return std::nullopt;
        // JPEG and SVG decode straight at the scaled size; the others scale
        // after decoding. The readers' allocation limit still holds for a
        // header that gives no size.
        if (size && !size->isEmpty() && largestSide > 0) reader.setScaledSize(sizeFitting(*size, largestSide));
        const QImage image = reader.read();
        if (!image.isNull()) return scaledToFit(image, largestSide);
    }
    return std::nullopt;
}

// --- libheif

void initHeif() {
    // The static's initializer runs once, even when several threads arrive together.
    static const bool done = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)done;
}

struct HeifDeleter {
    void operator()(heif_context *context) const { heif_context_free(context); }
    void operator()(const heif_image_handle *handle) const { heif_image_handle_release(handle); }
    void operator()(const heif_image *image) const { heif_image_release(image); }
    void operator()(heif_decoding_options *options) const { heif_decoding_options_free(options); }
};
using HeifContext = std::unique_ptr<heif_context, HeifDeleter>;
using HeifHandle = std::unique_ptr<const heif_image_handle, HeifDeleter>;
using HeifImage = std::unique_ptr<const heif_image, HeifDeleter>;
using HeifOptions = std::unique_ptr<heif_decoding_options, HeifDeleter>;

// A parsed HEIF file and its primary image; the bytes must outlive it.
struct HeifFile {
    // Declared first, so the handle is released before its context.
    HeifContext context;
    HeifHandle primary;
};

std::optional<HeifFile> openHeif(const QByteArray &bytes) {
    initHeif();
    HeifFile file{HeifContext(heif_context_alloc()), nullptr};
    if (!file.context) return std::nullopt;
    if (heif_context_read_from_memory_without_copy(file.context.get(), bytes.constData(), size_t(bytes.size()), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle *primary = nullptr;
    if (heif_context_get_primary_image_handle(file.context.get(), &primary).code != heif_error_Ok) return std::nullopt;
    // Ownership passes to the wrapper only after success; earlier returns have no handle to
    // release.
    file.primary.reset(primary);
    return file;
}

QSize heifSize(const heif_image_handle *handle) {
    return QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
}

std::optional<QImage> readWithHeif(const QByteArray &bytes, int largestSide) {
    const auto file = openHeif(bytes);
    if (!file) return std::nullopt;
    const QSize size = heifSize(file->primary.get());
    if (size.isEmpty() || overCeiling(size)) return std::nullopt;
    // Always from the whole picture, never from a thumbnail stored in the
    // file: that one may predate an edit.
    const heif_image_handle *handle = file->primary.get();
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    HeifOptions options(heif_decoding_options_alloc());
    if (!options) return std::nullopt;
    // Pictures with more than 8 bits a channel are reduced, because the QImage formats used below
    // hold one byte for each.
    options->convert_hdr_to_8bit = 1;
    heif_image *decoded = nullptr;
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get())
            .code != heif_error_Ok)
        return std::nullopt;
    const HeifImage image(decoded);
    int stride = 0;
    // The stride is the real length of a row in bytes, which may include padding beyond width
    // times 3 or 4, so it is handed to QImage too.
    const uint8_t *pixels = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0) return std::nullopt;
    // A view on libheif's pixels, copied or scaled into an image of our own
    // before they are released.
    const QImage view(pixels, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // scaledToFit returns its argument when that already fits, which would still point at
    // libheif's memory. It is therefore called only when it will really scale; otherwise copy()
    // makes the pixels our own.
    if (largestSide > 0 && (width > largestSide || height > largestSide)) return scaledToFit(view, largestSide);
    return view.copy();
}

// --- QtPdf: the first page, at 150 dpi

constexpr qreal kPdfDotsPerInch = 150;

bool isPdf(const QByteArray &bytes) {
    return bytes.startsWith("%PDF-");
}

std::optional<QImage> readPdfFirstPage(const QByteArray &bytes, int largestSide) {
    // Must outlive the document, which reads from it; the declaration order ensures that.
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) return std::nullopt;
    const QSizeF points = document.pagePointSize(0);
    if (points.width() <= 0 || points.height() <= 0) return std::nullopt;
    // A PDF point is 1/72 inch, so an A4 page of 595x842 points becomes 1240x1754 pixels.
    const qreal scale = kPdfDotsPerInch / 72;
    QSize size(std::max(1, int(std::lround(points.width() * scale))), std::max(1, int(std::lround(points.height() * scale))));
    if (largestSide > 0) size = sizeFitting(size, largestSide);
    // Checked after shrinking, unlike the other routes, because a page is rendered directly at the
    // final size.
    if (overCeiling(size)) return std::nullopt;
    const QImage page = document.render(0, size);
    if (page.isNull()) return std::nullopt;
    // Pages render on transparency; paper is white.
    QImage paper(page.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(0, 0, page);
    painter.end();
    return paper;
}

} // namespace

bool isHeifImage(const QByteArray &bytes) {
    // The first 64 bytes are enough for the file type. HEIF kinds that libheif can't decode count
    // as well, so they fail there and never reach Qt's readers.
    const heif_filetype_result kind =
        heif_check_filetype(reinterpret_cast<const uint8_t *>(bytes.constData()), int(std::min<qsizetype>(bytes.size(), 64)));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported;
}

// Reads the dimensions without decoding the pixels. On Qt's route they are those stored in the
// file, before any orientation is applied.
std::optional<QSize> imageHeaderSize(const QByteArray &bytes, const QByteArray &format) {
    if (isHeifImage(bytes)) {
        const auto file = openHeif(bytes);
        if (!file) return std::nullopt;
        const QSize size = heifSize(file->primary.get());
        if (!size.isValid()) return std::nullopt;
        return size;
    }
    for (const QByteArray &hint : formatsToTry(format)) {
        if (const auto size = BytesReader(bytes, hint).headerSize()) return size;
    }
    return std::nullopt;
}

// `format` matters only on Qt's route; recognized HEIF or PDF bytes override a wrong hint.
std::optional<QImage> readImage(const QByteArray &bytes, const QByteArray &format, int largestSide) {
    if (isHeifImage(bytes)) return readWithHeif(bytes, largestSide);
    if (isPdf(bytes)) return readPdfFirstPage(bytes, largestSide);
    return readWithQt(bytes, format, largestSide);
}
