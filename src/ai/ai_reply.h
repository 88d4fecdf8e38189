#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the assistant is told about the project: its files (relative paths,
// sorted by code point), the texts of the small text files that fitted the
// budget, and how many more would have qualified.
struct ProjectContext {
    struct File {
        QString path;
        QString text;
        bool operator==(const File &) const = default;
    };
    QString name;
    QStringList files;
    QList<File> contents;
    qint64 omittedForBudget = 0;
    bool operator==(const ProjectContext &) const = default;
};

// The window as one turn sees it when it starts.
struct AITurnContext {
    // The selected tab's text and name; empty without a tab.
    QString htmlContext;
    QString fileName;
    std::optional<ProjectContext> project;
};

// One file the reply asks to write.
struct AIFileEdit {
    QString path;
    QString action = QStringLiteral("update");
    QString content;
    std::optional<QString> imageSVG;
    std::optional<qint64> width;
    std::optional<qint64> height;
    bool operator==(const AIFileEdit &) const = default;
};

// The reply object the model is asked for.
struct AIResponse {
    std::optional<QString> message;
    std::optional<QList<AIFileEdit>> files;
    std::optional<QString> question;
    bool operator==(const AIResponse &) const = default;
};

// What writing a reply's files gave.
struct AIFilesOutcome {
    enum class Kind { applied, failed, noProject };
    Kind kind = Kind::failed;
    // The summary of `applied`, the text of `failed`.
    QString text;
    std::optional<QString> warning;

    static AIFilesOutcome applied(QString summary, std::optional<QString> warning = std::nullopt) {
        return {Kind::applied, std::move(summary), std::move(warning)};
    }
    static AIFilesOutcome failed(QString text) { return {Kind::failed, std::move(text), std::nullopt}; }
    static AIFilesOutcome noProject() { return {Kind::noProject, {}, std::nullopt}; }
};
