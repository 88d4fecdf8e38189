// Saves a hard-linked file over and over as the user's save does (written in
// place, through every link), with whole versions of 4 MiB that each tell
// their number in their first line, and prints each number once its save has
// landed. The kill test stops it at random moments.
#include "workspace/local_text_files.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

namespace {

QByteArray version(int n) {
    const QByteArray line = "<p>version " + QByteArray::number(n) + " of the page</p>\n";
    QByteArray bytes;
    bytes.reserve(4 * 1024 * 1024 + line.size());
    while (bytes.size() < 4 * 1024 * 1024) bytes += line;
    return bytes;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: save-in-place-loop <file> <first version>\n");
        return 64;
    }
    const QUrl file = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]));
    for (int n = QByteArray(argv[2]).toInt();; ++n) {
        QString reason;
        if (!writeLocalBytes(file, version(n), &reason, TRVHardLinks::writeThrough)) {
            std::fprintf(stderr, "not saved: %s\n", qPrintable(reason));
            return 2;
        }
        std::printf("%d\n", n);
        std::fflush(stdout);
    }
}
