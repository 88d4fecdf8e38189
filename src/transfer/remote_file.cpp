/*
 * Hashes file entries and keeps listings in one order, folders first and then natural name order.
 * The full sort and the single insertion use the same comparison, so a listing sorted once stays
 * sorted as entries are added.
 */
#include "transfer/remote_file.h"

#include "platform/natural_order.h"

#include <algorithm>
#include <vector>

// Equality also compares nameIsExact and isLink. Leaving them out is allowed: equal entries still
// hash alike, and entries differing just there merely collide.
size_t qHash(const RemoteFile &file, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, file.name);
    seed = combine(seed, file.path);
    seed = combine(seed, file.isDirectory);
    seed = combine(seed, file.size);
    // The minimum stands for "no date", so it differs from a date at the epoch, which is 0.
    seed = combine(seed, file.modified ? file.modified->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
    return seed;
}

void sortFoldersFirstByName(RemoteFileList &files) {
    if (files.size() < 2) return;
    // Reading through a const reference keeps QList from detaching its shared data.
    const RemoteFileList &entries = files;
    std::vector<NaturalOrder::Key> keys;
    keys.reserve(files.size());
    for (const RemoteFile &f : entries) keys.push_back(NaturalOrder::key(f.name));
    std::vector<qsizetype> order(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) order[i] = i;
    // Only indices move, so keys[i] still belongs to entries[i]. File b, folder z, file a gives
    // the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (entries[a].isDirectory != entries[b].isDirectory) return entries[a].isDirectory;
        return NaturalOrder::compare(keys[a], keys[b]) < 0;
    });
    RemoteFileList sorted;
    sorted.reserve(files.size());
    for (qsizetype i : order) sorted.append(entries[i]);
    files = std::move(sorted);
}

// The list must already be in this order, since the binary search relies on it.
void insertFoldersFirstByName(RemoteFileList &files, RemoteFile file) {
    const auto same = std::find_if(files.cbegin(), files.cend(), [&](const RemoteFile &f) { return f.path == file.path; });
    if (same != files.cend()) files.removeAt(same - files.cbegin());
    const NaturalOrder::Key key = NaturalOrder::key(file.name);
    // After every entry that sorts before or with it, as the stable sort would.
    const auto at = std::upper_bound(files.cbegin(), files.cend(), file, [&](const RemoteFile &value, const RemoteFile &f) {
        if (value.isDirectory != f.isDirectory) return value.isDirectory;
        return NaturalOrder::compare(key, NaturalOrder::key(f.name)) < 0;
    });
    files.insert(at - files.cbegin(), std::move(file));
}
