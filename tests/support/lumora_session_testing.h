#pragma once

#include "account/lumora_session.h"

#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

// What only tests and benchmarks may change on an account session: its
// address, the authorities it trusts, the keyring service its items live
// under, the copy in memory, and keyring writes made to fail.
class TRVLumoraSessionTesting {
public:
    // False (nothing changed) for an address lumoraBaseUrlIsAllowed refuses.
    static bool setBaseUrl(TRVLumoraSession &session, const QUrl &base);
    static void trustAuthority(TRVLumoraSession &session, const QSslCertificate &authority);
    static void setKeychainService(TRVLumoraSession &session, const QString &service);
    static QString keychainService(const TRVLumoraSession &session);
    static void setTransferTimeout(TRVLumoraSession &session, int milliseconds);
    // Off: every token read is a keyring round trip.
    static void setKeychainCopyEnabled(TRVLumoraSession &session, bool enabled);
    // Saves of these items fail with the keyring's status 2.
    static void failKeychainSaves(TRVLumoraSession &session, QSet<QString> items);
};
