// Enqueues reports of 1 KiB to 30 MB into the outbox folder given, one after
// another, and prints each report's id once its entry is on disk. The kill
// test stops it at random moments after it prints "ready".
#include "feedback/feedback_queue.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <cstdio>

namespace {

QCoro::Task<> enqueueForever(TRVFeedbackQueue &queue, quint32 seed) {
    QRandomGenerator random(seed);
    // Text to cut reports from: ASCII, accents, a CJK run, an emoji.
    QString block;
    const QString pieces[] = {QStringLiteral("feedback "), QStringLiteral("Grüße – "), QStringLiteral("日本語 "),
                              QStringLiteral("🙂 "), QStringLiteral("\"quoted\\\" "), QStringLiteral("\n\t")};
    while (block.size() < 65536) block += pieces[random.bounded(int(std::size(pieces)))];
    std::printf("ready\n");
    std::fflush(stdout);
    for (quint32 n = 0;; ++n) {
        const double exponent = std::log(1024.0) + random.generateDouble() * (std::log(30.0 * 1024 * 1024) - std::log(1024.0));
        // About 1.35 UTF-8 bytes a character of the text.
        const qsizetype size = qsizetype(std::exp(exponent) / 1.35);
        QString message;
        message.reserve(size);
        while (message.size() < size) {
            const int start = random.bounded(int(block.size()) / 2);
            message += QStringView(block).mid(start, std::min<qsizetype>(size - message.size(), block.size() - start));
        }
        const double id = double(seed) * 100000.0 + n + 0.25;
        const QJsonObject payload{{QStringLiteral("rid"), id}, {QStringLiteral("message"), message}};
        const bool stored = co_await queue.enqueueAwaited(payload, id);
        if (!stored) {
            std::fprintf(stderr, "not stored\n");
            QCoreApplication::exit(2);
            co_return;
        }
        std::printf("%.17g\n", id);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: feedback-enqueue-loop <outbox folder> <seed>\n");
        return 64;
    }
    TRVFeedbackQueue queue(QString::fromLocal8Bit(argv[1]));
    queue.setEndpointReader([] { return QStringLiteral("https://feedback.invalid"); });
    const quint32 seed = QByteArray(argv[2]).toUInt();
    QTimer::singleShot(0, [&] { enqueueForever(queue, seed); });
    return app.exec();
}
