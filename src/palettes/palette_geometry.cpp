#include "palettes/palette_geometry.h"

#include "platform/frame_text.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace TRVPaletteGeometry {

namespace {

constexpr qreal edgeGap = 12;      // placed palettes from the edges and from each other
constexpr qreal dragOverhang = 16; // how far a dragged palette may hang over an edge
constexpr qreal screenInset = 8;   // kept palettes from the edges
constexpr qreal overlapStep = 26;
constexpr int overlapSteps = 12;
constexpr qreal overlapTolerance = 30;

// Whether a move is worth making: 1 px or more either way.
bool moves(const QPointF &from, const QPointF &to) {
    return std::abs(from.x() - to.x()) >= 1 || std::abs(from.y() - to.y()) >= 1;
}

} // namespace

const QStringList &paletteNames() {
    static const QStringList names{
        QStringLiteral("Feedback"),  QStringLiteral("Links"), QStringLiteral("DOM"),      QStringLiteral("Snippets"),
        QStringLiteral("Elements"),  QStringLiteral("CSS"),   QStringLiteral("Inspector"), QStringLiteral("Chat"),
        QStringLiteral("Transfer"),  QStringLiteral("Log")};
    return names;
}

bool isResizable(const QString &name) { return name != QLatin1String("Feedback") && paletteNames().contains(name); }

QString displayName(const QString &name) { return name == QLatin1String("Links") ? QStringLiteral("Projects") : name; }

TRVPaletteSide defaultSide(const QString &name) {
    return name == QLatin1String("Feedback") || name == QLatin1String("DOM") || name == QLatin1String("Snippets")
               ? TRVPaletteSide::left
               : TRVPaletteSide::right;
}

QString frameKey(const QString &name) { return QStringLiteral("TRVPalette.") + name; }
QString visibleKey(const QString &name) { return QStringLiteral("TRVPaletteVisible.") + name; }

QString frameText(const QRectF &frame) { return windowFrameText(frame.toRect()); }

std::optional<QRectF> parseFrame(const QString &text) {
    const std::optional<QRect> frame = parseWindowFrameText(text);
    if (!frame || frame->width() <= 10 || frame->height() <= 10) return std::nullopt;
    return QRectF(*frame);
}

std::optional<QRectF> bestVisibleFrame(const QRectF &rect, const QList<QRectF> &screens,
                                       const std::optional<QRectF> &fallback) {
    qreal bestArea = 0;
    std::optional<QRectF> best;
    for (const QRectF &screen : screens) {
        const QRectF part = screen.intersected(rect);
        if (part.isNull() || part.width() <= 0 || part.height() <= 0) continue;
        const qreal area = part.width() * part.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best ? best : fallback;
}

QPointF clampOrigin(const QRectF &frame, const QRectF &area) {
    const qreal xLow = area.x(), xHigh = area.x() + area.width() - frame.width();
    const qreal yLow = area.y(), yHigh = area.y() + area.height() - frame.height();
    const qreal x = xLow > xHigh ? xLow : std::min(std::max(frame.x(), xLow), xHigh);
    const qreal y = yLow > yHigh ? yLow : std::min(std::max(frame.y(), yLow), yHigh);
    return {x, y};
}

std::optional<QPointF> clampAfterDrag(const QRectF &frame, const QList<QRectF> &screens,
                                      const std::optional<QRectF> &mainScreen) {
    const std::optional<QRectF> area = bestVisibleFrame(frame, screens, mainScreen);
    if (!area) return std::nullopt;
    const qreal xLow = area->x() - dragOverhang;
    const qreal xHigh = area->x() + area->width() - frame.width() + dragOverhang;
    const qreal yLow = area->y();
    const qreal yHigh = area->y() + area->height() - frame.height() + dragOverhang;
    const qreal x = xLow > xHigh ? xLow : std::min(std::max(frame.x(), xLow), xHigh);
    const qreal y = yLow > yHigh ? yLow : std::min(std::max(frame.y(), yLow), yHigh);
    const QPointF origin(x, y);
    if (!moves(frame.topLeft(), origin)) return std::nullopt;
    return origin;
}

QPointF placeAtScreenEdge(const QRectF &area, const QSizeF &size, TRVPaletteSide side, qint64 index) {
    const qreal offset = (size.height() + edgeGap) * qreal(index);
    const qreal x = side == TRVPaletteSide::left ? area.x() + edgeGap
                                                 : area.x() + area.width() - size.width() - edgeGap;
    const qreal y = area.y() + edgeGap + offset;
    return clampOrigin(QRectF(QPointF(x, y), size), area);
}

qint64 takePlacementIndex(TRVPaletteSide side) {
    static QHash<int, qint64> placedCountBySide;
    qint64 &count = placedCountBySide[int(side)];
    return count++;
}

QPointF avoidOverlap(const QRectF &frame, const QList<QRectF> &others, const QRectF &area) {
    QRectF moved = frame;
    for (int step = 0; step < overlapSteps; ++step) {
        const bool overlaps = std::any_of(others.begin(), others.end(), [&moved](const QRectF &other) {
            const QRectF part = other.intersected(moved);
            return part.width() > overlapTolerance && part.height() > overlapTolerance;
        });
        if (!overlaps) break;
        moved.translate(-overlapStep, overlapStep);
    }
    return clampOrigin(moved, area);
}

std::optional<QPointF> keepOnScreen(const QRectF &frame, const QList<QRectF> &screens,
                                    const std::optional<QRectF> &fallback) {
    const std::optional<QRectF> area = bestVisibleFrame(frame, screens, fallback);
    if (!area) return std::nullopt;
    const QPointF origin =
        clampOrigin(frame, area->adjusted(screenInset, screenInset, -screenInset, -screenInset));
    if (!moves(frame.topLeft(), origin)) return std::nullopt;
    return origin;
}

std::optional<Fit> fitToContent(const QString &name, const QSizeF &frameSize, const QSizeF &contentHint) {
    if (contentHint.width() <= 44 || contentHint.height() <= 24) return std::nullopt;
    Fit fit;
    const bool resizable = isResizable(name);
    const qreal width = contentHint.width() + 16;
    const qreal height = resizable ? std::clamp(frameSize.height(), 280.0, 1400.0) : contentHint.height();
    fit.size = QSizeF(width, height);
    fit.resize = std::abs(frameSize.width() - width) > 2 || std::abs(frameSize.height() - height) > 2;
    if (resizable) {
        fit.limits = true;
        fit.minimum = QSizeF(width, 280);
        fit.maximum = QSizeF(width, 4000);
    }
    return fit;
}

GripPress gripPress(const QRectF &frame, qreal mouseY) {
    return {frame.y(), mouseY - (frame.y() + frame.height())};
}

std::optional<QRectF> gripDrag(const QRectF &frame, const GripPress &press, qreal mouseY,
                               const std::optional<QRectF> &area) {
    constexpr qreal minimumHeight = 280;
    constexpr qreal floorGap = 8;
    const qreal floor = area ? area->y() + area->height() - floorGap : std::numeric_limits<qreal>::max();
    const qreal maximumHeight = area ? std::max(floor - press.fixedTop, minimumHeight) : 4000.0;
    const qreal bottom = std::min(mouseY - press.grabOffsetToBottom, floor);
    const qreal height = std::min(maximumHeight, std::max(bottom - press.fixedTop, minimumHeight));
    if (std::abs(height - frame.height()) < 1 && std::abs(press.fixedTop - frame.y()) < 1) return std::nullopt;
    return QRectF(frame.x(), press.fixedTop, frame.width(), height);
}

} // namespace TRVPaletteGeometry
