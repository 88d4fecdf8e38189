#pragma once

#include <QObject>
#include <QString>

#include <optional>

// A window's local HTTP preview server on 127.0.0.1. Made stopped: no active
// port, no served folder, no listener, no requested port.
class TRVPreviewServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<int> activePort READ activePort NOTIFY activePortChanged)
public:
    // The name of the thread its listener runs on.
    static constexpr const char *queueLabel = "trv.preview.server";

    explicit TRVPreviewServer(QObject *parent = nullptr);
    ~TRVPreviewServer() override;

    std::optional<int> activePort() const { return m_activePort; }
    std::optional<QString> servedRoot() const { return m_root; }
    std::optional<int> requestedPort() const { return m_requestedPort; }
    // "http://127.0.0.1:<port>" while listening; none while stopped.
    std::optional<QString> address() const;

    // Stops listening and clears the active port and served root; harmless when stopped.
    void stop();

signals:
    void activePortChanged();
    void servedRootChanged();

private:
    std::optional<int> m_activePort;
    std::optional<QString> m_root;
    std::optional<int> m_requestedPort;
};
