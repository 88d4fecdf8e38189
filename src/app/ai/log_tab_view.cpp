/*
 * Renders the shared transfer log as coloured, selectable, read-only text and keeps it in step
 * with the log. The constructor draws everything once, and after that each linesChanged signal
 * leads to a comparison of the log with m_shown, the copy of the lines last drawn. Where the two
 * overlap, only the difference is edited into the document; otherwise it is rebuilt. The scroll
 * bar handlers share m_followsEnd, which decides whether new lines pull the view down, and
 * m_updating, which marks scrolling done by code.
 */
#include "app/ai/log_tab_view.h"

#include "transfer/transfer_log.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

const QColor kLogGrey(142, 142, 147);

QTextCharFormat logLineFormat(const QColor &color) {
    QTextCharFormat format;
    format.setForeground(color);
    return format;
}

} // namespace

LogTabView::LogTabView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LogTabView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("LogPage"));
    m_text->setReadOnly(true);
    // Set after setReadOnly, which resets the interaction flags and would drop keyboard selection.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(10.5 * 0.75); // 10.5 px at 96 dpi
    m_text->setFont(mono);
    m_text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #141416; color: #C9C9CF; padding: 8px 14px; }"));
    layout->addWidget(m_text);

    connect(&TransferLog::shared(), &TransferLog::linesChanged, this, &LogTabView::update);
    QScrollBar *bar = m_text->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
        // Scrolling away from the bottom stops following, and returning to it resumes.
        if (!m_updating) m_followsEnd = bar->value() >= bar->maximum();
    });
    // A relayout (the tab resized or shown) keeps the end in view once following began.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
        if (!m_started || !m_followsEnd) return;
        m_updating = true;
        bar->setValue(bar->maximum());
        m_updating = false;
    });
    // The flag keeps this initial jump to the top from being taken as the user scrolling.
    m_updating = true;
    showAll();
    bar->setValue(0);
    m_updating = false;
}

// Only the first character counts: "226 Done" is green, "550 Denied" red, and an empty line or one
// starting with "3" gets the default grey.
QColor LogTabView::lineColor(const QString &line) {
    if (line.startsWith(QLatin1Char('>'))) return QColor(123, 227, 168);
    if (line.startsWith(QLatin1Char('4')) || line.startsWith(QLatin1Char('5'))) return QColor(255, 95, 87);
    if (line.startsWith(QLatin1Char('2'))) return QColor(40, 200, 64);
    return QColor(201, 201, 207);
}

void LogTabView::appendLine(const QString &line) {
    QTextCursor cursor(m_text->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block, so the first line goes there. update() deletes by
    // block and relies on a line filling exactly one.
    if (!m_text->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(line, logLineFormat(lineColor(line)));
}

void LogTabView::showAll() {
    const QStringList &lines = TransferLog::shared().lines();
    m_text->clear();
    if (lines.isEmpty()) {
        QTextCursor cursor(m_text->document());
        cursor.insertText(QStringLiteral("No transfer activity."), logLineFormat(kLogGrey));
    } else {
        for (const QString &line : lines) appendLine(line);
    }
    // The placeholder is not recorded here, so the first real line finds no overlap in update()
    // and comes back through this method, which clears it.
    m_shown = lines;
}

void LogTabView::update() {
    const QStringList &lines = TransferLog::shared().lines();
    QScrollBar *bar = m_text->verticalScrollBar();
    const int kept = bar->value();
    const bool countChanged = lines.size() != m_shown.size();
    m_updating = true;
    // The log's usual change: its oldest lines dropped (at most a few) and new
    // ones appended. Anything else shows the log anew.
    const qsizetype shown = m_shown.size();
    std::optional<qsizetype> dropped;
    // Finds the smallest d for which the shown lines without their first d begin the log. With A,
    // B, C shown and B, C, D in the log, d is 1: A's block is removed and D, at index 2, is
    // appended. Trying at most 64 offsets bounds the cost; a larger shift redraws everything.
    for (qsizetype d = 0; d < std::min<qsizetype>(shown, 64) && !dropped; ++d) {
        const qsizetype kept = shown - d;
        if (kept <= lines.size() && kept > 0 && std::equal(m_shown.cbegin() + d, m_shown.cend(), lines.cbegin()))
            dropped = d;
    }
    const bool extends = dropped && lines.size() > shown - *dropped;
    if (dropped && (extends || *dropped > 0)) {
        QTextCursor cursor(m_text->document());
        for (qsizetype i = 0; i < *dropped; ++i) {
            cursor.movePosition(QTextCursor::Start);
            // Selecting up to the next block's start takes the line break too, so no blank line
            // stays behind.
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        for (qsizetype i = shown - *dropped; i < lines.size(); ++i) appendLine(lines.at(i));
        m_shown = lines;
    } else if (!dropped || lines.size() != shown) {
        showAll();
    }
    // A log that drops as many lines as it gains keeps its count, so extends is tested as well.
    if (m_followsEnd && (countChanged || extends)) bar->setValue(bar->maximum());
    else bar->setValue(kept);
    m_updating = false;
}
