/*
 * Filters and sorts the entries of the local file tree, and converts the filter and sort choices
 * to and from stored text and menu titles. There are two routes to the same rules: passes and
 * areInIncreasingOrder judge entries directly, while filteredOrder works on a whole listing with
 * keys prepared beforehand. For that route, call localSortKeys first, then makeKindKeys if sorting
 * by kind, then filteredOrder with the same, unchanged entries. Folders pass every filter.
 */
#include "tree/local_file_filter.h"

#include "platform/natural_order.h"
#include "tree/tree_paths.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <limits>
#include <vector>

namespace {
// These arrays are also what the text lookups search, so a new enumerator must be added here, with
// the array size, or its stored text won't be recognised.
constexpr std::array<TRVLocalFileFilter, 7> kFilters = {
    TRVLocalFileFilter::all, TRVLocalFileFilter::html,   TRVLocalFileFilter::css,  TRVLocalFileFilter::javascript,
    TRVLocalFileFilter::php, TRVLocalFileFilter::images, TRVLocalFileFilter::other};
constexpr std::array<TRVLocalFileSort, 4> kSorts = {TRVLocalFileSort::name, TRVLocalFileSort::dateModified,
                                                     TRVLocalFileSort::size, TRVLocalFileSort::kind};

// Lower-case and without the dot; callers lower-case an extension before looking it up.
struct ExtensionSets {
    QSet<QString> html{"html", "htm", "xhtml"};
    QSet<QString> css{"css", "scss", "sass", "less"};
    QSet<QString> javascript{"js", "mjs", "cjs", "jsx", "ts", "tsx"};
    QSet<QString> php{"php", "phtml"};
    QSet<QString> images{"png", "jpg", "jpeg", "gif", "webp", "avif", "ico", "bmp", "tiff", "heic", "svg", "psd"};
    QSet<QString> none;
};

const ExtensionSets &extensionSets() {
    static const ExtensionSets sets;
    return sets;
}

// An invalid date counts as no date. The smallest rank puts such entries last, since newer dates
// come first.
qint64 localTreeDateRank(const RemoteFile &f) {
    // Undated entries sort as the distant past.
    return f.modified && f.modified->isValid() ? f.modified->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

} // namespace

QString rawValue(TRVLocalFileFilter filter) {
    switch (filter) {
    case TRVLocalFileFilter::all: return QStringLiteral("all");
    case TRVLocalFileFilter::html: return QStringLiteral("html");
    case TRVLocalFileFilter::css: return QStringLiteral("css");
    case TRVLocalFileFilter::javascript: return QStringLiteral("javascript");
    case TRVLocalFileFilter::php: return QStringLiteral("php");
    case TRVLocalFileFilter::images: return QStringLiteral("images");
    case TRVLocalFileFilter::other: return QStringLiteral("other");
    }
    return {};
}

// Searches by rawValue, so the spellings live in one place. The match is exact: "css" is found,
// "CSS" gives none.
std::optional<TRVLocalFileFilter> localFileFilterFromRawValue(const QString &text) {
    for (auto f : kFilters)
        if (rawValue(f) == text) return f;
    return std::nullopt;
}

QString rawValue(TRVLocalFileSort sort) {
    switch (sort) {
    case TRVLocalFileSort::name: return QStringLiteral("name");
    case TRVLocalFileSort::dateModified: return QStringLiteral("dateModified");
    case TRVLocalFileSort::size: return QStringLiteral("size");
    case TRVLocalFileSort::kind: return QStringLiteral("kind");
    }
    return {};
}

std::optional<TRVLocalFileSort> localFileSortFromRawValue(const QString &text) {
    for (auto s : kSorts)
        if (rawValue(s) == text) return s;
    return std::nullopt;
}

const std::array<TRVLocalFileFilter, 7> &allLocalFileFilters() { return kFilters; }
const std::array<TRVLocalFileSort, 4> &allLocalFileSorts() { return kSorts; }

QString menuTitle(TRVLocalFileFilter filter) {
    switch (filter) {
    case TRVLocalFileFilter::all: return QStringLiteral("All Files");
    case TRVLocalFileFilter::html: return QStringLiteral("HTML");
    case TRVLocalFileFilter::css: return QStringLiteral("CSS");
    case TRVLocalFileFilter::javascript: return QStringLiteral("JavaScript");
    case TRVLocalFileFilter::php: return QStringLiteral("PHP");
    case TRVLocalFileFilter::images: return QStringLiteral("Images");
    case TRVLocalFileFilter::other: return QStringLiteral("Other");
    }
    return {};
}

QString menuTitle(TRVLocalFileSort sort) {
    switch (sort) {
    case TRVLocalFileSort::name: return QStringLiteral("Name");
    case TRVLocalFileSort::dateModified: return QStringLiteral("Date Modified");
    case TRVLocalFileSort::size: return QStringLiteral("Size");
    case TRVLocalFileSort::kind: return QStringLiteral("Kind");
    }
    return {};
}

// all and other share the empty set, as neither is defined by a list of extensions. The reference
// points into a static object and stays valid.
const QSet<QString> &extensions(TRVLocalFileFilter filter) {
    const ExtensionSets &sets = extensionSets();
    switch (filter) {
    case TRVLocalFileFilter::html: return sets.html;
    case TRVLocalFileFilter::css: return sets.css;
    case TRVLocalFileFilter::javascript: return sets.javascript;
    case TRVLocalFileFilter::php: return sets.php;
    case TRVLocalFileFilter::images: return sets.images;
    case TRVLocalFileFilter::all:
    case TRVLocalFileFilter::other: break;
    }
    return sets.none;
}

bool passes(TRVLocalFileFilter filter, const RemoteFile &entry) {
    if (filter == TRVLocalFileFilter::all || entry.isDirectory) return true;
    const QString ext = pathExtension(entry.name).toLower();
    if (filter != TRVLocalFileFilter::other) return extensions(filter).contains(ext);
    // other means claimed by no listed set. "notes.txt" and "README" pass; "logo.svg" doesn't, as
    // images holds "svg". The empty sets of all and other never exclude anything.
    for (auto f : allLocalFileFilters())
        if (extensions(f).contains(ext)) return false;
    return true;
}

// A strict ordering: folders come first, then the chosen key, with ties settled by natural name
// order. Dates run newest first and sizes largest first. By kind, "Makefile" precedes "a.css",
// which precedes "b.js", because an entry without an extension comes before those with one.
bool areInIncreasingOrder(TRVLocalFileSort sort, const RemoteFile &a, const RemoteFile &b) {
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    const auto byName = [&] { return NaturalOrder::compare(a.name, b.name) < 0; };
    switch (sort) {
    case TRVLocalFileSort::name: return byName();
    case TRVLocalFileSort::dateModified: {
        const qint64 da = localTreeDateRank(a), db = localTreeDateRank(b);
        return da == db ? byName() : da > db;
    }
    case TRVLocalFileSort::size: return a.size == b.size ? byName() : a.size > b.size;
    case TRVLocalFileSort::kind: {
        const QString ka = pathExtension(a.name).toLower(), kb = pathExtension(b.name).toLower();
        if (ka == kb) return byName();
        if (ka.isEmpty() || kb.isEmpty()) return ka.isEmpty();
        return NaturalOrder::compare(ka, kb) < 0;
    }
    }
    return false;
}

// Holds one lower-cased extension per entry, at the entry's own index, so the order of the listing
// must not change while the keys are in use.
TRVLocalSortKeys localSortKeys(const RemoteFileList &entries) {
    TRVLocalSortKeys keys;
    keys.extensions.reserve(entries.size());
    for (const RemoteFile &f : entries) keys.extensions.push_back(pathExtension(f.name).toLower());
    return keys;
}

void makeKindKeys(TRVLocalSortKeys &keys) {
    // Repeated calls cost nothing once the kinds are made. Only the counts are compared, so a set
    // of keys belongs to one listing.
    if (keys.kinds.size() == keys.extensions.size()) return;
    keys.kinds.clear();
    keys.kinds.reserve(keys.extensions.size());
    // Extensions repeat: one key per distinct extension.
    QHash<QString, NaturalOrder::Key> kindKeys;
    for (const QString &ext : keys.extensions) {
        if (ext.isEmpty()) {
            // The empty slot keeps kinds aligned with extensions, and filteredOrder reads it as
            // "no extension".
            keys.kinds.emplace_back(std::nullopt);
            continue;
        }
        auto it = kindKeys.constFind(ext);
        if (it == kindKeys.cend()) it = kindKeys.insert(ext, NaturalOrder::key(ext));
        keys.kinds.emplace_back(*it);
    }
}

namespace {
// The same rule as passes, with the extension already worked out so that it isn't derived again
// for each filtering.
bool passesExtension(TRVLocalFileFilter filter, const RemoteFile &entry, const QString &ext) {
    if (filter == TRVLocalFileFilter::all || entry.isDirectory) return true;
    if (filter != TRVLocalFileFilter::other) return extensions(filter).contains(ext);
    for (auto f : kFilters)
        if (extensions(f).contains(ext)) return false;
    return true;
}
} // namespace

// Returns indexes into entries rather than copies. The entries must already be in name order, and
// keys.extensions must have an item for each of them.
std::vector<qsizetype> filteredOrder(TRVLocalFileFilter filter, TRVLocalFileSort sort, const RemoteFileList &entries,
                                     const TRVLocalSortKeys &keys) {
    std::vector<qsizetype> order;
    order.reserve(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (passesExtension(filter, entries[i], keys.extensions[i])) order.push_back(i);
    // Listing order is the name order: nothing to sort for it, and the
    // tie-break of every other key.
    if (sort == TRVLocalFileSort::name) return order;
    // Stability matters: entries that compare equal keep their listing order, so names needn't be
    // compared here. Two files of 10 bytes stay as listed, after one of 20.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype x, qsizetype y) {
        const RemoteFile &a = entries[x], &b = entries[y];
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        switch (sort) {
        case TRVLocalFileSort::name: break;
        case TRVLocalFileSort::dateModified: {
            const qint64 da = localTreeDateRank(a), db = localTreeDateRank(b);
            if (da != db) return da > db;
            break;
        }
        case TRVLocalFileSort::size:
            if (a.size != b.size) return a.size > b.size;
            break;
        case TRVLocalFileSort::kind: {
            // Indexed by position in entries, so makeKindKeys must have run before a sort by kind.
            const auto &ka = keys.kinds[x], &kb = keys.kinds[y];
            // When just one of the two has an extension, the one without comes first, as in
            // areInIncreasingOrder.
            if (ka.has_value() != kb.has_value()) return !ka.has_value();
            if (ka && ka->name != kb->name) return NaturalOrder::compare(*ka, *kb) < 0;
            break;
        }
        }
        return false; // stable: listing (name) order
    });
    return order;
}

