/*
 * Turns the bottom tab into its text and back, and builds the layout model, whose constructor
 * binds each stored setting to its preference key, default and change signal.
 */
#include "workspace/window_layout.h"

QString rawValue(BottomTab tab) { return tab == BottomTab::chat ? QStringLiteral("AI Chat") : QStringLiteral("Log"); }

// The match is exact and case-sensitive, so "ai chat" gives none, as does an empty text.
std::optional<BottomTab> bottomTabFromRawValue(const QString &text) {
    if (text == QLatin1String("AI Chat")) return BottomTab::chat;
    if (text == QLatin1String("Log")) return BottomTab::log;
    return std::nullopt;
}

// Only these four values are stored; the tab and the panel's two flags start from the header's
// defaults in each new model.
WindowLayout::WindowLayout(QObject *parent)
    : QObject(parent),
      m_editorLayout(persistedRawValue(QStringLiteral("TRVEditorLayout"), TRVEditorLayout::split,
                                       &editorLayoutFromRawValue, [this] { emit editorLayoutChanged(); })),
      m_splitOrientation(persistedRawValue(QStringLiteral("TRVSplitOrientation"), TRVSplitOrientation::vertical,
                                           &splitOrientationFromRawValue, [this] { emit splitOrientationChanged(); })),
      m_previewOnTop(persistedBool(QStringLiteral("TRVPreviewOnTop"), false, [this] { emit previewOnTopChanged(); })),
      m_bottomPanelHeight(persistedDouble(QStringLiteral("TRVBottomPanelHeight"), defaultBottomPanelHeight,
                                          [this] { emit bottomPanelHeightChanged(); })) {}
