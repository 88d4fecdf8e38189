#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Hands files, folders and web addresses to the desktop (xdg-open) and says
// when nothing could open them: installed as the handler of the file, http
// and https schemes, every QDesktopServices::openUrl of the process comes
// here. A handler installed later for a scheme (a test's) takes that scheme over.
class TRVHandOff : public QObject {
    Q_OBJECT
public:
    // Called with a whole sentence naming the target when a hand-off failed.
    using FailureReport = std::function<void(const QString &sentence)>;

    static void install(FailureReport report);
    static void uninstall();

    // The sentence for a target xdg-open couldn't open, from its exit code
    // and what it wrote to standard error.
    static QString failureSentence(const QUrl &target, int exitCode, const QString &errorOutput);

public slots:
    void open(const QUrl &url);

private:
    explicit TRVHandOff(FailureReport report) : m_report(std::move(report)) {}
    void fail(const QString &sentence);

    FailureReport m_report;
};
