#pragma once

#include "palettes/palette_geometry.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

class QMenu;
class QToolButton;

// One line of plain text cut with an ellipsis at its end when it doesn't
// fit; then its tooltip (unless it has one of its own) shows the whole text.
class TRVElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit TRVElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // The text as drawn at the current width.
    QString displayedText() const;
    bool isElided() const { return displayedText() != m_text; }
    // Drawn in the text colour half faded.
    void setSecondary(bool secondary);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    bool m_secondary = false;
};

// Pressed and dragged, moves its window; on release the palette is brought
// back within its screen. Under Wayland the compositor moves the window.
class TRVPaletteDragArea : public QWidget {
    Q_OBJECT
public:
    explicit TRVPaletteDragArea(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_dragging = false;
    QPoint m_offset; // press point from the window's top left, global pixels
};

// The top strip's free width: moves the window and draws two ridges.
class TRVPaletteDragStrip : public TRVPaletteDragArea {
    Q_OBJECT
public:
    explicit TRVPaletteDragStrip(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The lower right corner of a resizable palette: dragging it changes the
// window's height, the top edge staying put.
class TRVPaletteResizeGrip : public QWidget {
    Q_OBJECT
public:
    explicit TRVPaletteResizeGrip(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_pressed = false;
    TRVPaletteGeometry::GripPress m_press;
};

// Every palette's frame around its content: the strip with the close button
// and the ridges, the header with the title and the options menu, the
// content, and the resize grip of the resizable palettes.
class TRVPaletteChromeView : public QWidget {
    Q_OBJECT
public:
    TRVPaletteChromeView(const QString &name, QWidget *content, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    QWidget *content() const { return m_content; }
    QToolButton *closeButton() const { return m_close; }
    QToolButton *optionsButton() const { return m_options; }
    QMenu *optionsMenu() const { return m_menu; }
    TRVElidedLabel *titleLabel() const { return m_title; }
    TRVPaletteDragStrip *strip() const { return m_strip; }
    TRVPaletteDragArea *header() const { return m_header; }
    // None for a palette that can't be resized.
    TRVPaletteResizeGrip *grip() const { return m_grip; }

    // Fills the options menu: the content's own items, "Close <name>" and
    // "Reset All Palettes…".
    void rebuildOptionsMenu();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void tintIcons();

    QString m_name;
    QWidget *m_content;
    QToolButton *m_close = nullptr;
    QToolButton *m_options = nullptr;
    QMenu *m_menu = nullptr;
    TRVElidedLabel *m_title = nullptr;
    TRVPaletteDragStrip *m_strip = nullptr;
    TRVPaletteDragArea *m_header = nullptr;
    TRVPaletteResizeGrip *m_grip = nullptr;
};

// The palette window's content: its window colour, nearly opaque, in a
// rounded rectangle, the window's corners cut away, and the chrome inside.
class TRVPaletteContainer : public QWidget {
    Q_OBJECT
public:
    explicit TRVPaletteContainer(TRVPaletteChromeView *chrome, QWidget *parent = nullptr);

    TRVPaletteChromeView *chrome() const { return m_chrome; }

    static constexpr int cornerRadius = 9;
    // The rounded outline of a window of that size, as a mask.
    static QRegion roundedMask(const QSize &size);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    TRVPaletteChromeView *m_chrome;
};

// A bar a palette puts below its list: a divider, then its count text,
// its actions to the right and the corner kept free for the grip.
class TRVPaletteFooter : public QWidget {
    Q_OBJECT
public:
    explicit TRVPaletteFooter(QWidget *actions = nullptr, QWidget *parent = nullptr);

    // Empty hides the text.
    void setCount(const QString &count);
    TRVElidedLabel *countLabel() const { return m_count; }

private:
    TRVElidedLabel *m_count;
};

// A palette's whole window content: the container over the chrome over the
// content.
TRVPaletteContainer *makePaletteContainer(const QString &name, QWidget *content);
