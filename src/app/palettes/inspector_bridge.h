#pragma once

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWebEngineView;

// Carries inspect selections from the preview to the Inspector palette, and
// the palette's breadcrumb clicks back. One per process; main thread only.
class TRVInspectorBridge {
public:
    static TRVInspectorBridge &shared();

    // The palette's page, while a palette shows one.
    QPointer<QWebEngineView> palette_web_view;
    // The most recent payload, replayed when a palette page has loaded.
    std::optional<QString> last_payload;
    // Selects an element by its path in the preview that sent the last payload.
    std::function<void(const QList<qint64> &)> forward_select_by_path;

    // Takes a payload (JSON text of an object): keeps it and hands it to the
    // palette's page as data.
    void push(const QString &payload);
};
