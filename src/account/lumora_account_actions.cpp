// The account actions: e-mail updates, devices, signing out here or
// everywhere, deleting the account and opening its manage page.
#include "account/lumora_account.h"

#include "account/lumora_session.h"
#include "platform/url_opener.h"
#include "transfer/transfer_log.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

namespace {

// These are the texts `problem` can hold; status codes, service codes and exception texts go to
// the log instead.
const QString cantReach = QStringLiteral("Can’t reach the server. Check your connection and try again.");
const QString tooMany = QStringLiteral("Too many attempts. Please try again in a few minutes.");
const QString blocked = QStringLiteral("Emails can’t be sent to this address.");
const QString wentWrong = QStringLiteral("Something went wrong. Please try again later.");

// Only 429 has a message of its own: 403 and 500 both give the general one.
QString statusProblem(int status) { return status == 429 ? tooMany : wentWrong; }

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

} // namespace

// Rethrows the exception to sort it by type, with the session's own errors tried first. `error`
// must not be null, which holds when it is std::current_exception() taken inside a catch block.
void TRVLumoraAccount::reportFailure(std::exception_ptr error, const QString &context, bool showProblem) {
    try {
        std::rethrow_exception(error);
    } catch (const TRVLumoraSessionError &e) {
        switch (e.kind()) {
        // A network failure sets the message but writes no log line.
        case TRVLumoraSessionError::Case::network:
            if (showProblem) m_problem.set(cantReach);
            break;
        case TRVLumoraSessionError::Case::http:
            if (showProblem) m_problem.set(statusProblem(e.status()));
            TransferLog::log(QStringLiteral("Account: %1 — HTTP %2 (%3)").arg(context).arg(e.status()).arg(e.code()));
            break;
        // These two give neither a message nor a log line, even with `showProblem`.
        case TRVLumoraSessionError::Case::signedOut:
        case TRVLumoraSessionError::Case::revoked:
            break;
        }
    } catch (const std::exception &e) {
        if (showProblem) m_problem.set(wentWrong);
        TransferLog::log(QStringLiteral("Account: %1 — %2").arg(context, QString::fromUtf8(e.what())));
    } catch (...) {
        if (showProblem) m_problem.set(wentWrong);
        TransferLog::log(QStringLiteral("Account: %1 — unknown error").arg(context));
    }
}

QCoro::Task<> TRVLumoraAccount::setEmailUpdates(bool on) {
    if (!hasSession()) co_return;
    // Turning the updates on sends {"email":{"general":true}}.
    const QByteArray body = compact({{QStringLiteral("email"), QJsonObject{{QStringLiteral("general"), on}}}});
    if (body.isEmpty()) co_return;
    m_problem.set(std::nullopt);
    m_isWorking.set(true);
    try {
        const LumoraReply reply = co_await m_session.send(QStringLiteral("PATCH"), QStringLiteral("account/me"), body);
        const QString code = errorCode(reply.body);
        if (reply.status == 200) {
            const QJsonDocument document = QJsonDocument::fromJson(reply.body);
            // The reply is handled like that of GET account/me, so the views follow the change
            // without a second request.
            if (document.isObject()) co_await applyProfileReply(document.object());
            TransferLog::log(QStringLiteral("Account: PATCH /account/me (email.general) → 200"));
        } else if (reply.status == 409 && code == QLatin1String("email_blocked")) {
            m_problem.set(blocked);
            TransferLog::log(QStringLiteral("Account: PATCH /account/me (email.general) → 409 email_blocked"));
            // Reads the profile again after a refusal, so the views show the setting the service
            // really holds.
            refreshProfile();
        } else {
            m_problem.set(statusProblem(reply.status));
            TransferLog::log(
                QStringLiteral("Account: PATCH /account/me (email.general) → HTTP %1 (%2)").arg(reply.status).arg(code));
            refreshProfile();
        }
    } catch (...) {
        reportFailure(std::current_exception(), QStringLiteral("PATCH /account/me"), true);
    }
    // No path leaves the try block early, so the flag is cleared after success, refusal and
    // failure alike.
    m_isWorking.set(false);
}

QCoro::Task<> TRVLumoraAccount::removeDevice(QString id) {
    // One action at a time: `isWorking` is set before the first wait and turns a second call away.
    if (!hasSession() || isWorking()) co_return;
    m_problem.set(std::nullopt);
    m_isWorking.set(true);
    // One path segment: a "/" in the identifier is encoded too.
    const QString path = QStringLiteral("account/devices/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
    try {
        const LumoraReply reply = co_await m_session.send(QStringLiteral("DELETE"), path);
        // The log line has "…" in place of the identifier, which must not reach the log.
        QString line = QStringLiteral("Account: DELETE /account/devices/… → HTTP %1").arg(reply.status);
        if (reply.status != 200) line += QStringLiteral(" (%1)").arg(errorCode(reply.body));
        TransferLog::log(line);
        // 404 counts as done too, since the device is then already gone from the service.
        if (reply.status == 200 || reply.status == 404) {
            // Removing this computer's own device ends the session here as well, so all local
            // state goes and no profile read follows. Case is ignored: "AB-1" and "ab-1" are the
            // same device.
            if (id.compare(m_session.deviceIdentifier(), Qt::CaseInsensitive) == 0) {
                co_await forget();
                // Needed here because the early return skips the line at the end.
                m_isWorking.set(false);
                co_return;
            }
            if (profile()) {
                // The device is taken out of a copy, and setting that copy lets the observed value
                // announce the change. The list is thus right before the refresh below has
                // answered.
                Profile changed = *profile();
                changed.devices.removeIf([&id](const Profile::Device &d) { return d.id == id; });
                m_profile.set(changed);
            }
        } else {
            m_problem.set(statusProblem(reply.status));
        }
        // Runs after a refused removal too, so the list matches the service again.
        refreshProfile();
    } catch (...) {
        reportFailure(std::current_exception(), QStringLiteral("DELETE /account/devices"), true);
    }
    m_isWorking.set(false);
}

QCoro::Task<> TRVLumoraAccount::signOut() {
    if (isWorking()) co_return;
    // Without a session there is nothing to tell the service, and only the remembered account is
    // left to forget.
    if (!hasSession()) {
        co_await forget();
        TransferLog::log(QStringLiteral("Account: signed out (no session) — account forgotten on this computer"));
        co_return;
    }
    m_isWorking.set(true);
    m_problem.set(std::nullopt);
    try {
        const LumoraReply reply =
            co_await m_session.send(QStringLiteral("POST"), QStringLiteral("account/session/signout"), QByteArray("{}"));
        // The status is only logged: signing out on this computer does not depend on what the
        // service answers.
        TransferLog::log(QStringLiteral("Account: POST /account/session/signout → HTTP %1").arg(reply.status));
    } catch (...) {
        TransferLog::log(QStringLiteral("Account: sign out — the service did not answer, forgetting anyway"));
    }
    // sessionDidEnd() may have run during the request and forgotten everything already. The check
    // then avoids a second forget() and a second forgotten() signal.
    if (hasSession() || current()) co_await forget();
    // Set after the wait, as sessionDidEnd() may have turned it on meanwhile; a sign-out the user
    // asked for is not shown as a session the service ended.
    m_sessionEnded.set(false);
    TransferLog::log(QStringLiteral("Account: signed out — account and session forgotten on this computer"));
    m_isWorking.set(false);
}

// Unlike signOut(), this keeps the local account and session unless the service answers 200.
QCoro::Task<> TRVLumoraAccount::signOutEverywhere() {
    co_await performAndForget(
        QStringLiteral("POST"), QStringLiteral("account/session/signout-all"), QByteArray("{}"),
        [](int status, const QByteArray &) { return status == 200; }, QStringLiteral("signed out of all devices"));
}

QCoro::Task<> TRVLumoraAccount::deleteAccount() {
    co_await performAndForget(
        QStringLiteral("DELETE"), QStringLiteral("account"), std::nullopt,
        [](int status, const QByteArray &body) {
            const QJsonDocument document = QJsonDocument::fromJson(body);
            const QJsonValue deleted = document.object().value(QStringLiteral("deleted"));
            // Success needs both status 200 and a real boolean: {"deleted":true} passes,
            // {"deleted":1} and {"deleted":"true"} do not. For a body that is no object the lookup
            // above yields an undefined value, so it fails as well.
            return status == 200 && document.isObject() && deleted.isBool() && deleted.toBool();
        },
        QStringLiteral("account deleted"));
}

// Sends one request and clears the local state only if `isSuccess` accepts the reply. After any
// other reply the account stays, so the action can be tried again.
QCoro::Task<> TRVLumoraAccount::performAndForget(QString method, QString path, std::optional<QByteArray> body,
                                                 std::function<bool(int, const QByteArray &)> isSuccess, QString what) {
    if (!hasSession() || isWorking()) co_return;
    m_isWorking.set(true);
    m_problem.set(std::nullopt);
    try {
        const LumoraReply reply = co_await m_session.send(method, path, body);
        if (isSuccess(reply.status, reply.body)) {
            co_await forget();
            m_sessionEnded.set(false);
            // The text names 200 outright, which holds because both predicates passed in require
            // it. One that accepts another status needs this line changed.
            TransferLog::log(QStringLiteral("Account: %1 /%2 → 200 — %3, local state cleared").arg(method, path, what));
        } else {
            // A 200 that the predicate refuses also lands here and gives the general message.
            m_problem.set(statusProblem(reply.status));
            TransferLog::log(QStringLiteral("Account: %1 /%2 → HTTP %3 (%4)")
                                 .arg(method, path)
                                 .arg(reply.status)
                                 .arg(errorCode(reply.body)));
        }
    } catch (...) {
        reportFailure(std::current_exception(), method + QStringLiteral(" /") + path, true);
    }
    m_isWorking.set(false);
}

QCoro::Task<> TRVLumoraAccount::openManagePage(std::optional<QUrl> fallback) {
    if (isOpeningManagePage()) co_return;
    std::optional<QUrl> fallbackPage = fallback;
    // The profile's address wins over the one the caller passed.
    if (profile() && profile()->accountUrl) fallbackPage = profile()->accountUrl;
    const std::optional<QString> stored = m_session.keychainRead(LumoraItem::manageUrl);
    const QUrl link = stored ? QUrl(*stored, QUrl::StrictMode) : QUrl();
    // Without a usable link the flag is corrected and the fallback opened; with no fallback
    // either, nothing opens.
    if (!stored || !link.isValid() || link.isEmpty()) {
        m_hasManageLink.set(false);
        if (fallbackPage) open(*fallbackPage);
        co_return;
    }
    // A HEAD request asks whether the link still works without fetching the page.
    QNetworkRequest request(link);
    // In milliseconds: after 10 seconds without progress the request ends, and the link is opened
    // by the branch for a missing status.
    request.setTransferTimeout(10000);
    m_isOpeningManagePage.set(true);
    // The deleter runs on every way out of the coroutine. It uses deleteLater() because a reply
    // must not be deleted directly while its own signal is being handled.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(manageNetwork().head(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    QNetworkReply *pending = reply.get();
    co_await pending;
    m_isOpeningManagePage.set(false);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer came, for example offline or after the timeout. That does not
    // show the link to be dead, so it is opened.
    if (!status.isValid()) {
        TransferLog::log(QStringLiteral("Account: manage link — HEAD without an answer, opening it anyway"));
        open(link);
        co_return;
    }
    // Only 410 marks the link as revoked and removes it from the keyring. Any other status, such
    // as 404 or 500, still opens it below.
    if (status.toInt() == 410) {
        co_await m_session.keychainDelete(LumoraItem::manageUrl);
        m_hasManageLink.set(false);
        TransferLog::log(QStringLiteral("Account: manage link revoked"));
        if (fallbackPage) open(*fallbackPage);
        co_return;
    }
    open(link);
}
