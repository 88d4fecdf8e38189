// The Feedback palette over a conversation of 50 entries of about 1,500
// characters each, on the main thread, until the event loop is idle:
// - one delivery signal applied (one row updated);
// - one entry added (one row made);
// - every row made anew, the cost the diffing avoids.
// Each is repeated and the p50, p99 and max printed (budget: 16 ms each).
//
//   bench_feedback_palette [rounds]           (default 40)
//   bench_feedback_palette --shot <file.png>  a picture of the palette with
//       three entries (sent, queued, not sent), two attachments and the
//       introduction card
#include "app/feedback/feedback_palette_root.h"
#include "bench_environment.h"
#include "feedback/feedback_chat_vm.h"
#include "platform/preferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Drives a feedback palette through its chat model and times how long the main thread is busy with
// each change. Every round refills the history untimed, then measures a delivery update, a new
// entry and a full rebuild in that order, so the rebuild works on one entry more. The enqueuer is
// replaced by an empty function, so sent entries go no further and their delivery states come from
// explicit updates. With --shot the same model and palette are set up with sample content and
// saved as a picture instead.
struct PaletteStats {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Sorts its own copy and cuts the position down to a whole index. With 40 samples p50 is index 19
// (from 19.5) and p99 is index 38 (from 38.61), the second largest. It needs at least one sample,
// which the minimum of one round ensures.
PaletteStats paletteStatsOf(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[size_t(q * double(samples.size() - 1))]; };
    return {at(0.50), at(0.99), samples.back()};
}

// Handling events can post new ones, such as a repaint after a layout change, so several passes
// are made. No pass waits for events, so an idle loop returns at once.
void runUntilIdle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString longText(int index) {
    QString text = QStringLiteral("Report %1: ").arg(index);
    // Whole copies of the 74-character phrase are added, so the length overshoots a little:
    // "Report 0: " has 10 characters and 21 copies bring it to 1564.
    while (text.size() < 1500)
        text += QStringLiteral("the preview stops refreshing after the third save of a large style sheet, ");
    return text;
}

double millisecondsOf(const std::function<void()> &step) {
    QElapsedTimer timer;
    timer.start();
    step();
    // Inside the timed span, so layout and painting that the step merely scheduled are counted
    // too.
    runUntilIdle();
    return double(timer.nsecsElapsed()) / 1e6;
}

void print(const char *name, const PaletteStats &stats) {
    std::printf("%-34s p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms\n", name, stats.p50, stats.p99, stats.max);
}

int takeShot(const QString &path, const QString &folder) {
    Preferences prefs(folder + QStringLiteral("/shot-prefs.json"));
    TRVFeedbackChatVM chat(prefs, nullptr);
    chat.setEnqueuer([](const QJsonObject &, double) {});
    QImage shot(120, 80, QImage::Format_RGB32);
    shot.fill(QColor(70, 130, 180));
    {
        QPainter painter(&shot);
        painter.fillRect(10, 10, 60, 30, QColor(250, 250, 250));
    }
    chat.setDraft(QStringLiteral("The Publish button stays grey after the upload finishes."));
    chat.send();
    // The update finds its entry by timestamp, so it has to follow its own send() while that entry
    // is still the last one.
    chat.applyDeliveryUpdate(chat.history().last().ts, QStringLiteral("delivered"), std::nullopt);
    chat.setDraft(QStringLiteral("Crash when dropping a folder on the tree."));
    chat.addImages({shot});
    chat.send();
    chat.applyDeliveryUpdate(chat.history().last().ts, QStringLiteral("queued"),
                             QString::fromUtf8("the server is busy (HTTP 503) — will retry"));
    chat.setDraft(QStringLiteral("Here is the whole page that breaks the preview."));
    chat.addImages({shot});
    chat.send();
    chat.applyDeliveryUpdate(chat.history().last().ts, QStringLiteral("failed"),
                             QStringLiteral("the attachments are too large for the server (HTTP 413)"));
    QImage second(60, 60, QImage::Format_RGB32);
    second.fill(QColor(220, 90, 60));
    // Not followed by send(), so these two images and the draft stay in the composer for the
    // picture.
    chat.addImages({shot, second});
    chat.setDraft(QStringLiteral("The ruler"));
    TRVFeedbackPaletteRoot palette(chat, nullptr, prefs);
    palette.resize(310, 600);
    palette.show();
    // Gives the new palette 60 passes of event handling to settle before it is grabbed.
    for (int i = 0; i < 20; ++i) runUntilIdle();
    const bool saved = palette.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() > 2 && arguments.at(1) == QLatin1String("--shot")) return takeShot(arguments.at(2), home.path());
    // Text that isn't a number converts to 0 and is raised to 1, so there is always a sample to
    // evaluate.
    const int rounds = arguments.size() > 1 ? qMax(1, arguments.at(1).toInt()) : 40;

    Preferences prefs(home.path() + QStringLiteral("/bench-prefs.json"));
    TRVFeedbackChatVM chat(prefs, nullptr);
    chat.setEnqueuer([](const QJsonObject &, double) {});
    // Declared after the model and the preferences it is given, so it is destroyed before them.
    TRVFeedbackPaletteRoot palette(chat, nullptr, prefs);
    palette.resize(310, 440);
    palette.show();
    // Every round starts from the same 50 entries (not timed).
    const auto fifty = [&] {
        // Without this the history would carry over and later rounds would measure a longer
        // conversation.
        chat.clearHistory();
        for (int i = 0; i < 50; ++i) {
            chat.setDraft(longText(i));
            chat.send();
        }
        // Lets the work caused by filling finish here, so that it doesn't land in the first sample
        // of the round.
        for (int i = 0; i < 10; ++i) runUntilIdle();
    };

    std::vector<double> delivery, added, rebuilt;
    for (int round = 0; round < rounds; ++round) {
        fifty();
        const QList<TRVFeedbackEntry> &history = chat.history();
        // Copies the timestamp of the entry at index 40 of 50, so the update concerns a row inside
        // the list and not the newest one.
        const double ts = history.at(history.size() - 10).ts;
        const QString state = round % 2 ? QStringLiteral("queued") : QStringLiteral("failed");
        delivery.push_back(millisecondsOf([&] { chat.applyDeliveryUpdate(ts, state, QStringLiteral("reason")); }));
        // Covers setting the draft as well as sending it. Numbers from 100 up keep the text
        // different from the 50 entries already there.
        added.push_back(millisecondsOf([&] {
            chat.setDraft(longText(100 + round));
            chat.send();
        }));
        // Has to stay last in the round: it replaces the rows that the two diffed steps work on.
        rebuilt.push_back(millisecondsOf([&] { palette.rebuildRows(); }));
    }
    std::printf("Feedback palette, 50 entries of ~1,500 characters (51 rebuilt), %d rounds\n", rounds);
    print("one delivery signal (diffed)", paletteStatsOf(delivery));
    print("one entry added (diffed)", paletteStatsOf(added));
    print("every row rebuilt", paletteStatsOf(rebuilt));
    return 0;
}
