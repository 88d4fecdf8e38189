/*
 * Spreads the lines of a block to the editor's line height by letting the base lay the block out,
 * moving its lines, then measuring again.
 */
#include "app/editor/code_text_layout.h"

#include <QTextBlock>
#include <QTextLayout>

CodeTextLayout::CodeTextLayout(QTextDocument *document) : QPlainTextDocumentLayout(document) {}

QRectF CodeTextLayout::blockBoundingRect(const QTextBlock &block) const {
    if (m_beforeLayout && block.isValid()) m_beforeLayout(block);
    // The base lays the block out when it has no lines yet.
    QPlainTextDocumentLayout::blockBoundingRect(block);
    if (!block.isValid() || !block.isVisible()) return QPlainTextDocumentLayout::blockBoundingRect(block);
    QTextLayout *layout = block.layout();
    qreal top = 0;
    for (int i = 0; i < layout->lineCount(); ++i) {
        QTextLine line = layout->lineAt(i);
        const qreal natural = line.height();
        const QPointF wanted(line.position().x(), top + natural * (lineHeightMultiple - 1));
        if (line.position() != wanted) line.setPosition(wanted);
        top += natural * lineHeightMultiple;
    }
    // The base measures the moved lines.
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}
