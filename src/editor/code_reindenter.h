#pragma once

#include <QString>

#include <optional>

// Recomputes the leading indentation of every line from the document's
// structure: markup by the nesting of its tags, brace languages by the nesting
// of "{" and "}". Everything after a line's indentation, the line breaks (LF,
// CR LF) and a final line feed are kept. Lines are read as user-perceived
// characters: a "<", quote or brace that carries a combining mark is text. Pure
// functions, safe on any thread.
class TRVCodeReindenter {
public:
    TRVCodeReindenter() = delete;

    enum class Family { markup, brace, none };

    // The family of a file from its path extension.
    static Family family(const QString &path);

    static QString reindentMarkup(const QString &text, const QString &unit);
    // `path` (a path or file name) chooses the comment and string syntax.
    static QString reindentCode(const QString &text, const QString &path, const QString &unit);

private:
    // What one markup line opens and closes.
    struct MarkupLine {
        int open = 0;
        int close = 0;
        int leadingClose = 0;
        bool opensComment = false;
        std::optional<QString> opensRaw;
        std::optional<QString> opensEmbed;
    };
    static MarkupLine analyseMarkupLine(QStringView line);
};
