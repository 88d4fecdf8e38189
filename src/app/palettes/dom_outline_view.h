#pragma once

#include "palettes/dom_outline_model.h"

#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

class AppState;
class QLabel;
class QStackedLayout;
class TRVPaletteFooter;

// Draws an outline row: the chevron, the tag's capsule in its category's
// colour, then "#id" and ".class" in monospace; a tint under the hovered row.
class DOMRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DOMRowDelegate(QObject *parent = nullptr);

    // Every row's size: the widest row's width (set by the view) and the
    // one row height.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    int rowHeight() const { return m_rowHeight; }
    // The widest row of the model's rows, from character counts (the fonts
    // are monospaced), so no text is measured per row.
    int widestRow(const std::vector<DOMRow> &rows) const;
    void setContentWidth(int width) { m_contentWidth = width; }
    // The chevron's click square in a row's rectangle.
    static QRect chevronRect(const QRect &row, int depth);
    static int leading(int depth) { return 14 * depth + 8; }

    void setHoveredRow(int row) { m_hovered = row; }
    int hoveredRow() const { return m_hovered; }

private:
    QFont m_tagFont;
    QFont m_labelFont;
    qreal m_tagAdvance = 0;
    qreal m_labelAdvance = 0;
    int m_rowHeight = 0;
    int m_contentWidth = 0;
    int m_hovered = -1;
};

// The outline's list: uniform rows, both scroll bars, hover by mouse
// tracking; a click on a chevron folds, anywhere else on a row reveals.
class DOMOutlineListView : public QListView {
    Q_OBJECT
public:
    DOMOutlineListView(DOMOutlineModel &model, QWidget *parent = nullptr);

    DOMRowDelegate *rowDelegate() const { return m_delegate; }
    // Sizes the rows after the model's rows were replaced.
    void refreshContentWidth();

signals:
    void revealRequested(int row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // The row under a viewport point, whatever its x; -1 below the rows.
    int rowAt(const QPoint &point) const;
    void setHovered(int row);

    DOMOutlineModel &m_model;
    DOMRowDelegate *m_delegate;
};

// The DOM palette's content: the outline of the window's selected HTML tab
// (or a message), over the footer with the element count. A row click
// selects the element's start tag in the window's editor.
class DOMOutlineView : public QWidget {
    Q_OBJECT
public:
    explicit DOMOutlineView(AppState &state, QWidget *parent = nullptr);

    DOMOutlineModel &model() const { return *m_model; }
    DOMOutlineListView *list() const { return m_list; }
    QLabel *messageLabel() const { return m_message; }
    TRVPaletteFooter *footer() const { return m_footer; }

    // Selects the row's start tag in the editor, scrolled into view and focused.
    void reveal(int row);

protected:
    void changeEvent(QEvent *event) override;

private:
    void showContent();
    // The message in the secondary text colour of the view's palette.
    void colourMessage();

    QPointer<AppState> m_state;
    DOMOutlineModel *m_model;
    QStackedLayout *m_stack;
    DOMOutlineListView *m_list;
    QLabel *m_message;
    TRVPaletteFooter *m_footer;
};

// The DOM palette's root: the outline bound to the main window's model, or
// "App state unavailable" without one.
QWidget *makeDOMPaletteRoot(AppState *state);
