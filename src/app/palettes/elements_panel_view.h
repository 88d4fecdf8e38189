#pragma once

#include "app/palettes/palette_roots.h"
#include "palettes/element_library.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class AppState;
class QComboBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class TRVElidedLabel;
class TRVPaletteFooter;

// One row of the Elements palette: symbol, name and "+", the whole width a button.
class TRVElementRow : public QAbstractButton {
    Q_OBJECT
public:
    TRVElementRow(const TRVElement &element, QWidget *parent = nullptr);

    const TRVElement &element() const { return m_element; }
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TRVElement m_element;
    bool m_highlighted = false;
};

// The Elements palette's content: one category of the element library at a
// time as a list of titled groups whose header stays pinned while its group
// scrolls. A click opens the table builder (the table element), the Insert
// Element sheet (other HTML and form elements) or inserts the snippet into
// the window's editor (everything else, and HTML and form elements clicked
// with Ctrl or Alt held), else copies it; the status line says which.
class ElementsPanelView : public QWidget {
    Q_OBJECT
public:
    explicit ElementsPanelView(AppState &state, QWidget *parent = nullptr);

    TRVElementCategory::Kind category() const { return m_category; }
    void setCategory(TRVElementCategory::Kind category);
    const std::optional<QString> &lastInsertedID() const { return m_lastInsertedID; }
    const std::optional<QString> &status() const { return m_status; }

    // The action of an element's row.
    void activate(const TRVElement &element);
    // "19 elements", "1 element"; empty for none.
    static QString countText(qsizetype count);
    // The hint of the header row for a category.
    static QString hintText(TRVElementCategory::Kind category);

    QComboBox *categoryPicker() const { return m_picker; }
    // Wrapped beside the picker, whole at the palette's width.
    QLabel *hintLabel() const { return m_hint; }
    QScrollArea *list() const { return m_scroll; }
    QLabel *statusLine() const { return m_statusLine; }
    TRVPaletteFooter *footer() const { return m_footer; }
    // The rows shown, in order.
    const QList<TRVElementRow *> &rows() const { return m_rows; }
    TRVElementRow *rowFor(const QString &elementID) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildList();
    void updateHighlight();
    void updatePinnedHeader();
    void setStatus(const QString &status);
    void followSheet();
    void insertOrCopy(const TRVElement &element);

    QPointer<AppState> m_state;
    TRVElementCategory::Kind m_category = TRVElementCategory::Kind::html;
    std::optional<QString> m_lastInsertedID;
    std::optional<QString> m_status;
    QComboBox *m_picker;
    QLabel *m_hint;
    QScrollArea *m_scroll;
    QWidget *m_listContent = nullptr;
    QLabel *m_pinned;
    QLabel *m_statusLine;
    TRVPaletteFooter *m_footer;
    QList<TRVElementRow *> m_rows;
    // Each section's header, with its group's title.
    QList<QPair<QLabel *, QString>> m_sectionHeaders;
    // The sheet the last click opened: its end ends the status that announced it.
    QPointer<QWidget> m_followedSheet;
};

// The Elements palette's root: the body bound to the main window's model,
// showing an ElementsPanelView for it.
class TRVElementsPaletteRoot : public TRVStatefulPaletteBody {
    Q_OBJECT
public:
    explicit TRVElementsPaletteRoot(AppState *state, QWidget *parent = nullptr);
};
