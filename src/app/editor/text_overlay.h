#pragma once

#include "editor/text_range.h"

#include <QColor>
#include <QObject>
#include <QTextEdit>

#include <array>
#include <optional>
#include <vector>

class CodeTextView;

// Ranges painted over a code text view without touching its document, its
// colours or its history: the find matches and the further ranges of a
// multiple selection, and the further carets of a multiple selection. Only the marks inside the visible part of the text are
// handed to the view (as extra selections), and again after every scroll or
// resize, so a list of any length costs nothing while the user types or
// scrolls. Further carets are drawn the same way: only the visible ones. The marks are dropped when the view shows another document.
// Main thread only.
class TRVTextOverlay : public QObject {
    Q_OBJECT
public:
    // Painted in this order, later layers over earlier ones.
    enum class Layer { find, selections };

    struct Style {
        QColor background;
        std::optional<QColor> foreground;
        friend bool operator==(const Style &, const Style &) = default;
    };

    // An exact range of the text and the index of its style.
    struct Mark {
        TRVTextRange range;
        int style = 0;
        friend bool operator==(const Mark &, const Mark &) = default;
    };

    explicit TRVTextOverlay(CodeTextView *view);

    // Replaces a layer's marks. Marks of length 0 or reaching past the text are
    // left out; the rest are kept in text order.
    void setMarks(Layer layer, std::vector<Mark> marks, std::vector<Style> styles);
    void clear(Layer layer);
    void clearAll();
    // Further carets, at exact offsets, drawn like the view's own caret.
    void setCarets(std::vector<qsizetype> carets);
    const std::vector<qsizetype> &carets() const { return m_carets; }
    const std::vector<Mark> &marks(Layer layer) const { return m_layers[size_t(layer)].marks; }
    const std::vector<Style> &styles(Layer layer) const { return m_layers[size_t(layer)].styles; }

    // The marks handed to the view now (the visible ones), in exact ranges.
    std::vector<std::pair<Layer, Mark>> paintedMarks() const { return m_painted; }

    // Hands the marks of the visible part to the view again.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct LayerMarks {
        std::vector<Mark> marks;
        std::vector<Style> styles;
    };

    class CaretLayer;

    CodeTextView *m_view;
    CaretLayer *m_caretLayer = nullptr;
    std::array<LayerMarks, 2> m_layers;
    std::vector<qsizetype> m_carets;
    std::vector<std::pair<Layer, Mark>> m_painted;
    // The carets inside the visible part, the ones the caret sheet draws.
    std::vector<qsizetype> m_paintedCarets;
    bool m_refreshQueued = false;
};
