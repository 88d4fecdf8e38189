/*
 * Runs the browser list and the stored browser choice against a private set of XDG directories
 * filled with fake desktop entries. The fixture writes the entries, a test picks a system default
 * through mimeapps.list or a preference through TRVBrowser, and the lookups are then compared with
 * the paths of those entries. The system default only moves a browser to the front of the list,
 * while the stored preference is kept as an ID and resolved to a URL on request.
 */
#include "platform/preferences.h"
#include "preview/browser.h"
#include "support/fake_browsers.h"
#include "support/test_environment.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>

namespace {

class BrowserChoiceTest : public IsolatedTest {
protected:
    // The base set-up comes first because the fixture is built under root(). Tear-down goes the
    // other way round.
    void SetUp() override {
        IsolatedTest::SetUp();
        xdg = std::make_unique<XdgFixture>(root());
        xdg->writeBrowsers(xdg->recorder("browser") + " %u");
    }
    void TearDown() override {
        xdg.reset();
        IsolatedTest::TearDown();
    }
    // Both groups go into one text, so the removal of removed.desktop stands beside whichever
    // default is chosen.
    void setDefault(const QString &id) const {
        XdgFixture::write(xdg->userConfig(), "mimeapps.list",
                          "[Default Applications]\nx-scheme-handler/http=" + id +
                              "\n[Removed Associations]\nx-scheme-handler/http=removed.desktop\n");
    }
    static QStringList names(const QList<TRVBrowser> &browsers) {
        QStringList list;
        for (const TRVBrowser &b : browsers) list.append(b.name);
        return list;
    }
    std::unique_ptr<XdgFixture> xdg;
};

TEST_F(BrowserChoiceTest, InstalledAreSortedWithTheDefaultFirst) {
    // With no default the order is by name alone. Once beta is the default it moves to the front
    // and the others keep their order.
    const QStringList sorted{"Alpha", "beta", "delta (user)", "gamma", "noname"};
    EXPECT_EQ(names(TRVBrowser::installed()), sorted);
    EXPECT_FALSE(TRVBrowser::systemDefault());

    setDefault("beta.desktop");
    EXPECT_EQ(names(TRVBrowser::installed()), (QStringList{"beta", "Alpha", "delta (user)", "gamma", "noname"}));
    const auto fallback = TRVBrowser::systemDefault();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->bundleIdentifier, QString("beta.desktop"));
    EXPECT_EQ(fallback->url, QUrl::fromLocalFile(xdg->systemApps() + "/beta.desktop"));

    // The user's copy of an ID is the one listed, and the default is found by its canonical path.
    setDefault("delta.desktop");
    const QList<TRVBrowser> browsers = TRVBrowser::installed();
    ASSERT_FALSE(browsers.isEmpty());
    EXPECT_EQ(browsers.first().name, "delta (user)");
    EXPECT_EQ(browsers.first().url, QUrl::fromLocalFile(QDir::cleanPath(xdg->userApps() + "/delta.desktop")));
    EXPECT_EQ(browsers.first().bundleIdentifier, QString("delta.desktop"));
}

TEST_F(BrowserChoiceTest, StoredChoiceResolvesOnlyAmongBrowsers) {
    EXPECT_FALSE(TRVBrowser::preferredBundleID());
    EXPECT_FALSE(TRVBrowser::preferredAppURL());
    const struct {
        std::optional<QString> stored;
        std::optional<QString> entryPath; // the preferred URL's file
    } cases[] = {
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
        {QString("gamma.desktop"), xdg->systemApps() + "/gamma.desktop"},
        {QString("delta.desktop"), QDir::cleanPath(xdg->userApps() + "/delta.desktop")},
        {QString("uninstalled.desktop"), std::nullopt},
        {QString("editor.desktop"), std::nullopt},
        {QString("removed.desktop"), std::nullopt},
        {QString("quiet.desktop"), std::nullopt},
    };
    for (const auto &c : cases) {
        TRVBrowser::setPreferredBundleID(c.stored);
        const QString label = c.stored.value_or("<none>");
        // The key is written, never removed: none is stored as "".
        EXPECT_EQ(Preferences::standard().stringValue(TRVBrowser::preferenceKey), c.stored.value_or(QString()))
            << label.toStdString();
        // The stored ID is returned even when it names no usable browser: "editor.desktop" comes
        // back here, while the URL below is nullopt. An empty ID counts as no choice.
        EXPECT_EQ(TRVBrowser::preferredBundleID(),
                  c.stored && !c.stored->isEmpty() ? c.stored : std::nullopt)
            << label.toStdString();
        const auto url = TRVBrowser::preferredAppURL();
        EXPECT_EQ(url, c.entryPath ? std::optional(QUrl::fromLocalFile(*c.entryPath)) : std::nullopt)
            << label.toStdString();
    }
}

TEST_F(BrowserChoiceTest, RecordsOfEntriesAndTheirIcons) {
    const TRVBrowser noname = TRVBrowser::fromAppURL(QUrl::fromLocalFile(xdg->systemApps() + "/noname.desktop"));
    EXPECT_EQ(noname.name, "noname");
    EXPECT_EQ(noname.bundleIdentifier, QString("noname.desktop"));
    // An entry that does not exist still gives a record: the name is the file name without its
    // extension, the URL is kept, there is no bundle identifier, and id() is the path of the URL.
    const QUrl missing = QUrl::fromLocalFile(root() + "/elsewhere/Gone Browser.desktop");
    const TRVBrowser gone = TRVBrowser::fromAppURL(missing);
    EXPECT_EQ(gone.name, "Gone Browser");
    EXPECT_EQ(gone.url, missing);
    EXPECT_FALSE(gone.bundleIdentifier);
    EXPECT_NE(gone, noname);
    EXPECT_EQ(gone.id(), missing.path());

    // An icon given as a file is drawn from that file at the asked size.
    QImage red(32, 32, QImage::Format_ARGB32);
    // One solid colour keeps the centre pixel exactly red after scaling from 32 to 16 pixels.
    red.fill(Qt::red);
    const QString iconPath = root() + "/red.png";
    ASSERT_TRUE(red.save(iconPath));
    XdgFixture::write(xdg->systemApps(), "red.desktop", XdgFixture::browserEntry("Red", "red %u", "Icon=" + iconPath + "\n"));
    const QPixmap icon = TRVBrowser::icon(QUrl::fromLocalFile(xdg->systemApps() + "/red.desktop"), 16);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(16, 16));
    EXPECT_EQ(icon.toImage().pixelColor(8, 8), QColor(Qt::red));
}

} // namespace
