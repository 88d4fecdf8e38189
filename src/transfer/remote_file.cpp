#include "transfer/remote_file.h"

#include "platform/natural_order.h"

#include <algorithm>
#include <vector>

size_t qHash(const RemoteFile &file, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, file.name);
    seed = combine(seed, file.path);
    seed = combine(seed, file.isDirectory);
    seed = combine(seed, file.size);
    seed = combine(seed, file.modified ? file.modified->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
    return seed;
}

void sortFoldersFirstByName(RemoteFileList &files) {
    if (files.size() < 2) return;
    const RemoteFileList &entries = files;
    std::vector<NaturalOrder::Key> keys;
    keys.reserve(files.size());
    for (const RemoteFile &f : entries) keys.push_back(NaturalOrder::key(f.name));
    std::vector<qsizetype> order(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (entries[a].isDirectory != entries[b].isDirectory) return entries[a].isDirectory;
        return NaturalOrder::compare(keys[a], keys[b]) < 0;
    });
    RemoteFileList sorted;
    sorted.reserve(files.size());
    for (qsizetype i : order) sorted.append(entries[i]);
    files = std::move(sorted);
}
