/*
 * Drives the load scheduler with a hand-fired timer, so delays are checked as numbers and no test
 * waits. The fixture's callbacks record the HTML loads, PHP loads and served roots the scheduler
 * asks for. HTML goes through the timer: schedule first, then fire, and only then does a load
 * appear. PHP addresses load directly within the call. The scheduler compares each request with
 * what it loaded before, so the order of calls within a test matters.
 */
#include "preview/preview_load_scheduler.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A timer the test fires by hand; it remembers the last delay asked for.
class FakeTimer : public PreviewLoadTimer {
public:
    // There is one slot, so a new start replaces the callback that was waiting, as a restarted
    // timer would.
    void start(int delayMs, std::function<void()> fire) override {
        lastDelay = delayMs;
        pending = std::move(fire);
        ++starts;
    }
    void cancel() override { pending = nullptr; }
    bool fire() {
        if (!pending) return false;
        // The callback is moved out and the slot cleared before it runs, so a callback that starts
        // the timer again keeps its new entry. A moved-from std::function has no guaranteed state,
        // hence the explicit nullptr.
        auto run = std::move(pending);
        pending = nullptr;
        run();
        return true;
    }
    std::function<void()> pending;
    int lastDelay = -1;
    int starts = 0;
};

class PreviewLoadSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<FakeTimer>();
        // The raw pointer is taken before ownership moves to the scheduler, and is usable only
        // while the scheduler keeps the timer.
        timer = owned.get();
        scheduler = std::make_unique<PreviewLoadScheduler>(std::move(owned));
        scheduler->performLoad = [this](const QString &html, const std::optional<QUrl> &) { loads << html; };
        scheduler->performPHPLoad = [this](const QUrl &url) { phpLoads << url; };
        scheduler->setServedRoot = [this](const std::optional<TRVServedRoot> &root) { roots.push_back(root); };
    }
    void schedule(const QString &html, int token = 0, std::optional<QUrl> base = std::nullopt,
                  std::optional<TRVServedRoot> root = std::nullopt, bool force = false) {
        scheduler->scheduleLoad(html, base, root, token, force);
    }

    FakeTimer *timer = nullptr;
    std::unique_ptr<PreviewLoadScheduler> scheduler;
    QStringList loads;
    QList<QUrl> phpLoads;
    std::vector<std::optional<TRVServedRoot>> roots;
};

TEST_F(PreviewLoadSchedulerTest, FirstLoadIsImmediateAndTheSameTextAgainDoesNothing) {
    schedule("<p>a</p>");
    EXPECT_EQ(timer->lastDelay, 0);
    ASSERT_TRUE(timer->fire());
    EXPECT_EQ(loads, QStringList{"<p>a</p>"});
    // The repeat must not even start the timer, so the number of starts is compared as well as the
    // loads.
    const int starts = timer->starts;
    schedule("<p>a</p>");
    EXPECT_EQ(timer->starts, starts);
    EXPECT_FALSE(timer->fire());
    EXPECT_EQ(loads.size(), 1);
}

TEST_F(PreviewLoadSchedulerTest, ABurstOfTypingGivesOneLoadOfTheLastTextAfterTheDelay) {
    schedule("start");
    timer->fire();
    // The first text has already loaded, so these are edits and get the typing delay. Each one
    // replaces the one before, leaving only "text 29" to load.
    for (int i = 0; i < 30; ++i) {
        schedule(QStringLiteral("text %1").arg(i));
        EXPECT_EQ(timer->lastDelay, PreviewLoadScheduler::typingDelayMs);
    }
    ASSERT_TRUE(timer->fire());
    EXPECT_EQ(loads, (QStringList{"start", "text 29"}));
    EXPECT_FALSE(timer->fire());
}

TEST_F(PreviewLoadSchedulerTest, PagesAreMadeOnlyWhenTheirLoadRuns) {
    QStringList made;
    // The page carries a function that makes its HTML on demand, and made records each run of it.
    // Functions cannot be compared, so the kind and the source have to tell two pages apart.
    const auto page = [&made](const QString &kind, const QString &source) {
        return TRVPreviewPage(kind, source, [&made, kind](const QString &text) {
            made << kind + ":" + text;
            return "<pre>" + kind + ":" + text + "</pre>";
        });
    };
    scheduler->scheduleLoad(page("md", "start"), std::nullopt, std::nullopt, 0, false);
    EXPECT_TRUE(made.isEmpty());
    ASSERT_TRUE(timer->fire());
    EXPECT_EQ(made, QStringList{"md:start"});

    // A burst of typing: the pages the scheduler drops are never made.
    std::vector<TRVPreviewPage> burst;
    for (int i = 0; i < 30; ++i) {
        burst.push_back(page("md", QStringLiteral("text %1").arg(i)));
        scheduler->scheduleLoad(burst.back(), std::nullopt, std::nullopt, 0, false);
    }
    EXPECT_EQ(made.size(), 1);
    ASSERT_TRUE(timer->fire());
    EXPECT_EQ(made, (QStringList{"md:start", "md:text 29"}));
    EXPECT_EQ(loads, (QStringList{"<pre>md:start</pre>", "<pre>md:text 29</pre>"}));
    // The page kept in burst and the one the scheduler held share their state: the load made the
    // HTML, and the copy here knows it.
    EXPECT_TRUE(burst.back().isMade());
    EXPECT_FALSE(burst.front().isMade());

    // The same source made another way is another page; made the same way it is the same.
    scheduler->scheduleLoad(page("md", "text 29"), std::nullopt, std::nullopt, 0, false);
    EXPECT_FALSE(timer->fire());
    scheduler->scheduleLoad(page("source", "text 29"), std::nullopt, std::nullopt, 0, false);
    ASSERT_TRUE(timer->fire());
    EXPECT_EQ(loads.last(), "<pre>source:text 29</pre>");
    EXPECT_EQ(made.size(), 3);
}

TEST_F(PreviewLoadSchedulerTest, TokenBaseAndRootChangesLoadAtOnceEvenWithTheSameText) {
    QTemporaryDir one, two;
    const TRVServedRoot rootOne(QUrl::fromLocalFile(one.path()));
    const TRVServedRoot rootTwo(QUrl::fromLocalFile(two.path()));
    schedule("same", 0, QUrl("https://a.example/"), rootOne);
    timer->fire();
    // Each row changes one thing from the row before, starting from token 0 with the first base
    // and root. Reordering the rows would make some of them change several things at once.
    struct Case {
        const char *what;
        int token;
        QUrl base;
        const TRVServedRoot *root;
    } cases[] = {
        {"token", 1, QUrl("https://a.example/"), &rootOne},
        {"base", 1, QUrl("https://b.example/"), &rootOne},
        {"root", 1, QUrl("https://b.example/"), &rootTwo},
        {"no root", 1, QUrl("https://b.example/"), nullptr},
    };
    int expected = 1;
    for (const Case &c : cases) {
        schedule("same", c.token, c.base, c.root ? std::optional(*c.root) : std::nullopt);
        EXPECT_EQ(timer->lastDelay, 0) << c.what;
        ASSERT_TRUE(timer->fire()) << c.what;
        EXPECT_EQ(loads.size(), ++expected) << c.what;
        ASSERT_FALSE(roots.empty());
        // The served root has to follow the load: a request without one must clear the root left
        // by the previous row.
        EXPECT_EQ(roots.back().has_value(), c.root != nullptr) << c.what;
    }
}

TEST_F(PreviewLoadSchedulerTest, APHPAddressLoadsOnceWhateverTheTokenAndHTMLWithTheSameTextLoadsAfter) {
    schedule("<p>page</p>");
    timer->fire();
    const QUrl php("https://example.com/trv-preview-1/index.php?v=1");
    scheduler->loadPHP(php);
    // The address is recorded without firing the timer, and the served root is cleared with it.
    EXPECT_EQ(phpLoads, QList<QUrl>{php});
    ASSERT_FALSE(roots.empty());
    EXPECT_FALSE(roots.back().has_value());
    // The address alone decides: three more calls with the same one add nothing, while the one
    // ending in v=2 loads.
    for (int token = 1; token < 4; ++token) scheduler->loadPHP(php);
    EXPECT_EQ(phpLoads.size(), 1);
    scheduler->loadPHP(QUrl("https://example.com/trv-preview-1/index.php?v=2"));
    EXPECT_EQ(phpLoads.size(), 2);

    // The reset makes the scheduler forget what it loaded, so the same HTML counts as new and
    // appears a second time.
    scheduler->resetLoadState();
    schedule("<p>page</p>");
    ASSERT_TRUE(timer->fire());
    EXPECT_EQ(loads, (QStringList{"<p>page</p>", "<p>page</p>"}));
}

TEST_F(PreviewLoadSchedulerTest, APHPLoadCancelsAPendingHTMLLoad) {
    schedule("one");
    timer->fire();
    // This leaves "two" waiting in the timer, and the PHP load must drop it, or it would later
    // replace the PHP page.
    schedule("two");
    scheduler->loadPHP(QUrl("http://127.0.0.1:1/x.php"));
    EXPECT_FALSE(timer->fire());
    EXPECT_EQ(loads, QStringList{"one"});
}

} // namespace
