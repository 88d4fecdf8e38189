/*
 * Reaches into an account session's private members so that tests can redirect it and make its
 * keyring writes fail. Each function acts on the session it is given and keeps no state of its
 * own.
 */
#include "support/lumora_session_testing.h"

#include "platform/keychain.h"

#include <QNetworkAccessManager>

bool TRVLumoraSessionTesting::setBaseUrl(TRVLumoraSession &session, const QUrl &base) {
    if (!lumoraBaseUrlIsAllowed(base)) return false;
    session.m_baseUrl = base;
    return true;
}

void TRVLumoraSessionTesting::trustAuthority(TRVLumoraSession &session, const QSslCertificate &authority) {
    QList<QSslCertificate> authorities = session.m_extraAuthorities;
    authorities.append(authority);
    session.makeNetwork(authorities);
}

void TRVLumoraSessionTesting::setKeychainService(TRVLumoraSession &session, const QString &service) {
    session.m_service = service;
}

QString TRVLumoraSessionTesting::keychainService(const TRVLumoraSession &session) { return session.m_service; }

void TRVLumoraSessionTesting::setTransferTimeout(TRVLumoraSession &session, int milliseconds) {
    // Applies to the network manager the session holds at this moment; in Qt, 0 turns the timeout
    // off.
    session.m_http->setTransferTimeout(milliseconds);
}

void TRVLumoraSessionTesting::setKeychainCopyEnabled(TRVLumoraSession &session, bool enabled) {
    session.m_useCopy = enabled;
}

void TRVLumoraSessionTesting::failKeychainSaves(TRVLumoraSession &session, QSet<QString> items) {
    // Replaces the session's save function, so a second call sets a new list of items instead of
    // adding to the first.
    session.m_save = [items](QString value, QString item, QString service) -> QCoro::Task<void> {
        // `items` belongs to the lambda, not to the coroutine's frame, so it is read before the
        // first suspension.
        if (items.contains(item)) throw KeychainError::unexpectedStatus(2);
        co_await keychainSaveAwaited(std::move(value), std::move(item), std::move(service));
    };
}
