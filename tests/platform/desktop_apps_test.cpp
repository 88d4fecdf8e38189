/*
 * Exercises the lookup and launching of desktop applications against entry files written into the
 * test's own folders. Entries are read from the user's and the system's application folders, then
 * the mimeapps.list files decide which of them handle a type and which is the default. A chosen
 * entry's Exec line is split into a program and arguments, with the URL put in, and started
 * without a shell. The launch tests read back what a recording program received, so they see the
 * arguments as the child process did.
 */
#include "platform/desktop_apps.h"
#include "support/fake_browsers.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

class DesktopAppsTest : public IsolatedTest {
protected:
    // The order matters: the fixture is built on root(), so the base class goes first, and the
    // browser entries need the recorder's path for their Exec lines.
    void SetUp() override {
        IsolatedTest::SetUp();
        xdg = std::make_unique<XdgFixture>(root());
        program = xdg->recorder("browser");
        xdg->writeBrowsers(program + " %u");
    }
    // Takes things down in the reverse order of SetUp, so the fixture is gone before the base
    // class cleans up.
    void TearDown() override {
        xdg.reset();
        IsolatedTest::TearDown();
    }
    static QStringList ids(const QList<DesktopApps::Entry> &entries) {
        QStringList list;
        for (const auto &e : entries) list.append(e.id);
        return list;
    }
    std::unique_ptr<XdgFixture> xdg;
    QString program;
};

TEST_F(DesktopAppsTest, ListsVisibleApplicationsFirstEntryPerIDWins) {
    // A file in a subfolder gets its ID from the relative path with the slash turned into a dash:
    // vendor/sub.desktop is looked up below as vendor-sub.desktop.
    XdgFixture::write(xdg->systemApps(), "vendor/sub.desktop", XdgFixture::browserEntry("Sub", program));
    XdgFixture::write(xdg->systemApps(), "gone.desktop", XdgFixture::browserEntry("Gone", program, "Hidden=true\n"));
    // An entry whose TryExec program can't be found counts as not installed, even though its Exec
    // program exists.
    XdgFixture::write(xdg->systemApps(), "tryexec.desktop",
                      XdgFixture::browserEntry("Try", program, "TryExec=/nonexistent/corvallo-browser\n"));
    XdgFixture::write(xdg->systemApps(), "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=http://x/\n");
    // The user's hidden copy hides the system's entry of that ID.
    XdgFixture::write(xdg->systemApps(), "masked.desktop", XdgFixture::browserEntry("Masked", program));
    XdgFixture::write(xdg->userApps(), "masked.desktop", XdgFixture::browserEntry("Masked", program, "Hidden=true\n"));

    const struct {
        const char *id;
        const char *name; // nullptr: not listed
    } cases[] = {
        {"gamma.desktop", "gamma"},         {"alpha.desktop", "Alpha"},     {"delta.desktop", "delta (user)"},
        {"noname.desktop", "noname"},       {"vendor-sub.desktop", "Sub"},  {"editor.desktop", "Editor"},
        {"quiet.desktop", nullptr},         {"gone.desktop", nullptr},      {"tryexec.desktop", nullptr},
        {"link.desktop", nullptr},          {"masked.desktop", nullptr},
    };
    for (const auto &c : cases) {
        const auto entry = DesktopApps::entry(QString::fromLatin1(c.id));
        if (!c.name) {
            EXPECT_FALSE(entry) << c.id;
            // There is no entry to look into here, so the name check below must be skipped.
            continue;
        }
        ASSERT_TRUE(entry) << c.id;
        EXPECT_EQ(entry->name, QString::fromUtf8(c.name)) << c.id;
    }
    // The name "delta (user)" and this path both show that the user's file wins over the system's
    // for the same ID.
    EXPECT_EQ(DesktopApps::entry("delta.desktop")->path, QDir::cleanPath(xdg->userApps() + "/delta.desktop"));
    // The losing copy must not appear in the full list as a second entry.
    EXPECT_EQ(ids(DesktopApps::entries()).count("delta.desktop"), 1);
}

TEST_F(DesktopAppsTest, LocalisedNamesFollowTheLocale) {
    const QString path = xdg->systemApps() + "/world.desktop";
    // de_DE has no key of its own and falls back to "de", while de_AT matches exactly. The French
    // name is empty and counts as absent, so the plain Name is used, as it is for C and en_US.
    XdgFixture::write(xdg->systemApps(), "world.desktop",
                      XdgFixture::browserEntry("World", program, "Name[de]=Welt\nName[de_AT]=Welt (AT)\nName[fr]=\n"));
    const struct {
        const char *locale;
        const char *name;
    } cases[] = {{"de_DE", "Welt"}, {"de_AT", "Welt (AT)"}, {"fr_FR", "World"}, {"C", "World"}, {"en_US", "World"}};
    for (const auto &c : cases) {
        // The locale is passed in, so the result doesn't depend on the one the tests run under.
        const auto entry = DesktopApps::entryAtPath(path, QString::fromLatin1(c.locale));
        ASSERT_TRUE(entry) << c.locale;
        EXPECT_EQ(entry->name, QString::fromUtf8(c.name)) << c.locale;
    }
}

TEST_F(DesktopAppsTest, HandlersTakeAddedAndRemovedAssociations) {
    const QString http = "x-scheme-handler/http";
    QStringList handlers = ids(DesktopApps::handlers(http));
    EXPECT_FALSE(handlers.contains("removed.desktop"));
    EXPECT_FALSE(handlers.contains("quiet.desktop"));
    // The editor is a visible application but doesn't handle this scheme until an association is
    // added below.
    EXPECT_FALSE(handlers.contains("editor.desktop"));
    for (const char *id : {"gamma.desktop", "alpha.desktop", "beta.desktop", "delta.desktop", "noname.desktop"})
        EXPECT_TRUE(handlers.contains(QString::fromLatin1(id))) << id;

    // An added association comes first; a system file's removal doesn't undo the user's addition.
    XdgFixture::write(xdg->userConfig(), "mimeapps.list",
                      "[Added Associations]\nx-scheme-handler/http=editor.desktop;\n"
                      "[Removed Associations]\nx-scheme-handler/http=removed.desktop;gamma.desktop\n");
    XdgFixture::write(xdg->systemApps(), "mimeapps.list", "[Removed Associations]\nx-scheme-handler/http=editor.desktop;\n");
    handlers = ids(DesktopApps::handlers(http));
    ASSERT_FALSE(handlers.isEmpty());
    EXPECT_EQ(handlers.first(), "editor.desktop");
    // It was a handler a moment ago; the removal in the user's list is enough to take it out, with
    // its own entry file untouched.
    EXPECT_FALSE(handlers.contains("gamma.desktop"));
    EXPECT_FALSE(handlers.contains("removed.desktop"));
}

TEST_F(DesktopAppsTest, DefaultIsTheFirstInstalledNamedInPrecedenceOrder) {
    // Handlers exist already, but none is promoted to default unless a list names it.
    EXPECT_FALSE(DesktopApps::defaultHandler("x-scheme-handler/http"));
    XdgFixture::write(xdg->systemApps(), "mimeapps.list", "[Default Applications]\nx-scheme-handler/http=gamma.desktop\n");
    EXPECT_EQ(DesktopApps::defaultHandler("x-scheme-handler/http")->id, "gamma.desktop");
    // The system's list still names gamma.desktop, so the next check shows that the user's config
    // is consulted first.
    XdgFixture::write(xdg->userConfig(), "mimeapps.list", "[Default Applications]\nx-scheme-handler/http=beta.desktop\n");
    EXPECT_EQ(DesktopApps::defaultHandler("x-scheme-handler/http")->id, "beta.desktop");

    // xdg-settings, run over the same folders, names the same default.
    QProcess xdgSettings;
    // The tool learns of the test's folders only through the environment, so it gets this
    // process's current one.
    xdgSettings.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    xdgSettings.start("xdg-settings", {"get", "default-web-browser"});
    // This is also false if the tool couldn't be started, so the test needs xdg-settings on the
    // machine.
    ASSERT_TRUE(xdgSettings.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(xdgSettings.readAllStandardOutput()).trimmed(), "beta.desktop");

    // An uninstalled entry is passed over for the next one of its list.
    XdgFixture::write(xdg->userConfig(), "mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/http=uninstalled.desktop;alpha.desktop;\n");
    EXPECT_EQ(DesktopApps::defaultHandler("x-scheme-handler/http")->id, "alpha.desktop");
}

TEST_F(DesktopAppsTest, NewEntriesAreSeenWhenTheirFolderChanges) {
    // Looking before the file exists makes the class read the folders once; the later lookups must
    // notice the change and not answer from that earlier reading.
    EXPECT_FALSE(DesktopApps::entry("late.desktop"));
    // Each change also moves the folder's time on by a second, so it is seen
    // however coarse the file system's clock.
    const auto touchFolder = [&](const QString &folder) {
        struct stat st {};
        // A failed ASSERT leaves only this lambda, not the test around it.
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // utimensat takes the access time first, which is kept, and the modification time second,
        // which is moved on.
        const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
    };
    XdgFixture::write(xdg->systemApps(), "late.desktop", XdgFixture::browserEntry("Late", program));
    touchFolder(xdg->systemApps());
    ASSERT_TRUE(DesktopApps::entry("late.desktop"));
    QFile::remove(xdg->systemApps() + "/late.desktop");
    touchFolder(xdg->systemApps());
    EXPECT_FALSE(DesktopApps::entry("late.desktop"));
}

// Needs no folders: the command is built from the entry's fields and the URL alone.
TEST(DesktopAppsExec, FieldCodesAndQuoting) {
    DesktopApps::Entry entry;
    entry.name = "Web";
    entry.path = "/apps/web.desktop";
    entry.icon = "web-icon";
    // The %20, the semicolon and the dollar sign must all reach the program as they stand, neither
    // decoded nor taken as separators.
    const QUrl page("http://127.0.0.1:8080/a%20b.html?x=1;y=$z");
    const QUrl file = QUrl::fromLocalFile("/tmp/it's $(x); `y`.html");
    const QString pageText = page.toString(QUrl::FullyEncoded);
    // With no field code at all, the URL is added as the last argument. %f and %F give a path for
    // a local file but the URL itself for a web page. %i becomes two arguments, "--icon" and the
    // icon's name, %d vanishes and %% is a plain percent sign. Quotes can open in the middle of a
    // word, as in --flag="a b", and a code can sit inside one, as in --url=%u. Outside quotes,
    // shell operators are ordinary text split at spaces, so "%u;" yields the URL with a semicolon
    // stuck to it.
    const struct {
        QString exec;
        QUrl url;
        QString program;
        QStringList arguments;
    } cases[] = {
        {"web %u", page, "web", {pageText}},
        {"web %U --new", page, "web", {pageText, "--new"}},
        {"web %f", file, "web", {file.toLocalFile()}},
        {"web %F", page, "web", {pageText}},
        {"web", page, "web", {pageText}},
        {"web %i %c %k %d %% %u", page, "web", {"--icon", "web-icon", "Web", "/apps/web.desktop", "%", pageText}},
        {"\"/opt/my web/bin\" --flag=\"a \\\"b\\\" \\$c\" %u", page, "/opt/my web/bin", {"--flag=a \"b\" $c", pageText}},
        {"web --url=%u", page, "web", {"--url=" + pageText}},
        {"web %u; rm -rf ~ | $(touch x) && `id`", page, "web", {pageText + ";", "rm", "-rf", "~", "|", "$(touch", "x)", "&&", "`id`"}},
        {"web %u", file, "web", {file.toString(QUrl::FullyEncoded)}},
    };
    for (const auto &c : cases) {
        entry.exec = c.exec;
        const auto command = DesktopApps::command(entry, c.url);
        ASSERT_TRUE(command) << c.exec.toStdString();
        EXPECT_EQ(command->program, c.program) << c.exec.toStdString();
        EXPECT_EQ(command->arguments, c.arguments) << c.exec.toStdString();
    }
    // An unclosed quote, an empty line and a line of blanks name no usable program; each must give
    // no command and set the error text.
    for (const QString &broken : {QString("web \"unclosed %u"), QString(), QString("   ")}) {
        entry.exec = broken;
        QString error;
        EXPECT_FALSE(DesktopApps::command(entry, page, &error)) << broken.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(DesktopAppsTest, LaunchPassesHostileTextAsSingleArgumentsWithoutAShell) {
    const QString marker = root() + "/marker";
    // This is a copy, so the Exec line can be replaced without touching the entry file.
    DesktopApps::Entry entry = *DesktopApps::entry("gamma.desktop");
    // Shell syntax in Exec and in the URL stays literal text.
    entry.exec = "\"" + program + "\" %u ';' \"$(touch " + marker + ")\" `touch " + marker + "` && touch " + marker;
    // The file name holds spaces, quotes and a command substitution, so it would split or run if
    // it were ever pasted into a shell line.
    const QUrl url = QUrl::fromLocalFile(root() + "/my page $(touch " + marker + "); 'q'.html");
    QString error;
    ASSERT_TRUE(DesktopApps::launch(entry, url, &error)) << error.toStdString();
    const auto args = XdgFixture::recordedArguments(xdg->argsFile("browser"));
    ASSERT_TRUE(args);
    ASSERT_GE(args->size(), 2);
    EXPECT_EQ(args->at(0), url.toString(QUrl::FullyEncoded));
    // The argument is percent-encoded, and decoding it must lead back to the exact file name.
    EXPECT_EQ(QUrl(args->at(0)).toLocalFile(), url.toLocalFile());
    EXPECT_EQ(args->at(1), "';'"); // single quotes are plain characters in Exec
    // Double quotes in Exec keep the text together, so its space doesn't split it and the quotes
    // themselves are gone.
    EXPECT_EQ(args->at(2), "$(touch " + marker + ")");
    // The Exec line and the URL hold four touch commands between them; the marker would exist if a
    // shell had run one.
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(DesktopAppsTest, LaunchOfAMissingProgramSaysSo) {
    DesktopApps::Entry entry = *DesktopApps::entry("gamma.desktop");
    // An absolute path that doesn't exist, a bare name to be searched for, and a path that exists
    // but is a folder. All three must be reported as an error by the launch itself.
    const struct {
        QString exec;
    } cases[] = {{"/nonexistent/corvallo-browser %u"}, {"corvallo-no-such-browser %u"}, {"\"" + root() + "\" %u"}};
    for (const auto &c : cases) {
        entry.exec = c.exec;
        // A fresh string each time round, so a message from one case can't satisfy the check for
        // the next.
        QString error;
        EXPECT_FALSE(DesktopApps::launch(entry, QUrl("http://127.0.0.1/"), &error)) << c.exec.toStdString();
        EXPECT_TRUE(error.startsWith("The program ")) << error.toStdString();
    }
}

} // namespace
