/*
 * Starts xdg-open for a URL that QDesktopServices routes to the one installed object, without
 * waiting for it. A failed start, a crash or a non-zero exit code becomes a sentence for the
 * report callback; success is silent. Each process is a child of the object and deletes itself
 * once its outcome is known.
 */
#include "platform/hand_off.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace {

const char *const schemes[] = {"file", "http", "https"};
TRVHandOff *installed = nullptr;

// What the user knows the target by: a local path as a path, else the address.
QString targetName(const QUrl &target) {
    return target.isLocalFile() ? target.toLocalFile() : target.toDisplayString();
}

} // namespace

void TRVHandOff::install(FailureReport report) {
    // Drops an earlier object first, so at most one is installed and its report is replaced.
    uninstall();
    installed = new TRVHandOff(std::move(report));
    for (const char *scheme : schemes) QDesktopServices::setUrlHandler(QLatin1String(scheme), installed, "open");
}

void TRVHandOff::uninstall() {
    if (!installed) return;
    // The schemes are released before the object is deleted, so openUrl can't call into a dead
    // handler.
    for (const char *scheme : schemes) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    delete installed;
    installed = nullptr;
}

QString TRVHandOff::failureSentence(const QUrl &target, int exitCode, const QString &errorOutput) {
    const QString name = targetName(target);
    // xdg-open's exit codes: 2 the file doesn't exist, 3 no program found, 4 the program failed.
    switch (exitCode) {
    case 2: return QStringLiteral("Couldn't open %1: it doesn't exist.").arg(name);
    case 3: return QStringLiteral("Couldn't open %1: no application is set up to open it.").arg(name);
    case 4: return QStringLiteral("Couldn't open %1: the application that opens it failed.").arg(name);
    default: break;
    }
    // Keeps the last line of the output: trimming first stops a trailing newline from making that
    // line empty.
    const QString detail = errorOutput.trimmed().section(QLatin1Char('\n'), -1);
    if (detail.isEmpty()) return QStringLiteral("Couldn't open %1.").arg(name);
    return QStringLiteral("Couldn't open %1: %2").arg(name, detail);
}

void TRVHandOff::open(const QUrl &url) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        fail(QStringLiteral("Couldn't open %1: xdg-open, which hands it to an application, is not installed.")
                 .arg(targetName(url)));
        return;
    }
    auto *process = new QProcess(this);
    process->setProgram(opener);
    // Passed as a single argument with no shell between, so spaces in a path need no quoting.
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    QPointer<TRVHandOff> self(this);
    connect(process, &QProcess::finished, this, [self, process, url](int exitCode, QProcess::ExitStatus status) {
        process->deleteLater();
        if (!self || (status == QProcess::NormalExit && exitCode == 0)) return;
        // A crash has no meaningful exit code; -1 selects the general sentence with the error
        // output.
        self->fail(failureSentence(url, status == QProcess::NormalExit ? exitCode : -1,
                                   QString::fromLocal8Bit(process->readAllStandardError())));
    });
    connect(process, &QProcess::errorOccurred, this, [self, process, url](QProcess::ProcessError error) {
        // Other errors, such as a crash, are followed by finished(), and reporting them here would
        // report twice. A failed start never emits finished(), so the process is deleted here.
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        if (self) self->fail(failureSentence(url, -1, process->errorString()));
    });
    process->start();
}

void TRVHandOff::fail(const QString &sentence) {
    if (m_report) m_report(sentence);
}
