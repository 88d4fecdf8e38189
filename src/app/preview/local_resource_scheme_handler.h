#pragma once

#include "preview/served_root.h"

#include <QByteArray>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <optional>

class QThread;

// Answers "trvpreview://local/<path>" requests of one web profile from one
// served folder, and one page from memory. Belongs to the main thread; files
// are opened on its "trv.preview.scheme" thread in the order requested.
class TRVLocalResourceSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static constexpr const char *schemeName = "trvpreview";
    static constexpr const char *queueLabel = "trv.preview.scheme";

    // Makes the scheme known to the web engine: must run before the
    // application object exists.
    static void registerScheme();

    // A page answered from memory as HTML.
    struct Document {
        // Relative to the root, no leading slash.
        QString documentPath;
        QByteArray bytes;
    };

    explicit TRVLocalResourceSchemeHandler(QObject *parent = nullptr);
    ~TRVLocalResourceSchemeHandler() override;

    // The folder requests are answered from; without one only `document` is.
    std::optional<TRVServedRoot> root;
    std::optional<Document> document;

    // Runs on the file thread before each file is opened (tests delay reads with it).
    std::function<void()> beforeOpen;

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    QThread *m_thread = nullptr;
    QObject *m_io = nullptr;
};
