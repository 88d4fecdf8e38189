// The account tools: the Lumora account's state, read-only, and the two
// places where the person acts on it (the welcome window's account card and
// the Account pane). No token, link or identifier ever reaches an answer.

#include "account/lumora_account.h"
#include "account/lumora_signup.h"
#include "automation/command_frame.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "settings/settings_request.h"
#include "welcome/welcome_window_access.h"

#include <QJsonArray>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

// Answers three immediate tools from shared objects: the account, the welcome window's hooks, the
// signup card and the settings request. The status tool starts with the sign-in flags, adds the
// account's own fields when there is a current account, and ends with the profile's. The other two
// bring up a place where the person can act, and sign nobody in themselves. The group declares no
// fields, so an answer reflects the shared objects at the moment of the call.
QJsonValue accountTextOrNull(const std::optional<QString> &text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

class AccountTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.addImmediate(u"account.status"_s, [this](const QJsonObject &arguments) { return accountStatus(arguments); });
        table.addImmediate(u"account.showAccountCard"_s, [this](const QJsonObject &) { return showAccountCard(); });
        table.addImmediate(u"account.openSettings"_s, [this](const QJsonObject &) { return openAccountSettings(); });
    }

private:
    // The account state object; `refresh` true starts a profile read first.
    QJsonObject accountStatus(const QJsonObject &arguments) const;
    QJsonObject showAccountCard() const;
    QJsonObject openAccountSettings() const;
};

} // namespace

std::unique_ptr<TRVToolGroup> makeAccountTools(const TRVToolWindows &windows) {
    return std::make_unique<AccountTools>(windows);
}

QJsonObject AccountTools::accountStatus(const QJsonObject &arguments) const {
    const bool refresh = optionalBool(arguments, QStringLiteral("refresh")).value_or(false);
    TRVLumoraAccount &account = TRVLumoraAccount::shared();
    // Comes before the state is read, so that profileLoading can already show this read. The
    // answer doesn't wait for it: the profile fields may still be the earlier ones, and a caller
    // who wants fresh ones asks again.
    if (refresh) account.refreshProfile();

    QJsonObject state{
        {QStringLiteral("signedIn"), account.signedIn()},
        {QStringLiteral("needsSignInAgain"), account.needsSignInAgain()},
        {QStringLiteral("sessionEnded"), account.sessionEnded()},
        {QStringLiteral("channel"), QStringLiteral("direct")},
        {QStringLiteral("app"), QStringLiteral("corvallo")},
        {QStringLiteral("profileLoading"), account.isLoadingProfile()},
    };
    // Without a current account these keys are left out, unlike the profile keys below, which are
    // then null.
    if (const std::optional<Lumora::Account> &current = account.current()) {
        state.insert(QStringLiteral("provider"), Lumora::rawValue(current->provider));
        state.insert(QStringLiteral("name"), accountTextOrNull(current->displayName));
        state.insert(QStringLiteral("email"), accountTextOrNull(current->email));
        state.insert(QStringLiteral("methods"), QJsonArray::fromStringList(current->methods.value_or(QStringList())));
        // Tells whether there is an identifier without giving it out.
        state.insert(QStringLiteral("hasAccountId"), current->accountID.has_value());
        state.insert(QStringLiteral("signedInAt"), dateText(current->signedInAt));
    }
    const std::optional<Lumora::Profile> &profile = account.profile();
    state.insert(QStringLiteral("emailUpdates"), profile ? QJsonValue(profile->emailGeneral) : QJsonValue(QJsonValue::Null));
    // Null means no profile is held, while 0 is a profile with no devices.
    state.insert(QStringLiteral("devices"),
                 profile ? QJsonValue(qint64(profile->devices.size())) : QJsonValue(QJsonValue::Null));
    return state;
}

QJsonObject AccountTools::showAccountCard() const {
    TRVWelcomeWindowAccess &welcome = TRVWelcomeWindowAccess::shared();
    // Either hook can be unset, so each is tested before it is called; without isShown the answer
    // is false.
    if (welcome.show) welcome.show(true);
    return QJsonObject{{QStringLiteral("shown"), welcome.isShown && welcome.isShown()},
                       {QStringLiteral("cardVisible"), TRVLumoraSignup::shared().visibleThisShowing()}};
}

QJsonObject AccountTools::openAccountSettings() const {
    requestSettingsPane(QStringLiteral("Account"));
    return QJsonObject{{QStringLiteral("pane"), QStringLiteral("Account")}};
}
