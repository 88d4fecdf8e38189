/*
 * Checks how opening a file or web address through xdg-open is reported when it fails. The
 * sentence tests feed exit codes and error output straight to the function that words them. The
 * fixture tests install the hand-off with a callback, put a shell script named xdg-open on the
 * PATH and go through QDesktopServices::openUrl. The script leaves its process number and its
 * argument in files under the test's root, which the tests poll to follow it.
 */
#include "platform/hand_off.h"
#include "support/async_helpers.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// A hand-off through a stand-in xdg-open that writes what it was given and ends with the given code.
class HandOffTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        bin = root() + "/bin";
        QDir().mkpath(bin);
    }
    void TearDown() override {
        // The installed callback refers to locals of the test body, which are gone by now, so the
        // hand-off is taken out before the base class cleans up.
        TRVHandOff::uninstall();
        IsolatedTest::TearDown();
    }
    void fakeOpener(int exitCode, const QByteArray &error) {
        QFile script(bin + "/xdg-open");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The process number is written before the target, so once opened() has text the pid file
        // is there too. The error is pasted into a quoted printf format, so it must hold no single
        // quote, percent sign or backslash that isn't meant for the shell.
        script.write("#!/bin/sh\necho $$ > \"" + QFile::encodeName(root()) + "/pid\"\nprintf '%s' \"$1\" > \"" +
                     QFile::encodeName(root()) + "/opened\"\nprintf '" + error + "' >&2\nexit " +
                     QByteArray::number(exitCode) + "\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    QString opened() const {
        QFile file(root() + "/opened");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Whether the last stand-in has ended and the hand-off has taken its end:
    // it is reaped by the process object that ran it, on this thread.
    bool openerReaped() const {
        QFile file(root() + "/pid");
        if (!file.open(QIODevice::ReadOnly)) return false;
        const QByteArray pid = file.readAll().trimmed();
        // An ended process keeps its /proc entry until its parent has waited for it, so a missing
        // entry means more than that the script has exited.
        return !pid.isEmpty() && !QFileInfo::exists("/proc/" + QString::fromLatin1(pid));
    }
    QString bin;
};

} // namespace

TEST(HandOffSentenceTest, eachFailureNamesItsTargetInAWholeSentence) {
    const QUrl folder = QUrl::fromLocalFile("/home/someone/www");
    const QUrl page("https://example.org/a b");
    const struct {
        QUrl target;
        int exitCode;
        const char *error;
        const char *sentence;
    } cases[] = {
        {folder, 3, "xdg-open: no method available for opening '/home/someone/www'\n",
         "Couldn't open /home/someone/www: no application is set up to open it."},
        {folder, 2, "", "Couldn't open /home/someone/www: it doesn't exist."},
        {page, 4, "", "Couldn't open https://example.org/a b: the application that opens it failed."},
        {page, 1, "xdg-open: unexpected option '--x'\nTry 'xdg-open --help' for more information.\n",
         "Couldn't open https://example.org/a b: Try 'xdg-open --help' for more information."},
        {folder, -1, "", "Couldn't open /home/someone/www."},
    };
    // Codes 2, 3 and 4 have wording of their own. Code 1 takes the last line of the error output,
    // and -1 with no output leaves the bare sentence.
    for (const auto &c : cases)
        EXPECT_EQ(TRVHandOff::failureSentence(c.target, c.exitCode, c.error), QString::fromUtf8(c.sentence));
}

TEST_F(HandOffTest, aFailedHandOffIsReported_aSuccessfulOneIsNot) {
    ScopedEnv path("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toUtf8());
    QStringList reports;
    TRVHandOff::install([&](const QString &sentence) { reports << sentence; });
    const QString folder = root();
    struct Row {
        int exitCode;
        bool reported;
    };
    for (const Row row : {Row{0, false}, Row{3, true}}) {
        reports.clear();
        // Both files go before each row, or the waits below would be met by what the previous
        // script wrote.
        QFile::remove(root() + "/opened");
        QFile::remove(root() + "/pid");
        fakeOpener(row.exitCode, "xdg-open: no method available");
        // True for exit code 3 as well: the failure becomes known only later, through the
        // callback.
        EXPECT_TRUE(QDesktopServices::openUrl(QUrl::fromLocalFile(folder)));
        ASSERT_TRUE(waitUntil([&] { return !opened().isEmpty(); })) << "xdg-open was run";
        EXPECT_EQ(opened(), folder) << "a local target is handed over as its path";
        if (row.reported) {
            ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty(); }));
            EXPECT_EQ(reports, QStringList{"Couldn't open " + folder + ": no application is set up to open it."});
        } else {
            ASSERT_TRUE(waitUntil([&] { return openerReaped(); }, 15000));
            // A report could still be queued when the script is reaped, so posted work runs before
            // the list is checked for being empty.
            ASSERT_TRUE(runPostedWork());
            EXPECT_TRUE(reports.isEmpty());
        }
    }
}

TEST_F(HandOffTest, withoutXdgOpenTheReportSaysSo) {
    // The PATH holds only the empty bin folder, so no xdg-open can be found.
    ScopedEnv path("PATH", bin.toUtf8());
    QStringList reports;
    TRVHandOff::install([&](const QString &sentence) { reports << sentence; });
    QDesktopServices::openUrl(QUrl("https://example.org/"));
    // There is no wait here: the report must have been made by the time openUrl returns.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.first(), "Couldn't open https://example.org/: xdg-open, which hands it to an application, is not installed.");
}
