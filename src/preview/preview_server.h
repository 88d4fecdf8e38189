#pragma once

#include "preview/served_root.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>

class QThread;
class TRVPreviewServerWorker;

// Why the local server didn't start.
class TRVPreviewServerError : public std::exception {
public:
    enum class Case { portInUse, noFreePort, listenerFailed };

    static TRVPreviewServerError portInUse(quint16 port);
    static TRVPreviewServerError noFreePort(quint16 from, int tried);
    static TRVPreviewServerError listenerFailed(QString message);

    Case kind() const { return m_case; }
    quint16 port() const { return m_port; }
    int tried() const { return m_tried; }
    const QString &message() const { return m_message; }
    QString userText() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    TRVPreviewServerError(Case c, quint16 port, int tried, QString message);
    Case m_case;
    quint16 m_port = 0;
    int m_tried = 0;
    QString m_message;
    QByteArray m_what;
};

// A window's local HTTP server on 127.0.0.1, serving one folder. Made stopped:
// no active port, no served folder, no listener, no requested port. Used on
// the main thread; connections are handled on the "trv.preview.server" thread.
class TRVPreviewServer : public QObject {
    Q_OBJECT
public:
    // The name of the thread connections are handled on.
    static constexpr const char *queueLabel = "trv.preview.server";
    // How many ports a start tries at most.
    static constexpr int maxPortsTried = 20;

    explicit TRVPreviewServer(QObject *parent = nullptr);
    // Stops and joins the connection thread; open connections are dropped.
    ~TRVPreviewServer() override;

    std::optional<quint16> activePort() const { return m_activePort; }
    // The folder of the last successful start, standardised (links kept).
    std::optional<QUrl> servedRoot() const { return m_servedRoot; }
    // Whether it runs with that folder as its root (standardized paths compared).
    bool isServing(const QUrl &folder) const;
    std::optional<quint16> requestedPort() const { return m_requestedPort; }
    // "http://127.0.0.1:<port>" while listening; none while stopped.
    std::optional<QString> url() const;

    // Serves `folder` on `port`, or the next free one of up to 20 ports, and
    // returns the bound port; port 0 lets the system choose. Running with the
    // same folder and requested port already, returns the port untouched.
    // Throws TRVPreviewServerError.
    QCoro::Task<quint16> start(QUrl folder, quint16 port);

    // Closes the listener and clears the fields; harmless when stopped.
    // Accepted connections finish their response.
    void stop();

    // How long a connection may take to send its whole request before it is
    // closed unanswered; applies to listeners started afterwards.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

    // The MIME type sent for a lower-case file-name extension.
    static QString mimeType(const QString &extension) { return TRVServedRoot::mimeType(extension); }

signals:
    void activePortChanged();
    void servedRootChanged();
    void requestedPortChanged();
    void listenerChanged();

private:
    // Binds one listener; throws portInUse or listenerFailed.
    quint16 listen(quint16 port, const TRVServedRoot &root);

    QThread *m_thread = nullptr;
    TRVPreviewServerWorker *m_worker = nullptr;
    std::optional<quint16> m_activePort;
    std::optional<QUrl> m_servedRoot;
    std::optional<quint16> m_requestedPort;
    std::chrono::milliseconds m_requestTimeout{30'000};
};
