#pragma once

#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWebEngineView;

// Carries inspect selections from the preview to the Inspector palette, and
// the palette's breadcrumb clicks back. One per process; main thread only.
// The payloads come from the user's page: they reach the palette's page as
// data only.
class TRVInspectorBridge {
public:
    static TRVInspectorBridge &shared();

    // The largest payload taken, in UTF-8 bytes.
    static constexpr qsizetype maxPayloadBytes = 4 * 1024 * 1024;
    // The most entries a breadcrumb's path may hold.
    static constexpr qsizetype maxPathLength = 256;

    // The palette's page, once it has loaded.
    QPointer<QWebEngineView> palette_web_view;
    // The most recent payload, replayed when a palette page has loaded.
    std::optional<QString> last_payload;
    // Selects an element by its path in the preview that sent the last payload.
    std::function<void(const QList<qint64> &)> forward_select_by_path;

    // Takes a payload: only the JSON text of an object of at most
    // maxPayloadBytes; anything else is ignored. Kept, and handed to the
    // palette's page when one has loaded.
    void push(const QString &payload);
    // Hands the payload to the page's window.__trvPanel.apply as a string
    // literal the page parses.
    static void deliver(QWebEngineView *view, const QString &payload);

    // A palette page finished loading: it becomes the one shown to, and the
    // last payload is replayed into it.
    void pageLoaded(QWebEngineView *view);
    // A palette's view is going: forgotten if it is still the one shown to.
    void viewGoing(QWebEngineView *view);

    // The path of a "trvInspectorSelect" message's body: an object whose
    // `path` is an array of at most maxPathLength finite numbers (true is 1,
    // false 0) within the int range, cut toward zero. None for anything else.
    static std::optional<QList<qint64>> pathOfMessage(const QJsonValue &body);
    // A breadcrumb click from the palette's page: forwarded to the preview
    // when its path is sound and a preview installed its action.
    void receiveSelect(const QJsonValue &body);
};
