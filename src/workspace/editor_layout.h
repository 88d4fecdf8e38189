#pragma once

#include <QString>

#include <optional>

// Code only, code beside preview, or preview only.
enum class TRVEditorLayout { code, split, preview };
// How code and preview are arranged in the split layout.
enum class TRVSplitOrientation { vertical, horizontal };

QString rawValue(TRVEditorLayout layout);
std::optional<TRVEditorLayout> editorLayoutFromRawValue(const QString &text);
QString rawValue(TRVSplitOrientation orientation);
std::optional<TRVSplitOrientation> splitOrientationFromRawValue(const QString &text);
