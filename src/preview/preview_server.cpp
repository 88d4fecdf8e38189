#include "preview/preview_server.h"

TRVPreviewServer::TRVPreviewServer(QObject *parent) : QObject(parent) {}

TRVPreviewServer::~TRVPreviewServer() { stop(); }

std::optional<QString> TRVPreviewServer::address() const {
    if (!m_activePort) return std::nullopt;
    return QStringLiteral("http://127.0.0.1:%1").arg(*m_activePort);
}

void TRVPreviewServer::stop() {
    const bool hadPort = m_activePort.has_value();
    const bool hadRoot = m_root.has_value();
    m_activePort.reset();
    m_root.reset();
    if (hadPort) emit activePortChanged();
    if (hadRoot) emit servedRootChanged();
}
