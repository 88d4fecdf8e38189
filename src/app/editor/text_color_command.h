#pragma once

#include "editor/text_range.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QColorDialog;
class TRVFindState;

// Colours the selected text of the code editor with the shared colour panel.
//
// The first colour picked wraps the selection in <span style="color: #rrggbb">
// … </span>; while the panel stays open and the user leaves the selection and
// the span's colour text alone, each further colour rewrites only the seven
// characters of that colour, so dragging through the panel edits one span live.
// Closing the panel forgets the span. Every edit goes through the window's find
// state, so it lands in the document's undo history. One process-wide object,
// main thread only.
class TRVTextColorCommand : public QObject {
    Q_OBJECT
public:
    static TRVTextColorCommand &shared();
    // The shared colour panel, made on first use: no alpha, no buttons (it
    // applies colours as they change and closes like a panel).
    static QColorDialog *panel();

    // Begins colouring for a window: forgets the last span, links the panel to
    // this command and brings it to the front. The text is not changed yet.
    void start(TRVFindState *find);
    // A colour change of the panel while this command is linked to it.
    void colorChanged();
    // The panel is closing: unlink and forget the span.
    void panelDidClose();

    // "#" and six lower-case hex digits of the colour's sRGB components
    // (clamped, halves rounded away from zero); black for an invalid colour.
    static QString hexString(const QColor &color);

    // The state, for tests.
    bool isWellActive() const { return m_wellActive; }
    std::optional<TRVTextRange> hexRange() const { return m_hexRange; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TRVTextColorCommand();
    void clearSpan();

    QPointer<TRVFindState> m_find;
    // The colour well that links the command to the panel: its colour, and
    // whether the panel drives it.
    QColor m_wellColor;
    bool m_wellActive = false;
    std::optional<TRVTextRange> m_hexRange;
    std::optional<QString> m_lastHex;
    std::optional<TRVTextRange> m_selectionAfterWrap;
    bool m_closeObserved = false;
};
