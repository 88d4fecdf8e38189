#pragma once

// What the window benchmarks share: percentiles of timings, running the event
// loop until the window is idle or a coroutine has ended, and files to type into.

#include "bench_await.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <vector>

namespace {

struct Stats {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Stats statsOf(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[size_t(q * double(samples.size() - 1))]; };
    return {at(0.50), at(0.99), samples.back()};
}

void runUntilIdle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

template <typename T>
void await(QCoro::Task<T> task) {
    awaitTask(std::move(task));
}

[[maybe_unused]] QByteArray readResource(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

[[maybe_unused]] void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

} // namespace
