// The questions and alerts draw their whole text: the message and the
// informative text of each, at its longest real length, are drawn inside
// their labels, wrapped where they are wider than the box may be.
#include "app/dialogs/dialogs.h"
#include "app/windows/window_services.h"
#include "publishing/server_session.h"
#include "support/drawn_text.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// The alert `ask` shows through the standard dialogs, checked while it is up, then closed.
void checkWhileAsked(const std::function<void()> &ask, const std::function<void(QMessageBox &)> &check) {
    // Set from inside the alert's own event loop and read once `ask` has returned.
    bool seen = false;
    auto attempt = std::make_shared<std::function<void(int)>>();
    *attempt = [&, attempt](int left) {
        // Null while no modal window is up, or when the one that is up is not a message box; both
        // lead to another try.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            seen = true;
            check(*box);
            // Comes after the check because it closes the box, which is what lets the blocked
            // `ask` return.
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        // Tries again every 20 ms, up to 250 times, so an alert has about five seconds to appear.
        if (left > 0) QTimer::singleShot(20, [attempt, left] { (*attempt)(left - 1); });
    };
    // Queued before `ask` is called, because `ask` does not return until the alert is closed; the
    // timer then fires in the event loop that the alert runs.
    QTimer::singleShot(0, [attempt] { (*attempt)(250); });
    ask();
    // Without this an alert that never appeared would pass, as `check` would not have run at all.
    EXPECT_TRUE(seen) << "the alert showed";
}

void checkWhileShown(const TRVAlert &alert, const std::function<void(QMessageBox &)> &check) {
    checkWhileAsked([&alert] { TRVDialogs::runAlert(alert); }, check);
}

TEST(AlertTextTest, everyQuestionDrawsItsWholeMessageAndInformativeText) {
    // The texts as the application words them.
    TRVAlert projectQuestion;
    {
        // While the scripted dialogs are installed the question is recorded instead of shown,
        // which yields the application's real wording without a copy of it here.
        const auto scripted = ScriptedDialogs::install();
        scripted->askToSaveChanges();
        ASSERT_EQ(scripted->alerts.size(), 1);
        projectQuestion = scripted->alerts.constFirst();
        // The standard dialogs must be back before the cases run, since those need a real
        // QMessageBox on screen.
        ScriptedDialogs::uninstall();
    }
    // The long file name makes the message wider than a short one, so that wrapping is put to the
    // test.
    const TRVAlert tabQuestion{
        "Do you want to save the changes you made to summer-bakery-menu-with-seasonal-pastries-2026.html?",
        "Your changes will be lost if you don't save them.",
        {{"Save", {}, false}, {"Cancel", QKeySequence(Qt::Key_Escape), false}, {"Don't Save", {}, true}}};
    const TRVAlert hostKey = hostKeyAlert(
        {"[127.0.0.1]:55151", "ssh-ed25519", "SHA256:Xq3mK7pT0vYbW2nRj8sLc5dF1gHhZ6uE9aQwIoPxNyM"});
    // Has no informative text, which covers a box where the message stands alone.
    const TRVAlert shortNotice{"Saved.", {}, {{"OK", QKeySequence(Qt::Key_Escape), false}}};

    const struct {
        const char *name;
        TRVAlert alert;
    } cases[] = {
        {"the project's save question", projectQuestion},
        {"a tab's save question", tabQuestion},
        {"the host key question", hostKey},
        {"a short notice", shortNotice},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        checkWhileShown(c.alert, [&](QMessageBox &box) {
            // The labels are found by the object names that Qt gives them inside a QMessageBox.
            EXPECT_TRUE(drawsWholeText(box.findChild<QLabel *>("qt_msgbox_label"), c.alert.message));
            // With no informative text there is nothing to look for in the second label, so its
            // check is left out.
            if (!c.alert.informativeText.isEmpty()) {
                EXPECT_TRUE(
                    drawsWholeText(box.findChild<QLabel *>("qt_msgbox_informativelabel"), c.alert.informativeText));
            }
        });
    }
}

// The title depends on how many windows are open: a single one needs no telling apart, while with
// two each question takes the title of the window it belongs to.
TEST(AlertTextTest, withSeveralWindowsOpenAQuestionIsTitledByItsWindow) {
    QMainWindow bakery;
    bakery.setWindowTitle(QString::fromUtf8("bakery — Corvallo Pro"));
    bakery.show();
    const TRVAlert question{"Do you want to save the changes you made in this project?",
                            "Your changes will be lost if you don't save them.",
                            {{"Save", {}, false}, {"Cancel", {}, false}, {"Don't Save", {}, true}}};
    {
        // This box lives in its own block, so it is gone before the second window opens.
        QMessageBox alone(&bakery);
        TRVDialogs::prepareAlert(alone, question);
        EXPECT_EQ(alone.windowTitle(), QString("Corvallo Pro")) << "one window: the product's name";
    }
    QMainWindow site;
    site.setWindowTitle(QString::fromUtf8("site — Corvallo Pro"));
    site.show();
    // Both windows are tried, so a title taken from the newest or the active window instead of the
    // parent would fail for one of them.
    for (QMainWindow *window : {&bakery, &site}) {
        QMessageBox box(window);
        TRVDialogs::prepareAlert(box, question);
        EXPECT_EQ(box.windowTitle(), window->windowTitle());
    }
}

} // namespace

// The same call is made before and after a second window opens. The file names are passed both
// times, but they appear in the text once there is another window to confuse this one with.
TEST(AlertTextTest, withSeveralWindowsOpenTheProjectsSaveQuestionNamesTheProjectAndItsChangedFiles_wholly) {
    QMainWindow bakery;
    bakery.setWindowTitle(QString::fromUtf8("summer-bakery-with-seasonal-pastries — Corvallo Pro"));
    bakery.show();
    // Seven names, two more than the text lists: the first five are written out and the rest
    // become "and 2 more".
    const QStringList changed{"summer-bakery-menu-with-seasonal-pastries-2026.html", "about.html", "contact.html",
                              "styles.css", "opening-hours.html", "news.html", "index.html"};
    const QString spoken = "Your changes will be lost if you don't save them.";
    // One window: the question as it always reads.
    checkWhileAsked([&] { askToSaveChanges(&bakery, changed); }, [&](QMessageBox &box) {
        EXPECT_TRUE(drawsWholeText(box.findChild<QLabel *>("qt_msgbox_informativelabel"), spoken));
    });

    QMainWindow site;
    site.setWindowTitle(QString::fromUtf8("site — Corvallo Pro"));
    site.show();
    // The project's name is the part of the window title before the dash. The list ends in a line
    // break, so the usual warning starts on a line of its own.
    const QString named = QString::fromUtf8(
        "Changed in \u201Csummer-bakery-with-seasonal-pastries\u201D: summer-bakery-menu-with-seasonal-pastries-2026.html, "
        "about.html, contact.html, styles.css, opening-hours.html and 2 more.\n") + spoken;
    // The question is asked for the first window while the second is also open, so the name has to
    // come from the window passed in.
    checkWhileAsked([&] { askToSaveChanges(&bakery, changed); }, [&](QMessageBox &box) {
        EXPECT_TRUE(drawsWholeText(box.findChild<QLabel *>("qt_msgbox_label"),
                                   "Do you want to save the changes you made in this project?"));
        EXPECT_TRUE(drawsWholeText(box.findChild<QLabel *>("qt_msgbox_informativelabel"), named));
    });
    // Two files: both by name.
    checkWhileAsked([&] { askToSaveChanges(&site, {"index.html", "about.html"}); }, [&](QMessageBox &box) {
        // With two files there is no count and no comma, just "and" between them, and the name is
        // now that of the other window.
        EXPECT_TRUE(drawsWholeText(box.findChild<QLabel *>("qt_msgbox_informativelabel"),
                                   QString::fromUtf8("Changed in \u201Csite\u201D: index.html and about.html.\n") + spoken));
    });
}

