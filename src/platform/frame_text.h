#pragma once

#include <QRect>
#include <QString>

#include <optional>

// A window frame kept in the preferences as "x,y,w,h" (global coordinates,
// origin at the top left).
QString windowFrameText(const QRect &frame);
// The frame of such a text; none unless it holds four integers with a
// positive width and height.
std::optional<QRect> parseWindowFrameText(const QString &text);
