#pragma once

#include "editor/html_outline.h"

#include <QAbstractButton>
#include <QColor>
#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <optional>

class AppState;
class QHBoxLayout;
class QScrollArea;

// The one-line strip under the code editor that shows, for the HTML document
// of the active tab, the elements around the caret, outermost first; clicking a
// segment selects that element's start tag in the editor.
//
// The path is computed 150 ms after the last change of tab, text or caret, off
// the main thread; a change while it is pending or running cancels it, and a
// result that arrives after a newer change is dropped. The strip takes no room
// unless the active tab is an HTML document and the path is not empty; leaving
// an HTML tab hides it at once. Main thread only.
class HTMLBreadcrumbBar : public QWidget {
    Q_OBJECT
public:
    // The identity of one computation.
    struct ComputeKey {
        std::optional<QUuid> id;
        // The stand-in for the text of an HTML tab (none for other tabs): its
        // document's revision.
        bool isHTML = false;
        quint64 revision = 0;
        int offset = 0;
        friend bool operator==(const ComputeKey &, const ComputeKey &) = default;
    };

    explicit HTMLBreadcrumbBar(AppState &state, QWidget *parent = nullptr);
    ~HTMLBreadcrumbBar() override;

    static constexpr int debounceMilliseconds = 150;

    const QList<TRVBreadcrumbSegment> &segments() const { return m_segments; }
    // Whether a computation is waiting or running.
    bool isComputing() const { return m_debounce.isActive() || m_running; }
    // The segment buttons, in order (for tests).
    QList<QAbstractButton *> segmentButtons() const;

    // A selected text tab whose name ends in ".html" or ".htm", in any case.
    static bool isHTMLDocument(const AppState &state);

    static const QColor &breadcrumbTagColor();
    static const QColor &breadcrumbIDColor();
    static const QColor &breadcrumbClassColor();

signals:
    void segmentsChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ComputeKey computeKey() const;
    // Restarts the computation when the key changed: at once with no path for
    // a tab that is not an HTML document, else after the pause.
    void refreshSegments();
    // The path for the current key, off the main thread.
    void compute();
    void setSegments(QList<TRVBreadcrumbSegment> segments);
    void rebuildStrip();
    void jumpToSegment(const TRVBreadcrumbSegment &segment);

    QPointer<AppState> m_state;
    QList<TRVBreadcrumbSegment> m_segments;
    ComputeKey m_key;
    quint64 m_generation = 0;
    bool m_running = false;
    QTimer m_debounce;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_rowLayout = nullptr;
};
