#pragma once

#include "editor/code_document.h"

#include <QPlainTextDocumentLayout>

#include <functional>

// The plain-text layout with the editor's line height: every line takes 1.2
// times its natural height, the extra space above its text, and a block's
// height follows. The plain-text layout places lines at their natural height
// and ignores the block format's line height, so the lines of each block are
// moved when its bounding rectangle is asked for (the editor asks for it
// before it draws, scrolls, hit-tests or places the caret).
class CodeTextLayout : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    static constexpr qreal lineHeightMultiple = 1.2;
    // The space between the text and the sides of the view.
    static constexpr int textInsetWidth = CodeDocument::textInsetWidth;
    // The space above and below the text (the view adds what the margin lacks).
    static constexpr int textInsetHeight = 10;

    explicit CodeTextLayout(QTextDocument *document);

    // Runs before a block's bounding rectangle is worked out (and so before
    // the block is laid out or drawn).
    void setBeforeLayout(std::function<void(const QTextBlock &)> beforeLayout) { m_beforeLayout = std::move(beforeLayout); }

    QRectF blockBoundingRect(const QTextBlock &block) const override;

private:
    std::function<void(const QTextBlock &)> m_beforeLayout;
};
