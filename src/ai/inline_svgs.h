#pragma once

#include "editor/html_outline.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The markup side of moving inline <svg> elements of an HTML document into
// files of their own. Pure; safe on any thread.

// Appends every span whose tag is "svg" and descends into the children of
// every other span, depth first, in document order: an svg inside another
// stays part of the outer one.
void collectSVGSpans(const QList<TRVHTMLOutline::TRVElementSpan> &spans,
                     QList<TRVHTMLOutline::TRVElementSpan> &result);
// The start tag of an element's text: up to and including the first ">" that
// isn't inside a quoted run; the whole text when there is none.
QString svgAttributeScan(const QString &svg);
// The value of the attribute in the start tag (double-, single- or
// unquoted, the name matched without case); none when absent or empty.
std::optional<QString> svgAttributeValue(const QString &name, const QString &startTag);
// The id, class, width and height of the SVG's start tag, in that order,
// those that are absent or empty left out.
QList<std::pair<QString, QString>> svgImgAttributes(const QString &svg);
// The value made usable as a file name: ASCII letters, digits, "_" and "-"
// kept, each run of other characters one "-", "-" trimmed from the ends;
// none when nothing is left.
std::optional<QString> sanitizeAttributeValue(const std::optional<QString> &value);
// The text split at blanks, tabs and line feeds, empty pieces dropped.
QStringList splitOnBlanks(const QString &text);
// The element's text as an SVG file of its own: a browser shows a file as
// SVG only in the SVG namespace, which an inline <svg> takes from the page,
// so the root start tag gets xmlns when it has none, and xmlns:xlink when an
// xlink: attribute is used and the root doesn't declare it. Nothing else changes.
QString standaloneSVGFile(const QString &svg);
// The <img> element that takes the SVG's place: its src, the copied
// attributes (double quotes written as &quot;) and an empty alt.
QString svgImgElement(const QString &source, const QList<std::pair<QString, QString>> &attributes);
