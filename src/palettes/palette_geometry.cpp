/*
 * Works out where palettes go and how large they are, as calculations on rectangles whose y grows
 * downwards, with no state kept between calls. findPlace() finds room for a palette by trying
 * columns, then the space beside obstacles, then a cascade. clampAfterDrag() and keepOnScreen()
 * correct an existing frame, first choosing the screen it overlaps most, and return nothing when
 * no move is worth making. For resizing by the grip, gripPress() has to come first, as gripDrag()
 * measures from what it recorded.
 */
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
constexpr qreal cascadeStep = 26;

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

// True for each listed name, so only a name outside the list gets its height from the content in
// fitToContent().
bool isResizable(const QString &name) { return paletteNames().contains(name); }

// Changes the shown title only; the keys below are built from the name as passed in.
QString displayName(const QString &name) { return name == QLatin1String("Links") ? QStringLiteral("Projects") : name; }

TRVPaletteSide defaultSide(const QString &name) {
    return name == QLatin1String("Feedback") || name == QLatin1String("DOM") || name == QLatin1String("Snippets")
               ? TRVPaletteSide::left
               : TRVPaletteSide::right;
}

QString frameKey(const QString &name) { return QStringLiteral("TRVPalette.") + name; }
QString visibleKey(const QString &name) { return QStringLiteral("TRVPaletteVisible.") + name; }
QString chosenKey(const QString &name) { return QStringLiteral("TRVPaletteChosen.") + name; }

// Rounds to whole pixels, so a fractional frame doesn't come back exactly through parseFrame().
QString frameText(const QRectF &frame) { return windowFrameText(frame.toRect()); }

std::optional<QRectF> parseFrame(const QString &text) {
    const std::optional<QRect> frame = parseWindowFrameText(text);
    // A frame of 10 px or less in either direction is treated like unreadable text, so the
    // smallest one accepted is 11 by 11.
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
        // Strictly larger, so on a tie the earlier screen in the list wins. A frame with 100 px of
        // its width on the first screen and 200 px on the second, at equal height, belongs to the
        // second.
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
    // In an area from 0 to 1000, a frame 300 wide may start at 700 at most, so 850 becomes 700.
    // One 1200 wide has an upper limit of -200, below the lower one, and goes to 0: the left edge
    // stays in view and the right one overhangs. The y below works alike, favouring the top.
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
    // The top gets no overhang, unlike the other three edges, so a dragged palette can't lose its
    // upper edge. In an area from 0 to 1000, a palette 300 wide may lie anywhere from x -16 to
    // 716.
    const qreal yLow = area->y();
    const qreal yHigh = area->y() + area->height() - frame.height() + dragOverhang;
    const qreal x = xLow > xHigh ? xLow : std::min(std::max(frame.x(), xLow), xHigh);
    const qreal y = yLow > yHigh ? yLow : std::min(std::max(frame.y(), yLow), yHigh);
    const QPointF origin(x, y);
    if (!moves(frame.topLeft(), origin)) return std::nullopt;
    return origin;
}

namespace {

// The first place of a column at `x`, from `top` down, clear of every
// obstacle by the gap and 8 px above the area's bottom; none when the column
// is full.
std::optional<QPointF> freePlaceInColumn(qreal x, qreal top, const QSizeF &size, const QRectF &area,
                                         const QList<QRectF> &obstacles) {
    const qreal floor = area.bottom() - screenInset;
    qreal y = top;
    while (y + size.height() <= floor) {
        const QRectF place(QPointF(x, y), size);
        qreal below = -1;
        for (const QRectF &obstacle : obstacles)
            if (place.intersects(obstacle.adjusted(-edgeGap, -edgeGap, edgeGap, edgeGap)))
                below = std::max(below, obstacle.bottom() + edgeGap);
        if (below < 0) return place.topLeft();
        // Jumps past the lowest obstacle hit instead of testing every pixel; the y + 1 guarantees
        // progress, so the loop ends. A palette 200 high tried at 12 against an obstacle from 50
        // to 300 is tried next at 312, which is free because touching edges don't intersect.
        y = std::max(below, y + 1);
    }
    return std::nullopt;
}

qreal columnX(const QRectF &area, const QSizeF &size, TRVPaletteSide side) {
    const qreal x = side == TRVPaletteSide::left ? area.left() + edgeGap : area.right() - size.width() - edgeGap;
    // A palette too wide for its side starts at the area's left edge.
    return std::max(x, area.left());
}

// The x of the `index`th column from the side's edge (0 at the edge, each
// next one a palette's width and a gap inwards); none once it leaves the area.
std::optional<qreal> innerColumnX(const QRectF &area, const QSizeF &size, TRVPaletteSide side, int index) {
    // For a palette 300 wide the step is 312. On the left of an area from 0 to 1000 the columns
    // start at 12, 324 and 636; the next, 948, would cross the right edge and gives none.
    const qreal step = (size.width() + edgeGap) * index;
    const qreal x = side == TRVPaletteSide::left ? area.left() + edgeGap + step
                                                 : area.right() - size.width() - edgeGap - step;
    if (x < area.left() || x + size.width() > area.right()) return std::nullopt;
    return x;
}

} // namespace

QPointF findPlace(const QRectF &area, const QSizeF &size, TRVPaletteSide side, const QList<QRectF> &taken,
                  const QList<QRectF> &keepClear) {
    QList<QRectF> obstacles = taken;
    // Only the bars that reach into this area matter; the taken frames are used unfiltered.
    for (const QRectF &clear : keepClear)
        if (clear.intersects(area)) obstacles.append(clear);
    const TRVPaletteSide other = side == TRVPaletteSide::left ? TRVPaletteSide::right : TRVPaletteSide::left;
    // The columns at the edges first, then the ones further in, its own side
    // first each time: the screen fills before any palette covers another.
    for (int index = 0;; ++index) {
        bool anyColumn = false;
        for (const TRVPaletteSide each : {side, other}) {
            // columnX() gives an x even when the palette is too wide, so the edge columns are
            // tried in any case. Inner columns can run out, and the search moves on once both
            // sides have none.
            const std::optional<qreal> x = index == 0 ? columnX(area, size, each) : innerColumnX(area, size, each, index);
            if (!x) continue;
            anyColumn = true;
            if (const auto place = freePlaceInColumn(*x, area.top() + edgeGap, size, area, obstacles)) return *place;
        }
        if (!anyColumn) break;
    }
    // Then the room beside another palette or bar, nearest its own edge first.
    QList<qreal> besides;
    // Two candidates per obstacle, one on each side. For a palette 300 wide, an obstacle from x
    // 400 to 600 offers 612 and 88.
    for (const QRectF &obstacle : std::as_const(obstacles))
        besides << obstacle.right() + edgeGap << obstacle.left() - edgeGap - size.width();
    std::sort(besides.begin(), besides.end(), [side](qreal a, qreal b) { return side == TRVPaletteSide::left ? a < b : a > b; });
    for (const qreal x : std::as_const(besides)) {
        if (x < area.left() || x + size.width() > area.right()) continue;
        if (const auto place = freePlaceInColumn(x, area.top() + edgeGap, size, area, obstacles)) return *place;
    }

    // Both sides are full: a cascade from the top of its own side, below the
    // bars when the palette fits there, each palette a step below the top of
    // every palette it covers, so every title stays in sight.
    qreal top = area.top() + edgeGap;
    for (const QRectF &clear : keepClear)
        if (clear.intersects(area)) top = std::max(top, clear.bottom() + edgeGap);
    const qreal floor = area.bottom() - screenInset;
    // Where the palette doesn't fit below the bars, the cascade starts at the top of the area and
    // may cover them.
    if (top + size.height() > floor) top = area.top() + edgeGap;
    const QPointF start(columnX(area, size, side), top);
    const qreal inwards = side == TRVPaletteSide::left ? cascadeStep : -cascadeStep;
    // Over a taken frame whose top is at 12, a place at 30 is refused and one at 38 accepted. Bars
    // are not considered here.
    const auto leavesTitlesInSight = [&taken](const QRectF &place) {
        return std::none_of(taken.begin(), taken.end(), [&place](const QRectF &frame) {
            return frame.intersects(place) && place.top() < frame.top() + cascadeStep;
        });
    };
    // Goes down one column first, then moves 26 px inwards and starts again from the top.
    for (int column = 0; column * cascadeStep < area.width(); ++column)
        for (qreal y = top; y + size.height() <= floor; y += cascadeStep) {
            const QRectF place(QPointF(start.x() + inwards * column, y), size);
            if (area.contains(place) && leavesTitlesInSight(place)) return place.topLeft();
        }
    // No step kept the titles in sight, so the palette goes to the start of the cascade, pulled
    // into the area, whatever it covers.
    return clampOrigin(QRectF(start, size), area);
}

std::optional<QPointF> keepOnScreen(const QRectF &frame, const QList<QRectF> &screens,
                                    const std::optional<QRectF> &fallback) {
    const std::optional<QRectF> area = bestVisibleFrame(frame, screens, fallback);
    if (!area) return std::nullopt;
    // The area is shrunk by 8 px all round before clamping, so a palette 300 wide in an area from
    // 0 to 1000 stays between x 8 and 692. One too large for it goes to the inset top left corner.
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
    // A resizable palette keeps its present height within 280 to 1400 and ignores the hint's
    // height. With a frame of 316 by 500 and a hint of 300 by 900, the result is 316 by 500 and no
    // resize.
    const qreal height = resizable ? std::clamp(frameSize.height(), 280.0, 1400.0) : contentHint.height();
    fit.size = QSizeF(width, height);
    // Differences of up to 2 px are left alone.
    fit.resize = std::abs(frameSize.width() - width) > 2 || std::abs(frameSize.height() - height) > 2;
    if (resizable) {
        fit.limits = true;
        // Minimum and maximum share the same width, so only the height can be changed by hand.
        fit.minimum = QSizeF(width, 280);
        fit.maximum = QSizeF(width, 4000);
    }
    return fit;
}

// Records the top, which stays put during the drag, and the mouse's distance from the bottom edge:
// a press at 595 on a bottom at 600 gives -5. gripDrag() subtracts it, so the edge doesn't jump to
// the mouse.
GripPress gripPress(const QRectF &frame, qreal mouseY) {
    return {frame.y(), mouseY - (frame.y() + frame.height())};
}

std::optional<QRectF> gripDrag(const QRectF &frame, const GripPress &press, qreal mouseY,
                               const std::optional<QRectF> &area) {
    constexpr qreal minimumHeight = 280;
    constexpr qreal floorGap = 8;
    const qreal floor = area ? area->y() + area->height() - floorGap : std::numeric_limits<qreal>::max();
    // The minimum wins over the floor: with less than 280 px between the top and the floor, the
    // height is still 280 and the bottom passes the floor.
    const qreal maximumHeight = area ? std::max(floor - press.fixedTop, minimumHeight) : 4000.0;
    const qreal bottom = std::min(mouseY - press.grabOffsetToBottom, floor);
    // With the top at 100 and a grab offset of -5, a mouse at 695 puts the bottom at 700 and makes
    // the height 600, if the floor allows it.
    const qreal height = std::min(maximumHeight, std::max(bottom - press.fixedTop, minimumHeight));
    // A top that has drifted by 1 px or more also gives a new frame, which puts it back where it
    // was at the press.
    if (std::abs(height - frame.height()) < 1 && std::abs(press.fixedTop - frame.y()) < 1) return std::nullopt;
    return QRectF(frame.x(), press.fixedTop, frame.width(), height);
}

} // namespace TRVPaletteGeometry
