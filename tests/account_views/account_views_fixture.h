/*
 * Seeds the fake service's profile with devices, makes a sign-up controller and hosts real account
 * widgets in a window, so that tests can drive them as a user would. A test usually loads the
 * configuration, puts a view in the host, then looks widgets up by object name. The controller is
 * built on the session and account models and the views on the controller, so teardown goes from
 * the outside in: window, pending work, controller, base fixture.
 */
#pragma once

// The account views over a real session, account model and sign-in
// controller, against the fake account service on a loopback port.

#include "account/fake_lumora_service.h"

#include "account/lumora_signup.h"
#include "app/account/account_settings_pane.h"
#include "app/account/account_view_parts.h"
#include "app/account/lumora_updates_card.h"
#include "app/account/sign_in_controls.h"
#include "platform/preferences.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

class AccountViewsTest : public LumoraFixture {
protected:
    void SetUp() override {
        LumoraFixture::SetUp();
        // A fatal failure or a skip in the base only returns from the base's SetUp; without this
        // check the lines below would run on a half-made fixture.
        if (HasFatalFailure() || IsSkipped()) return;
        // This computer and another device.
        fake.profile.insert("devices", QJsonArray{QJsonObject{{"id", "dev-this"}, {"name", "Workstation"},
                                                              {"platform", "linux"}, {"app", "corvallo"},
                                                              {"appVersion", "2.1"}, {"current", true}},
                                                  QJsonObject{{"id", "dev-other"}, {"name", "Laptop"},
                                                              {"platform", "mac"}, {"osVersion", "14.2"}},
                                                  QJsonObject{{"id", "dev-nameless"}, {"platform", "windows"}}});
        makeSignup();
    }
    void TearDown() override {
        host.reset();
        if (signup) {
            // A request still under way could yet end in signedIn, and finishSignIn decides by the
            // phase, so this wait has to come first.
            waitUntil([&] { return signup->phase() != TRVLumoraSignup::Phase::sending; }, 15000);
            finishSignIn();
            waitUntil([&] { return !account->isWorking(); }, 15000);
            runPostedWork();
        }
        signup.reset();
        LumoraFixture::TearDown();
    }

    // A sign-in's keyring writes and its profile read end before the models change.
    void finishSignIn() {
        // In any other phase there may be no such log line, and the wait would run its full 15 s.
        if (signup && signup->phase() == TRVLumoraSignup::Phase::signedIn)
            waitUntil([&] {
                for (const QString &line : logLines())
                    if (line.startsWith("Account: signed in with ")) return true;
                return false;
            }, 15000);
        waitUntil([&] { return !account->isLoadingProfile(); }, 15000);
    }

    void makeSignup() { signup = std::make_unique<TRVLumoraSignup>(*session, *account, Preferences::standard()); }

    // A top-level window holding the view, shown.
    template <typename View>
    View *show(View *view) {
        host = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(host.get());
        // The layout makes the host the view's parent, so resetting host, or the next show,
        // deletes the view.
        layout->addWidget(view);
        layout->addStretch(1);
        host->resize(560, 720);
        host->show();
        return view;
    }

    template <typename T = QWidget>
    T *find(const QString &name) const {
        return host ? host->findChild<T *>(name) : nullptr;
    }
    // Found and shown on screen.
    bool shows(const QString &name) const {
        QWidget *widget = find(name);
        // Measured against the host: a hidden parent in between counts as not shown, whatever the
        // state of the window itself.
        return widget && widget->isVisibleTo(host.get());
    }

    void loadConfig() {
        signup->loadConfigIfNeeded();
        ASSERT_TRUE(waitUntil([&] { return signup->config().has_value(); }));
    }

    // Signs in through the controls of `prefix`: the address, Return, the code, Verify.
    void signInThroughControls(const QString &prefix) {
        auto *email = find<QLineEdit>(prefix + ".email");
        ASSERT_TRUE(email);
        QTest::keyClicks(email, "ada@example.org");
        QTest::keyClick(email, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return shows(prefix + ".code"); }));
        EXPECT_FALSE(shows(prefix + ".email"));
        QTest::keyClicks(find<QLineEdit>(prefix + ".code"), fake.mailedCode);
        auto *verify = find<QPushButton>(prefix + ".verify");
        ASSERT_TRUE(verify && verify->isEnabled());
        QTest::mouseClick(verify, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return account->signedIn(); }, 15000));
        ASSERT_TRUE(waitUntil([&] { return account->profile().has_value() && !account->isLoadingProfile(); }, 15000));
    }

    // Declared before host, so that the default order of destruction also ends the window first.
    std::unique_ptr<TRVLumoraSignup> signup;
    std::unique_ptr<QWidget> host;
};
