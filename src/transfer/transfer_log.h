#pragma once

#include <QObject>
#include <QStringList>

// The application's session log: one process-wide list of lines, oldest first,
// at most 2000. Lives on the main thread; other threads use log().
class TransferLog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ lines WRITE setLines NOTIFY linesChanged)
public:
    static constexpr int maxLines = 2000;
    // A longer line keeps its first maxLineLength characters and says how many were left out.
    static constexpr qsizetype maxLineLength = 1000;

    explicit TransferLog(QObject *parent = nullptr);

    // The process-wide log, made on first use (on the main thread).
    static TransferLog &shared();

    const QStringList &lines() const { return m_lines; }
    // Replaces the lines as a whole (for example to empty them); an equal list notifies nobody.
    void setLines(const QStringList &lines);

    // Trims white space and line breaks at both ends; ignores an empty result;
    // shortens a line longer than maxLineLength; appends and keeps the last
    // 2000 lines. Main thread only.
    void append(const QString &line);

    // From any thread: appends the line to the shared log on the main thread,
    // without waiting.
    static void log(const QString &line);

signals:
    void linesChanged();

private:
    QStringList m_lines;
};
