// The sign-in controls, the provider buttons and the account card against
// the fake service.

#include "account_views_fixture.h"

#include "app/account/provider_buttons.h"
#include "app/common/theme.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Phase = TRVLumoraSignup::Phase;
const QString controlsPrefix = QStringLiteral("test.controls");
const QString card = QStringLiteral("corvallo.welcome.updates");

class SignInControlsTest : public AccountViewsTest {
protected:
    // The host owns the controls returned here; they end with the next show or host.reset.
    TRVLumoraSignInControls *showControls() {
        return show(new TRVLumoraSignInControls(*signup, QColor(0x2f, 0x6f, 0xeb), controlsPrefix, false));
    }
    // The object name of a widget in the controls: ".email" gives "test.controls.email".
    QString p(const char *suffix) const { return controlsPrefix + QLatin1String(suffix); }
};

} // namespace

// Each row brings a fresh controller into one phase, by a step and the service's scripted answer,
// and then compares the whole surface: which rows show, whether they take input, the provider
// column and the status line. The account model is shared by the rows, so each row has to leave it
// signed out.
TEST_F(SignInControlsTest, rowsAndButtonsPerPhaseAndAwaitedCode) {
    enum class Step { none, badAddress, startAnswers, codeTooShort, verifyAnswers, startSlow, verifySlow };
    struct Case {
        const char *name;
        Step step;
        // Without a value the fake service gives its own answer; the rows that start with
        // startAnswers or startSlow must have one, since the step dereferences it.
        std::optional<ScriptedHttpAnswer> answer; // for the last request of the step
        Phase phase;
        bool emailRow, codeRow, entryEnabled, providers, statusRed;
    };
    const auto j = [](const char *body, int status) { return ScriptedHttpAnswer::json(body, status); };
    ScriptedHttpAnswer slow = j("{}", 200);
    // Long enough for the checks to run while the phase is still sending, and well within the 10 s
    // the row later waits for it to end.
    slow.delay = std::chrono::milliseconds(2500);
    const QList<Case> cases{
        {"idle", Step::none, {}, Phase::idle, true, false, true, true, false},
        {"invalid e-mail", Step::badAddress, {}, Phase::invalidEmail, true, false, true, true, true},
        {"rate limited", Step::startAnswers, j("{}", 429), Phase::rateLimited, true, false, true, true, true},
        {"unavailable", Step::startAnswers, j("{}", 503), Phase::unavailable, true, false, true, true, true},
        {"service error", Step::startAnswers, j(R"({"error":"internal"})", 500), Phase::serviceError, true, false, true, true, true},
        {"sending the address", Step::startSlow, slow, Phase::sending, true, false, false, true, false},
        {"code sent", Step::startAnswers, j("{}", 200), Phase::codeSent, false, true, true, true, false},
        {"code too short", Step::codeTooShort, {}, Phase::invalidCode, false, true, true, true, true},
        {"sending the code", Step::verifySlow, {}, Phase::sending, false, true, false, true, false},
        {"sign in again", Step::verifyAnswers, j(R"({"error":"invalid_token"})", 400), Phase::signInAgain, false, true, true, true, true},
        {"signed in", Step::verifyAnswers, {}, Phase::signedIn, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The controls go before the controller they were built on, and a new controller starts
        // from idle without the last row's phase.
        host.reset();
        signup.reset();
        makeSignup();
        loadConfig();
        ASSERT_FALSE(HasFatalFailure());
        showControls();
        switch (c.step) {
        case Step::none: break;
        case Step::badAddress: signup->startEmail("not an address"); break;
        case Step::startAnswers:
        case Step::startSlow:
            // Queued before the request is made, so that the answer is there when the request
            // arrives.
            fake.answerOnce["POST /account/signin/email/start"] << *c.answer;
            signup->startEmail("ada@example.org");
            break;
        case Step::codeTooShort:
        case Step::verifyAnswers:
        case Step::verifySlow:
            signup->startEmail("ada@example.org");
            // The code can be tested only after the address was accepted, so these steps first let
            // an ordinary start request succeed.
            ASSERT_TRUE(waitUntil([&] { return signup->phase() == Phase::codeSent; }));
            // Goes through the field and Return instead of submitCode, and leaves the switch
            // before any answer is queued: two digits are turned down without a verify request,
            // and a queued answer would be left over for the next row.
            if (c.step == Step::codeTooShort) {
                QTest::keyClicks(find<QLineEdit>(p(".code")), "12");
                QTest::keyClick(find<QLineEdit>(p(".code")), Qt::Key_Return);
                break;
            }
            if (c.answer) fake.answerOnce["POST /account/signin/email/verify"] << *c.answer;
            if (c.step == Step::verifySlow) {
                // The late answer refuses the code, so when it comes in after the checks, this row
                // leaves no signed-in account behind.
                ScriptedHttpAnswer late = j(R"({"error":"invalid_code"})", 400);
                late.delay = std::chrono::milliseconds(2500);
                fake.answerOnce["POST /account/signin/email/verify"] << late;
            }
            signup->submitCode(fake.mailedCode);
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return signup->phase() == c.phase; }, 10000)) << int(signup->phase());
        EXPECT_EQ(shows(p(".email")), c.emailRow);
        EXPECT_EQ(shows(p(".email_sign_in")), c.emailRow);
        EXPECT_EQ(shows(p(".code")), c.codeRow);
        EXPECT_EQ(shows(p(".verify")), c.codeRow);
        EXPECT_EQ(shows(p(".another_email")), c.codeRow);
        // In the signed-in row neither entry row is expected and the lookup may find nothing, so
        // the pointer is used only when one of the two is.
        QWidget *field = find(c.codeRow ? p(".code") : p(".email"));
        if (c.emailRow || c.codeRow) {
            EXPECT_EQ(field->isEnabled(), c.entryEnabled);
        }
        EXPECT_EQ(shows(p(".google")), c.providers);
        if (c.providers) {
            QWidget *column = find(p(".google"))->parentWidget();
            // The buttons are disabled and faded through their common parent, not one by one. Both
            // opacities, 0.5 and 1.0, are exact in binary, so comparing them with == holds.
            EXPECT_EQ(column->isEnabled(), c.phase != Phase::sending);
            auto *fade = qobject_cast<QGraphicsOpacityEffect *>(column->graphicsEffect());
            ASSERT_TRUE(fade);
            EXPECT_EQ(fade->opacity(), c.phase == Phase::sending ? 0.5 : 1.0);
        }
        EXPECT_EQ(shows(p(".sign_in_notice")), c.phase != Phase::signedIn);
        auto *status = find<QLabel>(p(".status"));
        // The expected words come from the controller itself, so this checks that the label shows
        // them, not what they say. A phase without a text must hide the label, and its statusRed
        // is then not looked at.
        const std::optional<QString> message = TRVLumoraSignup::phaseText(c.phase);
        EXPECT_EQ(status->isVisibleTo(host.get()), message.has_value());
        if (message) {
            EXPECT_EQ(status->text(), *message);
            EXPECT_EQ(status->palette().color(QPalette::WindowText) == TRVAccountViews::red(), c.statusRed);
            EXPECT_EQ(status->font().weight() == QFont::DemiBold, c.phase == Phase::signedIn);
        }
        EXPECT_FALSE(shows(p(".cancel_web"))) << "no browser was started";
        // A slow answer ends before the next row.
        waitUntil([&] { return signup->phase() != Phase::sending; }, 10000);
        // The signed-in row still has keyring writes and a profile read running here; they must
        // end before the account is forgotten, or they could bring parts of it back into the next
        // row.
        finishSignIn();
        if (account->current()) runTask(account->forget());
    }
}

TEST_F(SignInControlsTest, buttonsEnabledByWhatTheFieldsHold_andTheCodeFieldKeepsSixDigits) {
    // Spaces and tabs alone don't make an address enterable, but a line break does: "\t \t" is
    // refused and "\n" accepted, so replacing the check with a trim of all white space would fail
    // here. Whether the text is a real address is left to the controller.
    const struct {
        const char *email;
        bool enterable;
    } addresses[] = {{"", false}, {"   ", false}, {"\t \t", false}, {" a ", true}, {"\n", true}, {"ada@example.org", true}};
    for (const auto &a : addresses)
        EXPECT_EQ(TRVLumoraSignInControls::emailIsEnterable(a.email), a.enterable) << QByteArray(a.email).toHex().constData();

    loadConfig();
    showControls();
    auto *email = find<QLineEdit>(p(".email"));
    auto *signIn = find<QPushButton>(p(".email_sign_in"));
    EXPECT_FALSE(signIn->isEnabled());
    QTest::keyClicks(email, "   ");
    EXPECT_FALSE(signIn->isEnabled()) << "spaces only";
    QTest::keyClicks(email, "x");
    EXPECT_TRUE(signIn->isEnabled());

    // Replaces the whole text, including the three spaces typed before, so the bare address is
    // what gets sent.
    email->setText("ada@example.org");
    QTest::mouseClick(signIn, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shows(p(".code")); }));
    auto *code = find<QLineEdit>(p(".code"));
    auto *verify = find<QPushButton>(p(".verify"));
    // What is typed, what the field keeps and whether Verify is enabled. Non-digits are dropped
    // before the cut to six: "12a34 5678" becomes 12345678 and then 123456. Digits of other
    // scripts are kept, so "٣٤٥" stays as it is, and is refused only for having three digits.
    const struct {
        const char *typed;
        const char *kept;
        bool enabled;
    } codes[] = {{"12345", "12345", false}, {"123456", "123456", true}, {"1234567", "123456", true},
                 {"12a34 5678", "123456", true}, {"٣٤٥", "٣٤٥", false}, {"abc", "", false}};
    for (const auto &c : codes) {
        // Every entry starts from an empty field; otherwise the six-digit limit would swallow the
        // next one. 0xD9 is the first UTF-8 byte of the Arabic-Indic digits and picks out the one
        // entry that is inserted whole.
        code->clear();
        // Typed key by key when it can be; pasted otherwise.
        if (QByteArray(c.typed).contains('\xd9')) code->insert(QString::fromUtf8(c.typed));
        else QTest::keyClicks(code, QString::fromUtf8(c.typed));
        EXPECT_EQ(code->text(), QString::fromUtf8(c.kept)) << c.typed;
        EXPECT_EQ(verify->isEnabled(), c.enabled) << c.typed;
    }
    // A paste arrives as one change.
    code->clear();
    // The letter, the space and the surplus digits have to be filtered in a single pass here,
    // where typing lets the field correct itself after each key.
    code->insert("12a34 5678");
    EXPECT_EQ(code->text(), "123456");

    // Return with too few digits: the controller's invalid-code text, in red.
    code->setText("123");
    QTest::keyClick(code, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return signup->phase() == Phase::invalidCode; }));
    EXPECT_EQ(find<QLabel>(p(".status"))->text(), *TRVLumoraSignup::phaseText(Phase::invalidCode));
    // Three digits are turned down on this side; no verify request reaches the service.
    EXPECT_EQ(fake.requestsTo("/account/signin/email/verify").size(), 0);

    // Use Another Email empties the code and goes back to the address.
    QTest::mouseClick(find<QPushButton>(p(".another_email")), Qt::LeftButton);
    // The pointers taken earlier are still good: within the controls the rows are hidden and shown
    // again, not rebuilt.
    EXPECT_TRUE(code->text().isEmpty());
    EXPECT_TRUE(shows(p(".email")));
    EXPECT_EQ(email->text(), "ada@example.org") << "the address stays";
}

TEST_F(SignInControlsTest, theProviderColumnFollowsTheConfiguration) {
    struct Case {
        const char *name;
        std::optional<QJsonObject> web; // none: no configuration read
        QStringList present;
    };
    const QList<Case> cases{
        {"no configuration", std::nullopt, {}},
        {"flags off", QJsonObject{{"apple", false}, {"google", false}, {"microsoft", false}}, {}},
        {"apple", QJsonObject{{"apple", true}}, {".apple_web"}},
        {"google and microsoft", QJsonObject{{"google", true}, {"microsoft", true}}, {".google", ".microsoft"}},
        {"all three", QJsonObject{{"apple", true}, {"google", true}, {"microsoft", true}},
         {".apple_web", ".google", ".microsoft"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.reset();
        // The last row's controller would still hold its configuration, and loadConfig's wait
        // would end at once on the old one. The first row needs a controller that has read none.
        signup.reset();
        makeSignup();
        if (c.web) {
            // Replaces the whole configuration, so that nothing from the fake's default one shows
            // through.
            fake.config = QJsonObject{{"accountMethods", QJsonObject{{"email", true}, {"web", *c.web}}}};
            loadConfig();
            ASSERT_FALSE(HasFatalFailure());
        }
        showControls();
        // ".apple" is in no row's list, so this also checks that the web button is the only Apple
        // button that appears.
        for (const char *suffix : {".apple", ".apple_web", ".google", ".microsoft"})
            EXPECT_EQ(shows(p(suffix)), c.present.contains(suffix)) << suffix;
        // These configurations hold accountMethods and nothing else, and no notice appears; with
        // the fake's default configuration the notice shows in every phase but signedIn.
        EXPECT_FALSE(shows(p(".sign_in_notice")));
        EXPECT_TRUE(shows(p(".email"))) << "the e-mail row works on its own";
    }
    // The last row's controls are still in the host, and that row has all three providers.
    EXPECT_EQ(find<TRVProviderButton>(p(".google"))->toolTip(), "Sign in with Google");
    EXPECT_EQ(find<TRVProviderButton>(p(".google"))->height(), 24);
    EXPECT_EQ(find(p(".google"))->parentWidget()->width(), 240);
    EXPECT_EQ(find<TRVWebAppleButton>(p(".apple_web"))->toolTip(), "Sign in with Apple");
}

TEST_F(SignInControlsTest, theAppleButtonIsBlackInTheLightAppearanceAndWhiteInTheDark) {
    loadConfig();
    TRVLumoraSignInControls *controls = showControls();
    QPalette light = controls->palette();
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, Qt::white);
    // Light comes back a third time, so a button that followed only the first change of palette
    // would fail.
    const struct {
        QPalette palette;
        QColor fill, text;
    } cases[] = {{light, Qt::black, Qt::white}, {dark, Qt::white, Qt::black}, {light, Qt::black, Qt::white}};
    for (const auto &c : cases) {
        controls->setPalette(c.palette);
        // Looked up again after each change, so the test holds whether the button is recoloured or
        // replaced.
        auto *apple = find<TRVWebAppleButton>(p(".apple_web"));
        ASSERT_TRUE(apple);
        EXPECT_EQ(apple->dark(), TRVTheme::isDark(c.palette));
        EXPECT_EQ(apple->fillColor(), c.fill);
        EXPECT_EQ(apple->textColor(), c.text);
        // What is drawn: the middle of the left edge is the fill.
        const QImage picture = apple->grab().toImage();
        EXPECT_EQ(QColor(picture.pixel(3, picture.height() / 2)), c.fill);
        // The title is drawn in the text colour on it.
        int textPixels = 0;
        // Counts the pixels within 60 grey levels of the text colour. For black on white that is
        // grey below 60, for white on black above 195, so the fill never counts while the darker
        // or lighter part of a smoothed edge does. The margins keep the button's border out of the
        // count.
        for (int y = 4; y < picture.height() - 4; ++y)
            for (int x = 8; x < picture.width() - 8; ++x)
                textPixels += qAbs(qGray(picture.pixel(x, y)) - qGray(c.text.rgb())) < 60;
        EXPECT_GT(textPixels, 30);
    }
}

TEST_F(SignInControlsTest, aWebSignInInTheBrowserShowsCancel_whichEndsIt) {
    loadConfig();
    showControls();
    int started = 0;
    // Replaces the browser with a session that only counts its start and keeps the completion, so
    // the sign-in stays pending until the test ends it.
    signup->setWebSessionFactory([&started](const QUrl &, WebAuthSession::Completion completion) {
        struct PendingBrowser : WebAuthSession {
            Completion done;
            int *count;
            bool start() override { return ++*count > 0; }
            // Accepts no callback address, which leaves cancel as the only way this session can
            // end.
            bool offerCallback(const QUrl &) override { return false; }
            // Completes within the call, so the test can check the phase right after the click
            // without waiting.
            void cancel() override { done(std::nullopt, WebAuthError{WebAuthError::cancelledCode, "closed"}); }
        };
        auto session = std::make_unique<PendingBrowser>();
        session->done = std::move(completion);
        session->count = &started;
        return session;
    });
    QTest::mouseClick(find(p(".google")), Qt::LeftButton);
    ASSERT_EQ(started, 1);
    // The phase changes within the click as well: no request to the service has to be answered
    // first.
    EXPECT_EQ(signup->phase(), Phase::sending);
    EXPECT_TRUE(shows(p(".cancel_web")));
    EXPECT_FALSE(find(p(".google"))->parentWidget()->isEnabled());
    QTest::mouseClick(find(p(".cancel_web")), Qt::LeftButton);
    EXPECT_NE(signup->phase(), Phase::sending);
    EXPECT_FALSE(signup->isWebSignInPending());
    EXPECT_FALSE(shows(p(".cancel_web")));
    EXPECT_TRUE(find(p(".google"))->parentWidget()->isEnabled());
}

TEST_F(SignInControlsTest, theMarksAreDrawnFromTheirGeometry) {
    QImage google(120, 120, QImage::Format_ARGB32);
    // Starting from transparent makes an unpainted spot recognisable by an alpha of 0.
    google.fill(Qt::transparent);
    {
        QPainter painter(&google);
        TRVGoogleMark::paint(painter, QRectF(0, 0, 120, 120));
    }
    // Ten times the size: radius 48 around (60, 60); each stretch in its colour.
    const auto at = [&](double turn) {
        // Screen y grows downwards, so turns run clockwise: a quarter turn gives cos 0 and sin 1,
        // the point (60, 108), which is the bottom of the ring.
        const double angle = turn * 2 * M_PI; // clockwise on screen from 3 o'clock
        return QColor(google.pixel(int(60 + 48 * std::cos(angle)), int(60 + 48 * std::sin(angle))));
    };
    // Allows less than 8 levels per channel, enough for the rounding of the fractional colours but
    // far less than the distance between the four.
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 && std::abs(a.blue() - b.blue()) < 8;
    };
    EXPECT_TRUE(near(at(0.06), QColor::fromRgbF(0.259f, 0.522f, 0.957f)));
    EXPECT_TRUE(near(at(0.25), QColor::fromRgbF(0.204f, 0.659f, 0.325f))) << "the bottom is green";
    EXPECT_TRUE(near(at(0.47), QColor::fromRgbF(0.984f, 0.737f, 0.02f)));
    EXPECT_TRUE(near(at(0.72), QColor::fromRgbF(0.918f, 0.263f, 0.208f))) << "the top is red";
    EXPECT_EQ(qAlpha(google.pixel(int(60 + 48 * std::cos(0.94 * 2 * M_PI)), int(60 + 48 * std::sin(0.94 * 2 * M_PI)))), 0)
        << "the opening above the bar";
    // The point (85, 60) is 25 px right of the centre, well inside the ring's radius of 48, so
    // only the bar can have painted it.
    EXPECT_TRUE(near(QColor(google.pixel(85, 60)), QColor::fromRgbF(0.259f, 0.522f, 0.957f))) << "the bar";

    QImage microsoft(11, 11, QImage::Format_ARGB32);
    microsoft.fill(Qt::transparent);
    {
        QPainter painter(&microsoft);
        TRVMicrosoftMark::paint(painter, QRectF(0, 0, 11, 11));
    }
    // Eleven pixels hold two cells of 5 with a gap of 1: pixels 0 to 4, the gap at 5, then 6 to
    // 10. Pixels 2 and 8 are the middles of the cells, away from any smoothed edge, so the colours
    // can be compared exactly.
    EXPECT_EQ(microsoft.pixel(2, 2), QColor::fromRgbF(0.95f, 0.31f, 0.13f).rgba());
    EXPECT_EQ(microsoft.pixel(8, 2), QColor::fromRgbF(0.5f, 0.73f, 0.f).rgba());
    EXPECT_EQ(microsoft.pixel(2, 8), QColor::fromRgbF(0.f, 0.64f, 0.94f).rgba());
    EXPECT_EQ(microsoft.pixel(8, 8), QColor::fromRgbF(1.f, 0.73f, 0.f).rgba());
    EXPECT_EQ(qAlpha(microsoft.pixel(5, 5)), 0) << "1 px between the cells";
}

TEST_F(SignInControlsTest, theCardSignsInShowsWhoAndCloses) {
    auto *view = show(new TRVLumoraUpdatesCard(*account, *signup, QColor(0x2f, 0x6f, 0xeb)));
    // loadConfig isn't called in this test; the card has to start the read on its own.
    ASSERT_TRUE(waitUntil([&] { return signup->config().has_value(); })) << "the card asks for the configuration";
    EXPECT_TRUE(shows(card + ".email"));
    EXPECT_TRUE(shows(card + ".privacy"));
    EXPECT_EQ(find(card + ".privacy")->toolTip(), "https://lumora.example/privacy");
    EXPECT_TRUE(shows(card + ".manage_link"));
    EXPECT_FALSE(shows(card + ".signed_in"));
    EXPECT_FALSE(shows(card + ".sign_in_again"));
    // The same button is clicked after the sign-in, so it has to outlast the change of the card's
    // content.
    auto *close = find<QPushButton>(card + ".close");
    EXPECT_EQ(close->toolTip(), "Close — Help ▸ Lumora Account… brings it back");
    EXPECT_EQ(close->accessibleName(), "Close");

    signInThroughControls(card);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return shows(card + ".signed_in"); }));
    // Not merely hidden: once signed in, the card no longer has the sign-in controls at all, so
    // find gives null.
    EXPECT_FALSE(find(card + ".email"));
    // Compares the full text, as the drawn one may be shortened to the card's width.
    EXPECT_EQ(find<TRVAccountViews::ElidedLabel>(card + ".signed_in.title")->fullText(), "Ada");
    EXPECT_EQ(find<TRVAccountViews::ElidedLabel>(card + ".signed_in.detail")->fullText(), "ada@example.org");
    EXPECT_TRUE(shows(card + ".manage"));
    EXPECT_TRUE(find(card + ".manage")->isEnabled());

    QSignalSpy dismissed(view, &TRVLumoraUpdatesCard::dismissed);
    EXPECT_TRUE(signup->visibleThisShowing());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dismissed.size(), 1);
    // Closing has two effects: the card is gone for this showing, and the stored preference
    // remembers it.
    EXPECT_FALSE(signup->visibleThisShowing());
    EXPECT_EQ(Preferences::standard().boolValue(TRVLumoraSignup::cardDismissedKey), true);
}

TEST_F(SignInControlsTest, theCardOfAnAccountWithoutNameOrEmail_andOfOneWithoutASession) {
    Lumora::Account bare;
    bare.provider = Lumora::Provider::google;
    bare.signedInAt = QDateTime::currentDateTimeUtc();
    // The profile the service returns holds only an id, so it can't supply the name or address
    // that the local account lacks. Both lines of the card then fall back to the provider.
    fake.profile.insert("account", QJsonObject{{"id", "acc_7"}});
    const LumoraSessionTokens tokens = fake.issue();
    runTask(account->didSignIn(bare, std::nullopt, tokens.accessToken, tokens.refreshToken, std::nullopt));
    // Before the profile is read the fallback would show anyway, and the check would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return account->profile().has_value(); }));
    show(new TRVLumoraUpdatesCard(*account, *signup, QColor(0x2f, 0x6f, 0xeb)));
    EXPECT_EQ(find<TRVAccountViews::ElidedLabel>(card + ".signed_in.title")->fullText(), "Signed in with Google");
    EXPECT_EQ(find<TRVAccountViews::ElidedLabel>(card + ".signed_in.detail")->fullText(), "Signed in with Google");

    // The same account remembered without a session: the sign-in content with the line.
    runTask(session->keychainClearSession());
    host.reset();
    // The controller was built on the session and account that makeSession is about to replace, so
    // it has to go first.
    signup.reset();
    makeSession(false);
    makeSignup();
    ASSERT_TRUE(account->needsSignInAgain());
    show(new TRVLumoraUpdatesCard(*account, *signup, QColor(0x2f, 0x6f, 0xeb)));
    EXPECT_TRUE(shows(card + ".sign_in_again"));
    EXPECT_EQ(find<QLabel>(card + ".sign_in_again")->text(),
              "Signed in with Google — sign in again to connect this computer.");
    EXPECT_TRUE(shows(card + ".email"));
}
