/*
 * Translates between file extensions and MIME types in both directions from one constant table.
 * Each row carries a bit mask of its uses; a lookup goes through the rows in order, passes over
 * those without the wanted bit and returns the first match. Two rows may therefore share an
 * extension as long as their uses differ.
 */
#include "platform/mime_types.h"

#include <initializer_list>

namespace {

constexpr unsigned kServed = unsigned(TRVMimeUse::served);
constexpr unsigned kPasted = unsigned(TRVMimeUse::pastedData);
constexpr unsigned kSent = unsigned(TRVMimeUse::sentPicture);
constexpr unsigned kApp = unsigned(TRVMimeUse::pictureApp);

struct Row {
    const char *type;
    // Must not be empty: extensionForMimeType returns the first element unchecked.
    std::initializer_list<const char *> extensions; // the usual one first
    unsigned uses;
    std::initializer_list<const char *> aliases = {}; // other names of the type
};

// "ico" stands in two rows with separate uses: `served` finds image/x-icon, `pictureApp` finds
// image/vnd.microsoft.icon. Types and aliases must be written in lower case, or
// extensionForMimeType can't match them.
const Row kRows[] = {
    {"text/html", {"html", "htm"}, kServed | kPasted},
    {"text/css", {"css"}, kServed | kPasted},
    {"text/javascript", {"js", "mjs"}, kServed},
    {"application/json", {"json", "webmanifest", "map"}, kServed},
    {"application/xml", {"xml", "rss", "atom"}, kServed},
    {"text/plain", {"txt", "md"}, kServed},
    {"image/svg+xml", {"svg"}, kServed | kPasted | kSent},
    {"image/png", {"png"}, kServed | kPasted | kSent | kApp},
    {"image/jpeg", {"jpg", "jpeg"}, kServed | kPasted | kSent | kApp, {"image/jpg"}},
    {"image/gif", {"gif"}, kServed | kPasted | kSent | kApp},
    {"image/webp", {"webp"}, kServed | kPasted | kSent | kApp},
    {"image/avif", {"avif"}, kServed},
    {"image/x-icon", {"ico"}, kServed},
    {"image/vnd.microsoft.icon", {"ico"}, kApp},
    {"image/bmp", {"bmp"}, kServed | kPasted | kApp},
    {"image/tiff", {"tiff", "tif"}, kServed | kPasted | kApp},
    {"image/heic", {"heic"}, kPasted | kApp, {"image/heif"}},
    {"font/woff", {"woff"}, kServed},
    {"font/woff2", {"woff2"}, kServed},
    {"font/ttf", {"ttf"}, kServed},
    {"font/otf", {"otf"}, kServed},
    {"video/mp4", {"mp4"}, kServed},
    {"video/webm", {"webm"}, kServed},
    {"audio/mpeg", {"mp3"}, kServed},
    {"audio/wav", {"wav"}, kServed},
    {"audio/ogg", {"ogg"}, kServed},
    {"application/pdf", {"pdf"}, kServed | kPasted},
    {"application/wasm", {"wasm"}, kServed},
    {"application/zip", {"zip"}, kServed | kPasted},
    {"application/postscript", {"eps"}, kPasted},
};

} // namespace

QString mimeTypeForExtension(QStringView extension, TRVMimeUse use) {
    for (const Row &row : kRows) {
        if (!(row.uses & unsigned(use))) continue;
        for (const char *name : row.extensions)
            if (extension == QLatin1String(name)) return QString::fromLatin1(row.type);
    }
    return {};
}

std::optional<QString> extensionForMimeType(const QString &type, TRVMimeUse use) {
    // Only the case is evened out: a type with parameters, such as "text/html; charset=utf-8",
    // matches no row.
    const QString name = type.toLower();
    for (const Row &row : kRows) {
        if (!(row.uses & unsigned(use))) continue;
        bool matches = name == QLatin1String(row.type);
        // Aliases count in this direction only: "image/jpg" gives "jpg", but "jpg" gives back
        // "image/jpeg".
        for (const char *alias : row.aliases) matches = matches || name == QLatin1String(alias);
        if (matches) return QString::fromLatin1(*row.extensions.begin());
    }
    return std::nullopt;
}
