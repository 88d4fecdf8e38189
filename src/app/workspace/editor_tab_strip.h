#pragma once

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>
#include <QUuid>

class AppState;
class EditorTab;

// The close button of a tab: a small cross, dimmed on tabs that are not selected.
class EditorTabCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit EditorTabCloseButton(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {12, 12}; }
    void setDimmed(bool dimmed);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_dimmed = false;
};

// One tab of the strip: the file's icon, its name, a dot while its text is
// not saved and a close button, 30 px high and as wide as that content.
class EditorTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 30;
    static constexpr int padding = 16;
    static constexpr int spacing = 6;
    static constexpr int iconFrame = 12;
    static constexpr int dotSize = 7;

    EditorTab(const QUuid &id, const QString &name, QWidget *parent = nullptr);

    QUuid id() const { return m_id; }
    QString name() const { return m_name; }
    // The name as the tab shows it (visibleName).
    QString shownName() const { return m_shown; }
    bool isSelected() const { return m_selected; }
    bool showsModifiedMark() const { return m_modified; }
    EditorTabCloseButton *closeButton() const { return m_close; }
    // Where the modified mark is drawn (empty while it isn't).
    QRect modifiedMarkRect() const;

    void setSelected(bool selected);
    void setModified(bool modified);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void clicked(const QUuid &id);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    int nameWidth() const;
    void placeCloseButton();

    QUuid m_id;
    QString m_name;
    QString m_shown;
    QString m_symbol;
    QColor m_tint;
    QPixmap m_icon;
    bool m_selected = false;
    bool m_modified = false;
    EditorTabCloseButton *m_close = nullptr;
};

// The strip of a window's open tabs, in the model's order, scrolling sideways
// when they don't fit (the wheel scrolls it; no scroll bars). A tap selects a
// tab; its close button asks the strip's owner to close it. Typing updates
// only the edited tab's dot; the tabs are made anew only when the tabs'
// identities, names or kinds change.
class EditorTabStrip : public QScrollArea {
    Q_OBJECT
public:
    explicit EditorTabStrip(AppState &state, QWidget *parent = nullptr);

    int count() const { return int(m_tabs.size()); }
    EditorTab *tab(int index) const { return m_tabs.value(index); }
    QString tabText(int index) const;
    // The selected tab's index, -1 when none is.
    int currentIndex() const;
    bool showsModifiedMark(int index) const;

signals:
    void closeRequested(const QUuid &id);

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    QString signature() const;
    void rebuild();
    void updateSelection();
    void updateMarks();
    void updateMark(const QUuid &id);

    AppState &m_state;
    QWidget *m_row = nullptr;
    QList<EditorTab *> m_tabs;
    QString m_signature;
};
