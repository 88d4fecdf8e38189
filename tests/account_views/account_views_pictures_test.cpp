// The card and the pane drawn signed out and signed in, in a light and a
// dark palette. With CORVALLO_ACCOUNT_PICTURES set to a folder, each pair is
// also saved there as a PNG (light on the left, dark on the right).

#include "account_views_fixture.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

QPalette picturesDarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    dark.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xeb));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Link, QColor(0x6e, 0xa8, 0xfe));
    dark.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
    return dark;
}

double picturesLightness(const QImage &image) {
    double sum = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) sum += QColor(image.pixel(x, y)).lightnessF();
    return sum / ((image.height() + 3) / 4 * ((image.width() + 3) / 4));
}

class AccountPicturesTest : public AccountViewsTest {
protected:
    void TearDown() override {
        QApplication::setPalette(QApplication::style()->standardPalette());
        AccountViewsTest::TearDown();
    }

    // The view drawn in the palette, in a window of that size.
    QImage draw(const std::function<QWidget *()> &make, const QPalette &palette, QSize size) {
        QApplication::setPalette(palette);
        show(make());
        host->setPalette(palette);
        host->setAutoFillBackground(true);
        host->resize(size);
        runPostedWork();
        QTest::qWait(100);
        const QImage picture = host->grab().toImage();
        host.reset();
        return picture;
    }

    void drawBoth(const QString &name, const std::function<QWidget *()> &make, QSize size) {
        const QPalette light = QApplication::style()->standardPalette();
        const QImage lightPicture = draw(make, light, size);
        const QImage darkPicture = draw(make, picturesDarkPalette(), size);
        EXPECT_LT(picturesLightness(darkPicture) + 0.3, picturesLightness(lightPicture)) << name.toStdString();
        const QString folder = qEnvironmentVariable("CORVALLO_ACCOUNT_PICTURES");
        if (folder.isEmpty()) return;
        QImage pair(lightPicture.width() + darkPicture.width(), qMax(lightPicture.height(), darkPicture.height()),
                    QImage::Format_RGB32);
        pair.fill(Qt::gray);
        QPainter painter(&pair);
        painter.drawImage(0, 0, lightPicture);
        painter.drawImage(lightPicture.width(), 0, darkPicture);
        painter.end();
        QDir().mkpath(folder);
        EXPECT_TRUE(pair.save(folder + "/acct76-" + name + ".png"));
    }

    QWidget *card() { return new TRVLumoraUpdatesCard(*account, *signup, QColor(0x2f, 0x6f, 0xeb)); }
    QWidget *pane() { return new AccountSettingsPane(*account, *signup); }
};

} // namespace

TEST_F(AccountPicturesTest, theCardAndThePaneSignedOutAndSignedInLightAndDark) {
    loadConfig();
    fake.config.insert("accountMethods",
                       QJsonObject{{"email", true}, {"web", QJsonObject{{"apple", true}, {"google", true}, {"microsoft", true}}}});
    signup.reset();
    makeSignup();
    loadConfig();
    drawBoth("card-signed-out", [this] { return card(); }, QSize(520, 300));
    drawBoth("pane-signed-out", [this] { return pane(); }, QSize(560, 620));

    fake.profile.insert("devices", QJsonArray{QJsonObject{{"id", "dev-this"}, {"name", "Workstation"},
                                                          {"platform", "linux"}, {"app", "corvallo"},
                                                          {"osVersion", "Debian 12"}, {"appVersion", "2.1"},
                                                          {"appBuild", "340"}, {"current", true}},
                                              QJsonObject{{"id", "dev-other"}, {"name", "Studio Mac"},
                                                          {"platform", "mac"}, {"osVersion", "14.2"},
                                                          {"app", "corvallo"}, {"appVersion", "2.0"},
                                                          {"lastSeenAt", QDateTime::currentDateTimeUtc().addSecs(-7200)
                                                                             .toString(Qt::ISODate)}}});
    show(pane());
    signInThroughControls("corvallo.settings.account");
    ASSERT_FALSE(HasFatalFailure());
    host.reset();
    drawBoth("card-signed-in", [this] { return card(); }, QSize(520, 110));
    drawBoth("pane-signed-in", [this] { return pane(); }, QSize(560, 760));
}
