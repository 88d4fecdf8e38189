#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class AppState;
class QAction;
class QLabel;

// Implemented by a palette's content (or a widget inside it) that adds items
// of its own at the top of the palette's options menu. Asked each time the
// menu opens; of several such widgets in the content's tree, the last one
// with items (in the tree's order, parents before children) wins.
class TRVPaletteContent {
public:
    virtual ~TRVPaletteContent() = default;
    // Actions and separators; none by default. The content keeps them.
    virtual QList<QAction *> paletteMenuActions() { return {}; }
};

// Makes a palette's content for the main window's model, which may be none.
using TRVPaletteRootFactory = std::function<QWidget *(AppState *state)>;

// Gives the palette of that name (exact case) its content from now on.
void registerPaletteRoot(const QString &name, TRVPaletteRootFactory factory);
// Forgets it: the palette shows its placeholder again.
void unregisterPaletteRoot(const QString &name);

// The content of a palette's window, made once when the window is made: the
// registered root, else the placeholder. The model is read here, once.
QWidget *makePaletteRoot(const QString &name, QPointer<AppState> state);

// A palette without content of its own: its name in small grey text, centred
// in at least 200 × 140.
QWidget *makePalettePlaceholder(const QString &name);

// A palette body's width and its least and ideal heights.
struct TRVPaletteBodySize {
    int width = 340;
    int minimumHeight = 200;
    int idealHeight = 380;
};

// The body of a palette bound to the main window's document, sized as asked
// (by default 340 wide, at least 200 and ideally 380 high), showing the content made for the model,
// or "App state unavailable" without one. When the model goes away the
// content is dropped and the text shows.
class TRVStatefulPaletteBody : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(AppState &state)>;
    TRVStatefulPaletteBody(AppState *state, const Builder &build, QWidget *parent = nullptr);
    TRVStatefulPaletteBody(AppState *state, const Builder &build, TRVPaletteBodySize size, QWidget *parent = nullptr);

    // The content made for the model; none while the text shows.
    QWidget *content() const { return m_content; }
    // The "App state unavailable" text; none while the content shows.
    QLabel *unavailableLabel() const { return m_unavailable; }

    QSize sizeHint() const override;

private:
    void showUnavailable();

    TRVPaletteBodySize m_size;
    QPointer<AppState> m_state;
    QPointer<QWidget> m_content;
    QLabel *m_unavailable = nullptr;
};
