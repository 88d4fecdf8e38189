#pragma once

#include "platform/natural_order.h"
#include "transfer/remote_file.h"

#include <QSet>
#include <QString>

#include <array>
#include <optional>
#include <vector>

// Which files the local tree shows; each case's text value is its name.
enum class TRVLocalFileFilter { all, html, css, javascript, php, images, other };
// The order of the local tree.
enum class TRVLocalFileSort { name, dateModified, size, kind };

QString rawValue(TRVLocalFileFilter filter);
// The case whose text equals the argument exactly.
std::optional<TRVLocalFileFilter> localFileFilterFromRawValue(const QString &text);
QString rawValue(TRVLocalFileSort sort);
std::optional<TRVLocalFileSort> localFileSortFromRawValue(const QString &text);

// Every case, in the order of the Filter and Sort menus.
const std::array<TRVLocalFileFilter, 7> &allLocalFileFilters();
const std::array<TRVLocalFileSort, 4> &allLocalFileSorts();
// The menu titles: "All Files", "HTML", …; "Name", "Date Modified", ….
QString menuTitle(TRVLocalFileFilter filter);
QString menuTitle(TRVLocalFileSort sort);

// The lower-case extensions a file of the filter has (empty for all and other).
// Built once, thread-safely.
const QSet<QString> &extensions(TRVLocalFileFilter filter);
// True when the tree shows the entry under the filter: folders always; files
// by the lower-cased extension of their name (other: in none of the five sets).
bool passes(TRVLocalFileFilter filter, const RemoteFile &entry);

// True when a goes before b under the sort key: folders first; then by name
// (natural order), newest first (undated last), largest first, or by
// lower-cased extension (none first); ties fall back to the name.
bool areInIncreasingOrder(TRVLocalFileSort sort, const RemoteFile &a, const RemoteFile &b);
// What filtering and ordering a listing needs of each entry, made once per
// listing and reused for every filter and sort: its lower-cased extension
// and, once the kind sort needs them, the collation keys of the extensions.
struct TRVLocalSortKeys {
    std::vector<QString> extensions;
    std::vector<std::optional<NaturalOrder::Key>> kinds; // empty until made
};
TRVLocalSortKeys localSortKeys(const RemoteFileList &entries);
// Makes the kinds' keys if they are not made yet.
void makeKindKeys(TRVLocalSortKeys &keys);
// The positions of the entries the filter passes, in the comparator's order
// of the sort key (for kind, once makeKindKeys has run). The entries must be
// in listing order (folders first, then by name), as both trees store them:
// ties fall back to that order.
std::vector<qsizetype> filteredOrder(TRVLocalFileFilter filter, TRVLocalFileSort sort, const RemoteFileList &entries,
                                     const TRVLocalSortKeys &keys);
