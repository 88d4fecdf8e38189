// The account tools: the Lumora account's state, read-only, and the two
// places where the person acts on it (the welcome window's account card and
// the Account pane). No token, link or identifier ever reaches an answer.

#include "account/lumora_account.h"
#include "account/lumora_signup.h"
#include "automation/command_server.h"
#include "settings/settings_request.h"
#include "welcome/welcome_window_access.h"

#include <QJsonArray>

namespace {

QJsonValue accountTextOrNull(const std::optional<QString> &text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonObject TRVCommandServer::accountStatus(const QJsonObject &arguments) {
    const bool refresh = optionalBool(arguments, QStringLiteral("refresh")).value_or(false);
    TRVLumoraAccount &account = TRVLumoraAccount::shared();
    if (refresh) account.refreshProfile();

    QJsonObject state{
        {QStringLiteral("signedIn"), account.signedIn()},
        {QStringLiteral("needsSignInAgain"), account.needsSignInAgain()},
        {QStringLiteral("sessionEnded"), account.sessionEnded()},
        {QStringLiteral("channel"), QStringLiteral("direct")},
        {QStringLiteral("app"), QStringLiteral("corvallo")},
        {QStringLiteral("profileLoading"), account.isLoadingProfile()},
    };
    if (const std::optional<Lumora::Account> &current = account.current()) {
        state.insert(QStringLiteral("provider"), Lumora::rawValue(current->provider));
        state.insert(QStringLiteral("name"), accountTextOrNull(current->displayName));
        state.insert(QStringLiteral("email"), accountTextOrNull(current->email));
        state.insert(QStringLiteral("methods"), QJsonArray::fromStringList(current->methods.value_or(QStringList())));
        state.insert(QStringLiteral("hasAccountId"), current->accountID.has_value());
        state.insert(QStringLiteral("signedInAt"), dateText(current->signedInAt));
    }
    const std::optional<Lumora::Profile> &profile = account.profile();
    state.insert(QStringLiteral("emailUpdates"), profile ? QJsonValue(profile->emailGeneral) : QJsonValue(QJsonValue::Null));
    state.insert(QStringLiteral("devices"),
                 profile ? QJsonValue(qint64(profile->devices.size())) : QJsonValue(QJsonValue::Null));
    return state;
}

QCoro::Task<std::optional<QJsonValue>> TRVCommandServer::dispatchAccountTool(QString name, QJsonObject arguments) {
    if (name == QLatin1String("account.status")) co_return accountStatus(arguments);
    if (name == QLatin1String("account.showAccountCard")) {
        TRVWelcomeWindowAccess &welcome = TRVWelcomeWindowAccess::shared();
        if (welcome.show) welcome.show(true);
        const QJsonObject answer{{QStringLiteral("shown"), welcome.isShown && welcome.isShown()},
                                 {QStringLiteral("cardVisible"), TRVLumoraSignup::shared().visibleThisShowing()}};
        co_return answer;
    }
    if (name == QLatin1String("account.openSettings")) {
        requestSettingsPane(QStringLiteral("Account"));
        const QJsonObject answer{{QStringLiteral("pane"), QStringLiteral("Account")}};
        co_return answer;
    }
    co_return std::nullopt;
}
