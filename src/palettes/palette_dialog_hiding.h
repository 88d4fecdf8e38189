#pragma once

#include <QStringList>

#include <optional>

// The palettes stepping aside while an open, save or folder dialog is up:
// depth of the hiding, the palettes the outermost one hid, and whether a
// dialog started it. Widget-free; the palette manager hides and shows.
class TRVPaletteDialogHiding {
public:
    // A dialog came to the front: true when a hiding starts now (none was in
    // force), so the caller begins one.
    bool dialogBecameKey();
    // The dialog went: true when the hiding it started ends now, so the
    // caller ends one.
    bool dialogClosed();

    // Starts (or nests) a hiding; at depth 0 the visible palettes become the
    // snapshot and are returned to be hidden, else nothing is.
    QStringList begin(const QStringList &visible);
    // Ends one level. None while a hiding is still in force (or none was);
    // else the snapshot to show again, empty meaning "every palette stored as
    // visible".
    std::optional<QStringList> end();

    // A palette that went for good (a reset) is not shown again at the end.
    void forget(const QString &name) { m_snapshot.removeAll(name); }

    int depth() const { return m_depth; }
    bool active() const { return m_active; }
    const QStringList &snapshot() const { return m_snapshot; }

private:
    int m_depth = 0;
    QStringList m_snapshot;
    bool m_active = false;
};
