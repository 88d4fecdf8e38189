#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One file of an assistant's reply to write into the project: its path
// relative to the project folder, its text, and for a picture (.png, .jpg,
// .jpeg, .webp) the SVG it is drawn from (`imageSVG`, else `content`) with
// an optional size in pixels.
struct AIFileWrite {
    QString path;
    QString content;
    std::optional<QString> imageSVG;
    std::optional<qint64> width;
    std::optional<qint64> height;
};

// What writing a reply's files came to: applied (a summary and an optional
// warning), failed (a message), or no project to write into.
struct AIFileWriteOutcome {
    enum class Kind { applied, failed, noProject };
    Kind kind = Kind::failed;
    QString summary;
    std::optional<QString> warning;
    QString message;

    static AIFileWriteOutcome applied(QString summary, std::optional<QString> warning);
    static AIFileWriteOutcome failed(QString message);
    static AIFileWriteOutcome noProject();
};

// Names for a sentence: "", "a", "a and b", "a, b and c".
QString joinedAsList(const QStringList &names);
// Whether the path names a picture the assistant draws: .png, .jpg, .jpeg or
// .webp, in any case.
bool isAIImagePath(const QString &path);
