/*
 * Turns the editor layout and the split direction into texts and back. Reading compares exactly,
 * capitals included, and a text that matches no value gives none, so the caller decides what to
 * fall back on.
 */
#include "workspace/editor_layout.h"

QString rawValue(TRVEditorLayout layout) {
    switch (layout) {
    case TRVEditorLayout::code: return QStringLiteral("code");
    case TRVEditorLayout::split: return QStringLiteral("split");
    case TRVEditorLayout::preview: return QStringLiteral("preview");
    }
    return {};
}

std::optional<TRVEditorLayout> editorLayoutFromRawValue(const QString &text) {
    // Compares against rawValue, so both directions share one spelling; a new layout must join
    // this list to be readable.
    for (auto l : {TRVEditorLayout::code, TRVEditorLayout::split, TRVEditorLayout::preview})
        if (rawValue(l) == text) return l;
    return std::nullopt;
}

QString rawValue(TRVSplitOrientation orientation) {
    return orientation == TRVSplitOrientation::horizontal ? QStringLiteral("horizontal") : QStringLiteral("vertical");
}

std::optional<TRVSplitOrientation> splitOrientationFromRawValue(const QString &text) {
    if (text == QLatin1String("vertical")) return TRVSplitOrientation::vertical;
    if (text == QLatin1String("horizontal")) return TRVSplitOrientation::horizontal;
    return std::nullopt;
}
