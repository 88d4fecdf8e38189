#pragma once

#include "palettes/element_library.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Where the Insert Element sheet puts its element.
enum class TRVInsertPosition { atCursor, wrapSelection };

namespace TRVElementMarkup {

// "atCursor" / "wrapSelection".
QString rawValue(TRVInsertPosition position);
// "At insertion point" / "Wrap around selection".
QString label(TRVInsertPosition position);
const QList<TRVInsertPosition> &allPositions();

// "&", "<", ">" and the double quote as entities, in that order.
QString escapeHTML(const QString &text);
// `class="…" id="…"` from the trimmed, escaped texts; a blank text is left out.
QString buildAttributes(const QString &className, const QString &idName);
// The open and close tags of the element's tag with the attribute text.
std::pair<QString, QString> wrapTags(const QString &tag, const QString &attributes);
// The snippet with " " + attributes after the first "<" + tag in it; the
// snippet unchanged when the attributes are empty or the tag is not found.
QString snippetWithAttributes(const TRVElement &element, const QString &attributes);
// The wrap path is taken only for a wrap, with text selected at opening, of an element with a closing tag.
bool wrapsSelection(TRVInsertPosition position, bool hadSelection, const TRVElement &element);
// The hint under the picker; none when nothing needs saying.
std::optional<QString> positionHint(TRVInsertPosition position, bool hadSelection, const TRVElement &element);

} // namespace TRVElementMarkup

enum class TRVTableWidthUnit { pixels, percent };
enum class TRVTableHeader { none, left, top, both };

// What the Insert Table sheet builds.
struct TRVTableOptions {
    int rows = 3;
    int columns = 3;
    int width = 200;
    TRVTableWidthUnit widthUnit = TRVTableWidthUnit::pixels;
    int border = 1;
    std::optional<qint64> cellPadding;
    std::optional<qint64> cellSpacing;
    TRVTableHeader header = TRVTableHeader::none;
    QString caption;
    QString summary;

    static QString rawValue(TRVTableWidthUnit unit); // "pixels" / "percent"
    static QString rawValue(TRVTableHeader header);  // "None", "Left", "Top", "Both"
    static bool hasHeaderRow(TRVTableHeader header);

    // The body rows: one fewer than `rows` under a header row, never below 0.
    int bodyRowCount() const;
    QString cellStyle() const;
    QString tableStyle() const;
    // The markup: tab-indented lines joined with line feeds, no final line feed.
    QString html() const;

    // ` style="…"`, or empty for an empty css text.
    static QString styleAttribute(const QString &css);
    // A non-negative whole number between blanks (not line breaks); none otherwise.
    static std::optional<qint64> parseLength(const QString &text);
};
