// The XML well-formedness check over generated documents of 10 MB and 50 MB
// (nested elements with attributes, text, character references, comments and
// CDATA), side by side with xmllint --noout on the same file in the same run
// (a whole process: start, read, parse). Ours is the check itself (the text's
// UTF-8 bytes parsed); the stall is the longest the main thread goes without
// its timer while TRVValidationState::checkXML runs to its shown outcome (the
// tests' stall monitor; a long text is checked on a worker). Target: at most
// twice xmllint's time.
//
//   bench_validation [runs]     (default 3; the median is printed)
#include "search/validation_state.h"
#include "search/xml_check.h"
#include "support/stall_monitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

// A well-formed document of about `bytes` bytes.
QByteArray document(qsizetype bytes) {
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog xmlns=\"urn:example:catalog\">\n";
    int n = 0;
    while (text.size() < bytes) {
        const QByteArray i = QByteArray::number(n++);
        text += "  <item id=\"i" + i + "\" kind=\"tea\" price=\"" + QByteArray::number(n % 97) +
                ".50\">\n    <name>Green tea n\xC2\xB0" + i + " &amp; friends</name>\n"
                "    <!-- item " + i + " -->\n    <note><![CDATA[<b>steep</b> 3 min]]></note>\n"
                "    <origin country=\"JP\">Shizuoka &#8212; &#x65E5;&#x672C;</origin>\n  </item>\n";
    }
    return text + "</catalog>\n";
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString xmllint = QStandardPaths::findExecutable("xmllint");
    if (xmllint.isEmpty()) {
        std::fprintf(stderr, "xmllint is missing (Debian package libxml2-utils).\n");
        return 1;
    }
    QTemporaryDir dir;
    std::printf("XML well-formedness check, median of %d runs\n", runs);
    std::printf("%-8s %12s %14s %8s %18s\n", "size", "ours (ms)", "xmllint (ms)", "ratio", "main-thread stall");
    for (const int megabytes : {10, 50}) {
        const QByteArray bytes = document(qsizetype(megabytes) * 1000 * 1000);
        const QString path = dir.filePath(QStringLiteral("doc-%1.xml").arg(megabytes));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return 1;
        file.close();
        const QString text = QString::fromUtf8(bytes);

        std::vector<double> ours, peer, stall;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer clock;
            clock.start();
            const TRVValidationMessage message = xmlWellFormednessMessage(text);
            ours.push_back(msSince(clock));
            if (message.severity != TRVValidationSeverity::info) {
                std::fprintf(stderr, "The generated document was refused: %s\n", qPrintable(message.text));
                return 1;
            }

            TRVValidationState state;
            StallMonitor monitor;
            monitor.start();
            state.checkXML(text);
            while (state.messages().isEmpty())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            stall.push_back(monitor.stop());

            QProcess lint;
            clock.restart();
            lint.start(xmllint, {"--noout", "--nonet", path});
            lint.waitForFinished(-1);
            peer.push_back(msSince(clock));
            if (lint.exitCode() != 0) {
                std::fprintf(stderr, "xmllint refused the generated document.\n");
                return 1;
            }
        }
        const double o = median(ours), p = median(peer);
        std::printf("%3d MB   %12.1f %14.1f %7.2fx %15.1f ms\n", megabytes, o, p, o / p, median(stall));
    }
    return 0;
}
