// The Feedback palette over the real conversation model: with the local
// feedback service (the scripted HTTP server over TLS) a typed report goes
// from "…" to "✓ sent", a pasted screenshot reaches the service as a PNG, a
// refused report offers Text Only and restore; the rows follow the model by
// identity; the enabling rules, the counter and the introduction card.
#include "app/feedback/feedback_palette_root.h"

#include "app/dialogs/dialogs.h"
#include "app/feedback/composer_text_edit.h"
#include "app/palettes/palette_chrome.h"
#include "app/windows/palette_panel.h"
#include "state/app_state.h"
#include "feedback/feedback_queue.h"
#include "palettes/palette_geometry.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/drawn_text.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

const QString kPaletteServiceKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// The parts of a status line are separated by two spaces and the delivery state comes last, so "📎1
// ✗ not sent" gives "✗ not sent"; its single spaces don't split it. A text without a double space
// comes back whole.
QString endingOf(const QLabel *label) { return label->text().section(QStringLiteral("  "), -1); }

// Builds the whole chain for each test: the palette shows the conversation model, the model hands
// reports to the queue, and the queue posts them to the scripted service. A test scripts the
// service's answers before it sends, then waits for the row or the request list to change, because
// delivery needs the event loop.
class FeedbackPaletteTest : public IsolatedTest {
protected:
    // The order follows the references: the queue needs the authority and the service's address,
    // the model needs the preferences and the queue, and the palette needs all three. A failed
    // ASSERT here skips the test body, but TearDown still runs, so its resets have to cope with
    // null pointers.
    void SetUp() override {
        IsolatedTest::SetUp();
        ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
        service = std::make_unique<ScriptedHttpServer>(authority);
        ASSERT_TRUE(service->isListening());
        prefs = std::make_unique<Preferences>(root() + QStringLiteral("/palette-prefs.json"));
        queue = std::make_unique<TRVFeedbackQueue>(root() + QStringLiteral("/outbox"));
        // The service's certificate is issued by this test's own authority, so the queue must know
        // that CA before its first TLS connection.
        queue->setExtraAuthorities({authority.caCertificate()});
        // The address is read through a callback at the time of use, so the service has to outlive
        // the queue.
        queue->setEndpointReader([this] { return service->base(); });
        queue->setIngestKeyReader([] { return kPaletteServiceKey; });
        chat = std::make_unique<TRVFeedbackChatVM>(*prefs, queue.get());
        queue->start();
        makePalette();
    }
    // Torn down from the outside in, because the palette refers to the model and the queue, and
    // the model refers to the queue. The preferences and the service live on until the fixture's
    // members are destroyed.
    void TearDown() override {
        palette.reset();
        chat.reset();
        queue.reset();
        QGuiApplication::clipboard()->clear();
        IsolatedTest::TearDown();
    }

    void makePalette() {
        // Without this reset the new palette would be built while the old one still watches the
        // same model, since make_unique runs before the assignment drops the old object.
        palette.reset();
        palette = std::make_unique<TRVFeedbackPaletteRoot>(*chat, queue.get(), *prefs);
        palette->resize(310, 440);
        palette->show();
        palette->activateWindow();
        palette->composer()->setFocus();
    }

    // Gives the JSON body of a request by its order of arrival, 0 for the first. An index not
    // reached yet gives an empty object, so a lookup yields an empty string and the expectation
    // fails instead of the test crashing.
    QJsonObject report(qsizetype index) const {
        const QList<ScriptedHttpRequest> reports = service->requestsTo("/report");
        if (index >= reports.size()) return {};
        return QJsonDocument::fromJson(reports.at(index).body).object();
    }

    // The ts is the key of an entry: rowFor and applyDeliveryUpdate both look entries up by it.
    // The history must not be empty, so call it after a send.
    double lastTs() const { return chat->history().last().ts; }

    TestCertificateAuthority authority;
    std::unique_ptr<ScriptedHttpServer> service;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<TRVFeedbackQueue> queue;
    std::unique_ptr<TRVFeedbackChatVM> chat;
    std::unique_ptr<TRVFeedbackPaletteRoot> palette;
};

TEST_F(FeedbackPaletteTest, ATypedReportWithALineBreakIsSentAndItsBubbleFollowsIt) {
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    TRVComposerTextEdit *composer = palette->composer();
    QTest::keyClicks(composer, "first line");
    QTest::keyClick(composer, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(composer, "second");
    EXPECT_EQ(chat->draft(), "first line\nsecond");
    // The send adds the history entry and empties the field within the key event itself, so these
    // checks need no wait. The delivery runs later, which is why the row still ends in "…" below.
    QTest::keyClick(composer, Qt::Key_Return);
    ASSERT_EQ(chat->history().size(), 1);
    EXPECT_TRUE(composer->toPlainText().isEmpty());
    EXPECT_FALSE(composer->document()->isUndoAvailable());
    TRVFeedbackHistoryRow *row = palette->rowFor(lastTs());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->bubble()->text(), "first line\nsecond");
    EXPECT_EQ(endingOf(row->statusLine()), QString::fromUtf8("…"));
    ASSERT_TRUE(waitUntil([&] { return endingOf(row->statusLine()) == QString::fromUtf8("✓ sent"); }, 30000));
    // The pointer is compared, not the content: a palette that rebuilt its rows on each update
    // would leave row dangling in the wait above.
    EXPECT_EQ(palette->rowFor(lastTs()), row) << "the same row, updated";
    ASSERT_EQ(service->requestsTo("/report").size(), 1);
    EXPECT_EQ(report(0).value("message").toString(), "first line\nsecond");
}

TEST_F(FeedbackPaletteTest, APastedScreenshotBecomesAChipAndReachesTheServiceAsAPng) {
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    QImage shot(40, 30, QImage::Format_RGB32);
    shot.fill(Qt::darkGreen);
    // The real clipboard and Ctrl+V are used, so the paste passes through the composer's image
    // callback into the model before the chip appears.
    QGuiApplication::clipboard()->setImage(shot);
    QTest::keyClick(palette->composer(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(palette->chips().size(), 1);
    EXPECT_TRUE(palette->attachmentStrip()->isVisibleTo(palette.get()));
    EXPECT_EQ(palette->counter()->text(), "1/6");
    EXPECT_EQ(palette->counter()->toolTip(), "1 of 6 attachments");
    EXPECT_TRUE(palette->chips().first()->toolTip().endsWith(QString::fromUtf8(" — click to remove")));
    EXPECT_TRUE(palette->composer()->toPlainText().isEmpty()) << "no text pasted";
    EXPECT_TRUE(palette->sendButton()->isEnabled()) << "an attachment alone can be sent";
    QTest::keyClick(palette->composer(), Qt::Key_Return);
    // Waiting for the request itself makes report(0) valid afterwards; until it arrives the helper
    // would return an empty object.
    ASSERT_TRUE(waitUntil([&] { return service->requestsTo("/report").size() == 1; }, 30000));
    const QByteArray png =
        QByteArray::fromBase64(report(0).value("images").toArray().at(0).toObject().value("dataB64").toString().toLatin1());
    // These eight bytes are the PNG signature, so the image was encoded on its way and not sent as
    // raw pixels.
    EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_FALSE(palette->attachmentStrip()->isVisibleTo(palette.get()));
    EXPECT_TRUE(palette->chips().isEmpty());
}

// In its palette window at the size the palette manager gives it, a refused
// report's status line and its buttons are whole.
TEST_F(FeedbackPaletteTest, inItsWindowAtItsDefaultSizeARefusedReportsStatusAndButtonsAreWhole) {
    // Enough refused reports for the history to scroll.
    constexpr int reports = 8;
    // One answer is queued per report, since each send below makes its own request.
    for (int i = 0; i < reports; ++i) service->script("/report", ScriptedHttpAnswer::json(R"({"error":"too big"})", 413));
    // The fixture's palette is removed so that the one inside the window is the sole view of the
    // model.
    palette.reset();
    auto *root = new TRVFeedbackPaletteRoot(*chat, queue.get(), *prefs);
    TRVPalettePanel window(QStringLiteral("Feedback"), makePaletteContainer(QStringLiteral("Feedback"), root));
    // As the manager makes a palette: its first frame, fitted to its content.
    window.setFrame(QRectF(0, 0, 64, 320));
    // The window starts at a provisional 64 by 320, and the fit works out the final size from that
    // frame and the content's hint. Limits are applied when the fit asks for them; the size alone
    // is set in any case.
    const auto fit = TRVPaletteGeometry::fitToContent("Feedback", window.frame().size(), window.contentHint());
    ASSERT_TRUE(fit);
    window.setFrame(QRectF(QPointF(40, 40), fit->size));
    if (fit->limits) window.setSizeLimits(fit->minimum, fit->maximum);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    TRVFeedbackHistoryRow *row = nullptr;
    for (int i = 0; i < reports; ++i) {
        QImage shot(20, 20, QImage::Format_RGB32);
        shot.fill(Qt::magenta);
        chat->addImages({shot});
        QTest::keyClicks(root->composer(), "big one");
        QTest::keyClick(root->composer(), Qt::Key_Return);
        row = root->rowFor(lastTs());
        ASSERT_TRUE(row);
        // Each report must have failed before the next is written, so at the end every row shows
        // its buttons and row points to the newest one, at the bottom.
        ASSERT_TRUE(waitUntil([&] { return endingOf(row->statusLine()) == QString::fromUtf8("✗ not sent"); }, 30000));
    }
    // Layout changes are posted to the event loop, so they have to run before anything is scrolled
    // or measured. The same call follows the scroll, which moves the rows again.
    ASSERT_TRUE(runPostedWork());
    auto *history = root->findChild<QScrollArea *>("feedbackHistory");
    history->ensureWidgetVisible(row);
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(drawsWholeText(row->statusLine(), row->statusLine()->text()));
    // visibleRegion is clipped by the scroll area and the other parents, so a bounding box as
    // large as the widget means that no edge is cut off.
    EXPECT_EQ(row->statusLine()->visibleRegion().boundingRect().size(), row->statusLine()->size())
        << "the status line is not hidden by the palette's edge";
    for (QToolButton *button : {row->retryButton(), row->textOnlyButton(), row->restoreButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        ASSERT_TRUE(button->isVisibleTo(&window));
        // The width test finds a title squeezed by the layout, and the region test below finds a
        // button that is wide enough but pushed past the edge; neither covers the other.
        EXPECT_GE(button->width(), button->sizeHint().width()) << "the button's title is not cut";
        EXPECT_EQ(button->visibleRegion().boundingRect().size(), button->size()) << "not hidden by the palette's edge";
    }
}

TEST_F(FeedbackPaletteTest, ARefusedReportShowsItsReasonAndCanBeRestoredThenSentAsTextOnly) {
    // The answers are used in the order they are scripted: the first send is refused with 413 and
    // the Text Only send that follows gets 204.
    service->script("/report", ScriptedHttpAnswer::json(R"({"error":"too big"})", 413));
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    QImage shot(20, 20, QImage::Format_RGB32);
    shot.fill(Qt::magenta);
    chat->addImages({shot});
    QTest::keyClicks(palette->composer(), "big one");
    QTest::keyClick(palette->composer(), Qt::Key_Return);
    const double ts = lastTs();
    TRVFeedbackHistoryRow *row = palette->rowFor(ts);
    ASSERT_TRUE(row);
    ASSERT_TRUE(waitUntil([&] { return endingOf(row->statusLine()) == QString::fromUtf8("✗ not sent"); }, 30000));
    // An entry with attachments begins with the clip and their count, then the two spaces that
    // endingOf splits at.
    EXPECT_TRUE(row->statusLine()->text().startsWith(QString::fromUtf8("📎1  ")));
    EXPECT_EQ(row->errorLine()->text(), "the attachments are too large for the server (HTTP 413)");
    EXPECT_TRUE(row->errorLine()->isVisibleTo(row));
    EXPECT_TRUE(row->retryButton()->isVisibleTo(row));
    EXPECT_TRUE(row->textOnlyButton()->isVisibleTo(row));
    EXPECT_TRUE(row->restoreButton()->isVisibleTo(row));
    // At the palette's own width, the status and the buttons are whole.
    palette->resize(palette->sizeHint().expandedTo(palette->minimumSizeHint()).width(), 440);
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(drawsWholeText(row->statusLine(), row->statusLine()->text()));
    for (QToolButton *button : {row->retryButton(), row->textOnlyButton(), row->restoreButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_GE(button->width(), button->sizeHint().width()) << "the button's title is not cut";
        const QRect shown = button->visibleRegion().boundingRect();
        EXPECT_EQ(shown.size(), button->size()) << "not hidden by the palette's edge";
    }

    // Restoring copies the text and the image back into the composer and leaves the refused entry
    // in place, which is why the same row can still be used for Text Only.
    row->restoreButton()->click();
    EXPECT_EQ(palette->composer()->toPlainText(), "big one");
    EXPECT_EQ(palette->chips().size(), 1);

    // Sends the same entry again without its images: the clip leaves the status line at once, and
    // the second request carries the old message with an empty images array.
    row->textOnlyButton()->click();
    EXPECT_FALSE(row->statusLine()->text().startsWith(QString::fromUtf8("📎")));
    ASSERT_TRUE(waitUntil([&] { return endingOf(row->statusLine()) == QString::fromUtf8("✓ sent"); }, 30000));
    EXPECT_EQ(report(1).value("message").toString(), "big one");
    EXPECT_TRUE(report(1).value("images").toArray().isEmpty());
    // Once delivered, the entry offers no way to recover it and drops its old reason.
    EXPECT_FALSE(row->recoveryRow()->isVisibleTo(row));
    EXPECT_FALSE(row->errorLine()->isVisibleTo(row));
}

TEST_F(FeedbackPaletteTest, EntryStatesMapToTextsErrorLinesAndButtons) {
    palette.reset();
    chat.reset();
    // A failed entry from an earlier run: its report is no longer held.
    const QByteArray stored = R"([{"text":"","imageCount":0,"ok":false,"ts":1000,"err":"gone"}])";
    // Stored before the model is created, because the model reads its history from the preferences
    // when it is built.
    prefs->setData(TRVFeedbackChatVM::kHistoryKey, stored);
    chat = std::make_unique<TRVFeedbackChatVM>(*prefs, nullptr);
    // With no queue and an enqueuer that does nothing, no report leaves the model, so the states
    // below change through applyDeliveryUpdate alone and need no waiting.
    chat->setEnqueuer([](const QJsonObject &, double) {});
    makePalette();
    QImage shot(10, 10, QImage::Format_RGB32);
    shot.fill(Qt::gray);
    // Sends one entry and returns its ts. The sends follow each other at once, so the model has to
    // give each a ts of its own or rowFor would find the wrong row.
    auto sendOne = [&](const QString &text, bool image) {
        chat->setDraft(text);
        if (image) chat->addImages({shot});
        chat->send();
        return lastTs();
    };
    const double onItsWay = sendOne("a", false);
    const double queued = sendOne("b", true);
    chat->applyDeliveryUpdate(queued, "queued", QStringLiteral("busy"));
    const double sent = sendOne("c", true);
    chat->applyDeliveryUpdate(sent, "delivered", std::nullopt);
    const double failedText = sendOne("d", false);
    chat->applyDeliveryUpdate(failedText, "failed", QStringLiteral("refused"));
    const double failedImages = sendOne("e", true);
    chat->applyDeliveryUpdate(failedImages, "failed", std::nullopt);

    struct Case {
        double ts;
        const char *state;
        bool error;
        bool recovery;
        bool textOnly;
        qreal opacity;
    };
    // The reason line needs a failed state and a reason: "busy" on the queued entry stays hidden,
    // and the last entry failed without one. Recovery needs the report to be held still, which
    // rules out the stored entry 1000, and Text Only also needs images, which rules out
    // failedText.
    const QList<Case> cases{
        {1000, "✗ not sent", true, false, false, 0.45},  {onItsWay, "…", false, false, false, 0.9},
        {queued, "⏳ queued", false, false, false, 0.9}, {sent, "✓ sent", false, false, false, 0.9},
        {failedText, "✗ not sent", true, true, false, 0.45}, {failedImages, "✗ not sent", false, true, true, 0.45},
    };
    // One stored entry and five sent ones make six rows.
    ASSERT_EQ(palette->rows().size(), cases.size());
    for (const Case &c : cases) {
        TRVFeedbackHistoryRow *row = palette->rowFor(c.ts);
        ASSERT_TRUE(row);
        SCOPED_TRACE(row->bubble()->text().toStdString());
        EXPECT_EQ(endingOf(row->statusLine()), QString::fromUtf8(c.state));
        EXPECT_EQ(row->errorLine()->isVisibleTo(row), c.error);
        EXPECT_EQ(row->recoveryRow()->isVisibleTo(row), c.recovery);
        EXPECT_EQ(row->textOnlyButton()->isVisibleTo(row), c.textOnly);
    }
    EXPECT_EQ(palette->rowFor(1000)->bubble()->text(), "(no text)");
    EXPECT_EQ(palette->rowFor(1000)->errorLine()->text(), "gone");
    EXPECT_EQ(palette->rows().first(), palette->rowFor(1000)) << "oldest first";
    EXPECT_TRUE(palette->rowFor(queued)->statusLine()->text().startsWith(QString::fromUtf8("📎1  ")));
    EXPECT_FALSE(palette->rowFor(onItsWay)->statusLine()->text().startsWith(QString::fromUtf8("📎")));
}

TEST_F(FeedbackPaletteTest, SendEnablingPlaceholderAndCounterColour) {
    // Names count from shot-0.png, so after a removal the name tells which attachment has moved
    // into the gap. The contents are filler of 2,048 bytes, shown as 2.0 kB in the tooltip.
    auto attachments = [](int count) {
        QList<TRVFeedbackAttachment> list;
        for (int i = 0; i < count; ++i) {
            TRVFeedbackAttachment a;
            a.name = QStringLiteral("shot-%1.png").arg(i);
            a.mime = QStringLiteral("image/png");
            a.data = QByteArray(2048, 'x');
            list.append(a);
        }
        return list;
    };
    struct Case {
        const char *name;
        QString draft;
        int attachments;
        bool sendEnabled;
    };
    // Send depends on the trimmed text or an attachment, while the placeholder depends on the raw
    // text: "  \n " keeps Send disabled although the field isn't empty.
    const QList<Case> cases{
        {"both empty", "", 0, false},
        {"spaces and line breaks only", "  \n ", 0, false},
        {"attachments only", "", 1, true},
        {"spaces and an attachment", "  ", 1, true},
        {"text", "x", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        chat->setPendingForTesting(attachments(c.attachments));
        chat->setDraft(c.draft);
        // Brings the widgets in line with the pending list that was just set.
        palette->refresh();
        EXPECT_EQ(palette->sendButton()->isEnabled(), c.sendEnabled);
        EXPECT_EQ(palette->composer()->toPlainText(), c.draft);
        EXPECT_EQ(palette->composer()->document()->isEmpty(), c.draft.isEmpty()) << "placeholder shown when empty";
    }
    // Takes the colour at five of six, so the comparison below proves that the orange belongs to
    // the full count and isn't the counter's normal colour.
    const QColor secondary = [&] {
        chat->setPendingForTesting(attachments(5));
        palette->refresh();
        return palette->counter()->palette().color(QPalette::WindowText);
    }();
    EXPECT_EQ(palette->counter()->text(), "5/6");
    chat->setPendingForTesting(attachments(6));
    palette->refresh();
    EXPECT_EQ(palette->counter()->text(), "6/6");
    EXPECT_EQ(palette->counter()->palette().color(QPalette::WindowText), QColor(255, 149, 0));
    EXPECT_NE(secondary, QColor(255, 149, 0));
    EXPECT_EQ(palette->chips().size(), 6);
    EXPECT_EQ(palette->chips().at(2)->toolTip(), QString::fromUtf8("shot-2.png (2.0 kB) — click to remove"));
    // Clicking a chip removes its own attachment and the later ones move up: without shot-2, index
    // 2 holds shot-3.
    palette->chips().at(2)->click();
    ASSERT_EQ(chat->pending().size(), 5);
    EXPECT_EQ(chat->pending().at(2).name, "shot-3.png");
}

TEST_F(FeedbackPaletteTest, ClearingTheConversationKeepsAQueuedReportOnItsWay) {
    // A 503 leaves the report in the queue for another try, unlike the 413 in the tests above,
    // which ends in "✗ not sent". The 204 then answers the second try.
    service->script("/report", ScriptedHttpAnswer::json(R"({"error":"maintenance"})", 503));
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    EXPECT_FALSE(palette->clearAction()->isEnabled()) << "nothing to clear";
    QTest::keyClicks(palette->composer(), "keep going");
    QTest::keyClick(palette->composer(), Qt::Key_Return);
    const double ts = lastTs();
    ASSERT_TRUE(waitUntil([&] { return chat->history().last().queued == true; }, 30000));
    EXPECT_EQ(endingOf(palette->rowFor(ts)->statusLine()), QString::fromUtf8("⏳ queued"));
    ASSERT_EQ(palette->paletteMenuActions(), QList<QAction *>{palette->clearAction()});
    ASSERT_TRUE(palette->clearAction()->isEnabled());
    // Clearing empties the model's history and stores it as an empty list, but the queue keeps the
    // report it already holds.
    palette->clearAction()->trigger();
    EXPECT_TRUE(palette->rows().isEmpty());
    EXPECT_FALSE(palette->clearAction()->isEnabled());
    EXPECT_EQ(prefs->dataValue(TRVFeedbackChatVM::kHistoryKey), QByteArray("[]"));
    // Asks for the next try now, so the test doesn't depend on the queue's own timing.
    queue->flush();
    // Both conditions are needed: the request reaches the service before the queue has its answer
    // and lets go of the report.
    ASSERT_TRUE(waitUntil([&] { return service->requestsTo("/report").size() == 2 && queue->pendingCount() == 0; },
                          30000));
    EXPECT_EQ(report(1).value("message").toString(), "keep going");
    // The late delivery update finds no entry any more and must not bring one back.
    EXPECT_TRUE(chat->history().isEmpty());
}

TEST_F(FeedbackPaletteTest, TheIntroductionIsDismissedForGood) {
    ASSERT_TRUE(palette->introCard());
    EXPECT_TRUE(palette->introCard()->isVisibleTo(palette.get()));
    const QLabel *text = palette->introCard()->findChild<QLabel *>("feedbackIntroText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().endsWith(QString::fromUtf8("real file reaches us — up to 6 attachments, 5 MB each at most.")));
    EXPECT_EQ(palette->introCloseButton()->toolTip(), "Dismiss");
    // Closing hides the card in this palette and stores the choice in the preferences, which the
    // next palette reads.
    palette->introCloseButton()->click();
    EXPECT_FALSE(palette->introCard()->isVisibleTo(palette.get()));
    EXPECT_EQ(prefs->boolValue(TRVFeedbackPaletteRoot::kIntroDismissedKey), true);
    makePalette();
    // A later palette doesn't build the card at all, so the accessor gives null here, whereas
    // above the card exists and is merely hidden.
    EXPECT_FALSE(palette->introCard()) << "gone in every later palette";
}

TEST_F(FeedbackPaletteTest, RowsFollowTheModelByIdentity) {
    chat->setEnqueuer([](const QJsonObject &, double) {});
    // The palette refers to the model, so it has to go before the model is replaced.
    palette.reset();
    chat = std::make_unique<TRVFeedbackChatVM>(*prefs, nullptr);
    chat->setEnqueuer([](const QJsonObject &, double) {});
    makePalette();
    for (int i = 0; i < 5; ++i) {
        chat->setDraft(QStringLiteral("entry %1").arg(i));
        chat->send();
    }
    const QList<TRVFeedbackHistoryRow *> before = palette->rows();
    ASSERT_EQ(before.size(), 5);
    QList<int> updates;
    // A row counts its own refreshes. The numbers are noted first and compared as differences,
    // because building and adding rows may already have raised them.
    for (auto *row : before) updates.append(row->updates());
    // One entry changes, so the third row's count grows by exactly 1 and the other four stay as
    // they were.
    chat->applyDeliveryUpdate(before.at(2)->ts(), "delivered", std::nullopt);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(before.at(i)->updates(), updates.at(i) + (i == 2 ? 1 : 0)) << i;
    chat->setDraft(QStringLiteral("one more"));
    chat->send();
    const QList<TRVFeedbackHistoryRow *> after = palette->rows();
    ASSERT_EQ(after.size(), 6);
    // Compares pointers: a new entry adds a row at the end and leaves the five existing widgets in
    // place.
    EXPECT_EQ(after.mid(0, 5), before) << "old rows kept";
    EXPECT_EQ(after.last()->bubble()->text(), "one more");
}

// The chooser answers with several files.
class ChosenFilesDialogs : public TRVDialogs::Handler {
public:
    std::optional<QUrl> chooseFolder(const TRVFolderPanel &) override { return std::nullopt; }
    int runAlert(const TRVAlert &) override { return -1; }
    // Records the request and finishes without suspending, so the caller gets its answer at once.
    // The panel and the parent come by value, which gives the coroutine its own copies; the two
    // lists stay in step, one element per call.
    QCoro::Task<std::optional<QStringList>> showFilesPanel(TRVFilePanel panel, QPointer<QWidget> parent) override {
        panels.append(panel);
        parents.append(parent);
        co_return answer;
    }
    // Copied out on each call, so a test sets it before it opens the chooser; unset, it gives the
    // caller no files.
    std::optional<QStringList> answer;
    QList<TRVFilePanel> panels;
    QList<QPointer<QWidget>> parents;
};

TEST_F(FeedbackPaletteTest, ThePaperclipOffersTheChooserOnThePaletteAndAddsTheChosenFiles) {
    // Shared ownership lets the test read the recorded panels after the handler has been taken out
    // again.
    auto dialogs = std::make_shared<ChosenFilesDialogs>();
    TRVDialogs::setHandler(dialogs);
    QStringList paths;
    for (const char *name : {"one.txt", "two.txt"}) {
        const QString path = root() + QLatin1Char('/') + QLatin1String(name);
        // The file object ends with each pass of the loop, which closes the file and writes its
        // content out before the palette reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("some text\n");
        paths.append(path);
    }
    dialogs->answer = paths;
    palette->attachButton()->click();
    // The files are taken in asynchronously, so the wait covers both the count and the end of all
    // intakes. The result is kept in a variable and asserted after the handler is removed; an
    // ASSERT here could leave the handler installed for later tests.
    const bool added = waitUntil([&] { return chat->pending().size() >= 2 && chat->activeIntakes() == 0; }, 30000);
    TRVDialogs::setHandler(nullptr);
    ASSERT_TRUE(added);
    ASSERT_EQ(dialogs->panels.size(), 1);
    // The chooser is opened on the palette itself, not on the window of some other view.
    EXPECT_EQ(dialogs->parents.first(), palette.get());
    const QString filter = dialogs->panels.first().nameFilter;
    for (const char *glob : {"*.png", "*.pdf", "*.html", "*.txt", "*.css", "*.json", "*.zip", "*.psd"})
        EXPECT_TRUE(filter.contains(QLatin1String(glob))) << glob;
    EXPECT_EQ(palette->chips().size(), chat->pending().size());
}

TEST_F(FeedbackPaletteTest, ANoticeShowsUntilClosedAndTheSpinnerFollowsTheOutbox) {
    EXPECT_FALSE(palette->noticeRow()->isVisibleTo(palette.get()));
    // A null image can't be attached, so the model sets a notice instead.
    chat->addImages({QImage()});
    ASSERT_TRUE(chat->attachNotice());
    EXPECT_TRUE(palette->noticeRow()->isVisibleTo(palette.get()));
    EXPECT_EQ(palette->noticeText()->text(), *chat->attachNotice());
    // The button clears the notice in the model and the row follows; hiding the row alone would
    // let it return at the next refresh.
    palette->noticeCloseButton()->click();
    EXPECT_FALSE(chat->attachNotice());
    EXPECT_FALSE(palette->noticeRow()->isVisibleTo(palette.get()));

    EXPECT_FALSE(palette->sendingIndicator()->isVisibleTo(palette.get()));
    // The service takes the request but gives no answer, which holds the report in the queue long
    // enough to see the indicator.
    service->script("/report", ScriptedHttpAnswer::silence());
    chat->setDraft(QStringLiteral("waiting"));
    chat->send();
    ASSERT_TRUE(waitUntil([&] { return queue->pendingCount() == 1; }, 30000));
    EXPECT_TRUE(palette->sendingIndicator()->isVisibleTo(palette.get()));
    EXPECT_EQ(palette->sendingIndicator()->toolTip(), "1 reports sending in the background");
}

TEST_F(FeedbackPaletteTest, CtrlReturnSendsOnce) {
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    // Qt delivers shortcuts to the active window, so the key press would be lost before
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(palette.get()));
    QTest::keyClicks(palette->composer(), "by shortcut");
    QTest::keyClick(palette->composer(), Qt::Key_Return, Qt::ControlModifier);
    // The shortcut holds Send down a moment and then clicks it.
    ASSERT_TRUE(waitUntil([&] { return !palette->sendButton()->isDown() && !chat->history().isEmpty(); }, 30000));
    // Gives a second send that is still waiting in the event loop the chance to show up before the
    // entries are counted.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(chat->history().size(), 1);
    EXPECT_EQ(chat->history().first().text, "by shortcut");
    // The composer must leave Ctrl+Return to the shortcut and not insert a line break of its own.
    EXPECT_FALSE(palette->composer()->toPlainText().contains('\n'));
}

} // namespace

namespace {

// The palette manager's "Feedback" palette is this view over the shared
// model, and its options menu offers "Clear Conversation".
class FeedbackPaletteHostingTest : public IsolatedTest {};

TEST_F(FeedbackPaletteHostingTest, TheFeedbackPaletteHostsTheRootAndItsMenuItem) {
    // Comes before makePaletteRoot, which is expected to give the Feedback view for this title.
    installPaletteWindows();
    QWidget *content = makePaletteRoot(QStringLiteral("Feedback"), nullptr);
    auto *root = qobject_cast<TRVFeedbackPaletteRoot *>(content);
    ASSERT_TRUE(root);
    TRVPaletteChromeView chrome(QStringLiteral("Feedback"), root);
    // The chrome collects the actions offered by its content here, so the menu is read after this
    // call.
    chrome.rebuildOptionsMenu();
    QStringList titles;
    for (QAction *action : chrome.optionsMenu()->actions()) titles.append(action->text());
    EXPECT_EQ(titles.first(), "Clear Conversation");
    // This palette uses the shared model, whose history may hold entries or not, so the expected
    // state is taken from it and not fixed.
    EXPECT_EQ(chrome.optionsMenu()->actions().first()->isEnabled(), !TRVFeedbackChatVM::shared().history().isEmpty());
}

} // namespace
