#pragma once

#include <QColor>
#include <QString>

#include <optional>

// A file's symbol and tint, chosen by its extension; the trees, the tabs and
// the search results show the same one.
struct TRVFileIcon {
    QString symbol;
    QColor tint;
    bool operator==(const TRVFileIcon &) const = default;
};

// The icon of a lower-cased extension ("" for none); the first matching row
// of the table wins, and anything unknown gets "doc.text.fill". Any thread.
TRVFileIcon fileIcon(const QString &extension);

// Whether a file may open in the editor, judged by name and size alone.
enum class TRVEditorEligibility { editable, notText, tooLarge };
// The editor's size limit in bytes (4 MiB; exactly that is still editable).
inline constexpr qint64 kEditorSizeLimit = 4 * 1024 * 1024;
// notText for an extension that never opens as text (before the size test),
// tooLarge above the limit, else editable.
TRVEditorEligibility editorEligibility(const QString &name, qint64 size);
// Why the editor refuses a file; none when it doesn't.
std::optional<QString> editorRefusalMessage(TRVEditorEligibility eligibility);
