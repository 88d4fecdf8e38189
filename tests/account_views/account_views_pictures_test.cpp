// The card and the pane drawn signed out and signed in, in a light and a
// dark palette: every text on them stands out from what it is drawn on, in
// both, and the dark one is drawn dark.

#include "account_views_fixture.h"

#include <QApplication>
#include <QHash>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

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

double relativeLuminance(QRgb rgb) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A text on the view: where it is drawn, in the host's coordinates.
struct TextRegion {
    QString text;
    QRect rect;
};

// Every enabled text the view shows: labels, buttons' titles and empty
// fields' placeholders, each without its frame.
QList<TextRegion> shownTexts(QWidget *host) {
    QList<TextRegion> regions;
    for (QWidget *widget : host->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(host) || !widget->isEnabled()) continue;
        QString text;
        QRect inside = widget->rect();
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            text = label->text();
            inside = label->contentsRect();
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            text = button->text();
            inside = button->rect().adjusted(4, 4, -4, -4);
        } else if (auto *field = qobject_cast<QLineEdit *>(widget); field && field->text().isEmpty()) {
            text = field->placeholderText();
            inside = field->rect().adjusted(4, 4, -4, -4);
        }
        if (text.trimmed().isEmpty()) continue;
        regions.append({text, inside.translated(widget->mapTo(host, QPoint(0, 0)))});
    }
    return regions;
}

// How far a text's pixels stand out from the colour most of its region is
// painted in (what it is drawn on), as a contrast ratio: the ratio the
// eighth most distinct pixel reaches, so a stray dot doesn't count as text.
double inkContrast(const QImage &image, const QRect &region) {
    QHash<QRgb, int> counts;
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    if (counts.isEmpty()) return 1;
    QRgb background = counts.constBegin().key();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() > counts.value(background)) background = it.key();
    std::vector<double> ratios;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        ratios.insert(ratios.end(), size_t(it.value()), contrastRatio(it.key(), background));
    const size_t eighth = std::min<size_t>(8, ratios.size());
    std::nth_element(ratios.begin(), ratios.begin() + eighth - 1, ratios.end(), std::greater<>());
    return ratios[eighth - 1];
}

class AccountPicturesTest : public AccountViewsTest {
protected:
    void TearDown() override {
        QApplication::setPalette(QApplication::style()->standardPalette());
        AccountViewsTest::TearDown();
    }

    struct Drawing {
        QImage picture;
        QList<TextRegion> texts;
    };
    // The view drawn in the palette, in a window of that size.
    Drawing draw(const std::function<QWidget *()> &make, const QPalette &palette, QSize size) {
        QApplication::setPalette(palette);
        show(make());
        host->setPalette(palette);
        host->setAutoFillBackground(true);
        host->resize(size);
        EXPECT_TRUE(runPostedWork());
        // No blinking text cursor in the picture.
        if (QWidget *focused = QApplication::focusWidget()) focused->clearFocus();
        Drawing drawing{host->grab().toImage(), shownTexts(host.get())};
        host.reset();
        return drawing;
    }

    // Both pictures: the dark one is darker, and in each every text is drawn
    // legibly on what is behind it.
    void drawBoth(const QString &name, const std::function<QWidget *()> &make, QSize size) {
        SCOPED_TRACE(name.toStdString());
        const Drawing light = draw(make, QApplication::style()->standardPalette(), size);
        const Drawing dark = draw(make, picturesDarkPalette(), size);
        EXPECT_LT(picturesLightness(dark.picture) + 0.3, picturesLightness(light.picture));
        ASSERT_FALSE(light.texts.isEmpty());
        for (const Drawing *drawing : {&light, &dark}) {
            const char *palette = drawing == &light ? "light" : "dark";
            for (const TextRegion &text : drawing->texts) {
                const double contrast = inkContrast(drawing->picture, text.rect);
                EXPECT_GE(contrast, 2.5) << palette << ": \"" << text.text.toStdString() << "\"";
            }
        }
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
