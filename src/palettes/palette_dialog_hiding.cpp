/*
 * Counts nested hidings so that the palettes hidden by the outermost one come back when the last
 * one ends, and notes whether a dialog started one.
 */
#include "palettes/palette_dialog_hiding.h"

#include <utility>

bool TRVPaletteDialogHiding::dialogBecameKey() {
    if (m_active || m_depth != 0) return false;
    m_active = true;
    return true;
}

bool TRVPaletteDialogHiding::dialogClosed() {
    if (!m_active) return false;
    m_active = false;
    return true;
}

QStringList TRVPaletteDialogHiding::begin(const QStringList &visible) {
    QStringList hidden;
    if (m_depth == 0) {
        m_snapshot = visible;
        hidden = visible;
    }
    ++m_depth;
    return hidden;
}

std::optional<QStringList> TRVPaletteDialogHiding::end() {
    if (m_depth <= 0) return std::nullopt;
    if (--m_depth != 0) return std::nullopt;
    // Hands the snapshot over and leaves it empty.
    return std::exchange(m_snapshot, {});
}
