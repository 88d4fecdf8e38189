#include "transfer/remote_file.h"

size_t qHash(const RemoteFile &file, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, file.name);
    seed = combine(seed, file.path);
    seed = combine(seed, file.isDirectory);
    seed = combine(seed, file.size);
    seed = combine(seed, file.modified ? file.modified->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min());
    return seed;
}
