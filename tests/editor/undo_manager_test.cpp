/*
 * Exercises the undo manager and the target that passes menu requests on to it. Tests change a
 * value, register closures that take the change back or repeat it, then check the value, the flags
 * and the menu titles. Groups nest and merge into one step, and the number of open groups decides
 * whether undo and redo are accepted. The last tests cover ownership: on which thread a manager is
 * destroyed, and what a target does once its manager is gone.
 */
#include "editor/undo_manager.h"
#include "editor/undo_target.h"

#include <QAction>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

// A document of one integer whose changes go through an undo manager.
struct Counter {
    TRVUndoManager &manager;
    int value = 0;

    // The change is made before it is registered, because registering does not run the redo
    // closure. The closures hold this, so the counter must stay in place while its steps can still
    // run.
    void add(int amount, const QString &name = {}) {
        value += amount;
        manager.registerUndo([this, amount] { value -= amount; }, [this, amount] { value += amount; });
        // The name goes to the step just registered, so it has to be set afterwards.
        if (!name.isEmpty()) manager.setActionName(name);
    }
};

// A manager with one step to undo (+1) and one to redo (+10), then `groups`
// groups left open.
struct GuardCase {
    const char *name;
    int groups;
    bool canUndo;
    bool canRedo;
    int valueAfterUndo; // value after undo() is asked for (1 before)
    int valueAfterRedo; // value after redo() is asked for, on a fresh manager
};

// GoogleTest finds this by argument lookup and prints the case name in place of the struct's raw
// bytes.
void PrintTo(const GuardCase &c, std::ostream *os) { *os << c.name; }

class UndoGuardTable : public ::testing::TestWithParam<GuardCase> {
protected:
    // The value runs 1, 11, 1, 11, 1, 11, 1, which leaves +1 to undo and +10 to redo. A failed
    // ASSERT returns from this helper alone; the calling test goes on.
    void prepare(TRVUndoManager &manager, Counter &counter, int groups) {
        counter.add(1);
        counter.add(10);
        manager.undo();
        counter.add(10); // a new change clears the redo step: undo and redo it again
        manager.undo();
        ASSERT_EQ(counter.value, 1);
        manager.redo();
        manager.undo();
        ASSERT_EQ(counter.value, 1);
        for (int i = 0; i < groups; ++i) manager.beginUndoGrouping();
    }
};

// With one empty group open, undo closes it and takes back the +1, giving 0, while redo is refused
// and the value stays 1. From two open groups on, both are refused. With none open, redo gives 1 +
// 10 = 11.
TEST_P(UndoGuardTable, refusesWhileGroupsAreOpen) {
    const GuardCase &c = GetParam();
    {
        TRVUndoManager manager;
        Counter counter{manager};
        prepare(manager, counter, c.groups);
        EXPECT_EQ(manager.groupingLevel(), c.groups);
        EXPECT_EQ(manager.canUndo(), c.canUndo);
        EXPECT_EQ(manager.canRedo(), c.canRedo);
        // The target's static rules must agree with the manager's own answers.
        EXPECT_EQ(TRVUndoTarget::undoAllowed(manager), c.canUndo);
        EXPECT_EQ(TRVUndoTarget::redoAllowed(manager), c.canRedo);
        manager.undo();
        EXPECT_EQ(counter.value, c.valueAfterUndo);
    }
    {
        // Redo needs a fresh manager, since the undo above has already changed the stacks and may
        // have closed a group.
        TRVUndoManager manager;
        Counter counter{manager};
        prepare(manager, counter, c.groups);
        manager.redo();
        EXPECT_EQ(counter.value, c.valueAfterRedo);
    }
}

// clang-format off
const GuardCase guardCases[] = {
    // name               groups canUndo canRedo afterUndo afterRedo
    {"noGroupOpen",            0, true,   true,   0,        11},
    {"oneGroupOpen",           1, true,   false,  0,        1},
    {"twoNestedGroupsOpen",    2, false,  false,  1,        1},
    {"threeNestedGroupsOpen",  3, false,  false,  1,        1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(TRVUndoManager, UndoGuardTable, ::testing::ValuesIn(guardCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The inner group adds no step of its own: 1 + 2 + 4 are undone together and redone to 7. The name
// is set while the outer group is open and ends up on the whole step.
TEST(TRVUndoManager, groupUndoesAndRedoesAsOneStep) {
    TRVUndoManager manager;
    Counter counter{manager};
    manager.beginUndoGrouping();
    counter.add(1);
    manager.beginUndoGrouping();
    counter.add(2);
    manager.endUndoGrouping();
    counter.add(4);
    manager.setActionName("Typing");
    manager.endUndoGrouping();
    EXPECT_EQ(manager.groupingLevel(), 0);
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo Typing");

    manager.undo();
    EXPECT_EQ(counter.value, 0);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo");
    EXPECT_EQ(manager.redoMenuItemTitle(), "Redo Typing");
    manager.redo();
    EXPECT_EQ(counter.value, 7);
}

TEST(TRVUndoManager, undoWithOneGroupOpenClosesItFirst) {
    TRVUndoManager manager;
    Counter counter{manager};
    counter.add(1);
    manager.beginUndoGrouping();
    counter.add(2);
    counter.add(4);
    EXPECT_TRUE(manager.canUndo()); // the open group's changes count
    // Takes back the open group's 2 and 4 together, so 7 becomes 1 and the earlier step survives.
    manager.undo();
    EXPECT_EQ(counter.value, 1);
    EXPECT_EQ(manager.groupingLevel(), 0);
    manager.endUndoGrouping(); // the owner's end, now unmatched, changes nothing
    EXPECT_EQ(manager.groupingLevel(), 0);
    EXPECT_TRUE(manager.canRedo());
}

// Opening a group merely hides the redo step. It is a registered change that discards it, so
// ending an empty group brings redo back.
TEST(TRVUndoManager, emptyGroupLeavesNoStepAndKeepsRedo) {
    TRVUndoManager manager;
    Counter counter{manager};
    counter.add(1);
    manager.undo();
    EXPECT_TRUE(manager.canRedo());
    manager.beginUndoGrouping();
    EXPECT_FALSE(manager.canRedo());
    manager.endUndoGrouping();
    EXPECT_TRUE(manager.canRedo());
    EXPECT_FALSE(manager.canUndo());
}

TEST(TRVUndoManager, whileUndoingOrRedoingEverythingIsRefused) {
    TRVUndoManager manager;
    int value = 0;
    // The defaults are the opposite of what is expected during undo, so a closure that never ran
    // would fail the checks.
    struct Seen {
        bool canUndo = true, canRedo = true, undoing = false, redoing = false;
    } duringUndo, duringRedo;
    // The flags are read first, before the nested calls get a chance to disturb them.
    const auto look = [&manager](Seen &seen) {
        seen = {manager.canUndo(), manager.canRedo(), manager.isUndoing(), manager.isRedoing()};
        manager.undo(); // nested requests are ignored
        manager.redo();
        manager.registerUndo([] {}, [] {}); // and so are registrations
    };
    // An empty step underneath, so that a refusal during the undo comes from the running undo and
    // not from an empty stack.
    manager.registerUndo([] {}, [] {});
    manager.registerUndo(
        [&] {
            look(duringUndo);
            --value;
        },
        [&] {
            look(duringRedo);
            ++value;
        });
    // Stands for the change the second step describes, which registering did not carry out.
    value = 1;

    manager.undo();
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(duringUndo.canUndo);
    EXPECT_FALSE(duringUndo.canRedo);
    EXPECT_TRUE(duringUndo.undoing);
    EXPECT_FALSE(manager.isUndoing());
    EXPECT_TRUE(manager.canUndo()); // the first step is still there
    EXPECT_TRUE(manager.canRedo());

    manager.redo();
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(duringRedo.canUndo);
    EXPECT_FALSE(duringRedo.canRedo);
    EXPECT_TRUE(duringRedo.redoing);
    EXPECT_FALSE(manager.canRedo());

    // Two undos use up both steps. Had a registration made inside a closure been accepted, a step
    // would be left over.
    manager.undo();
    manager.undo();
    EXPECT_FALSE(manager.canUndo());
}

// The exception reaches the caller, but the undoing flag must be cleared on the way out; otherwise
// the manager would go on refusing requests.
TEST(TRVUndoManager, stepThatThrowsLeavesTheManagerUsable) {
    TRVUndoManager manager;
    manager.registerUndo([] { throw std::runtime_error("step failed"); }, [] {});
    EXPECT_THROW(manager.undo(), std::runtime_error);
    EXPECT_FALSE(manager.isUndoing());
}

// Registering, undo, redo and undo signal four times, the refused undo adds nothing, and clearing
// makes five.
TEST(TRVUndoManager, changedIsSignalledForEveryChangeOfState) {
    TRVUndoManager manager;
    int notifications = 0;
    QObject::connect(&manager, &TRVUndoManager::changed, [&] { ++notifications; });
    manager.registerUndo([] {}, [] {});
    manager.undo();
    manager.redo();
    manager.undo(); // 4
    manager.undo(); // refused: nothing to undo, no signal
    manager.removeAllActions();
    EXPECT_EQ(notifications, 5);
    EXPECT_FALSE(manager.canRedo());
}

TEST(TRVUndoManager, lastReferenceDroppedElsewhereIsDestroyedOnTheMainThread) {
    std::shared_ptr<TRVUndoManager> manager = TRVUndoManager::create();
    const QPointer<TRVUndoManager> watch(manager.get());
    QThread *destroyedOn = nullptr;
    // A functor connected without a context object runs in the thread that emits, so this records
    // the thread doing the destruction.
    QObject::connect(manager.get(), &QObject::destroyed, [&] { destroyedOn = QThread::currentThread(); });
    // Moving the pointer into the closure makes the thread's copy the last reference. The join
    // ensures that it has been dropped before the checks begin.
    std::thread([reference = std::move(manager)]() mutable { reference.reset(); }).join();
    EXPECT_FALSE(watch.isNull()); // handed to the main thread, not yet run
    // Deferred deletions wait for an event loop, which does not run here, so they are delivered by
    // hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(destroyedOn, QCoreApplication::instance()->thread());

    // Dropped on the main thread, it goes at once.
    std::shared_ptr<TRVUndoTarget> target = TRVUndoTarget::create();
    const QPointer<TRVUndoTarget> watchTarget(target.get());
    target.reset();
    EXPECT_TRUE(watchTarget.isNull());
}

struct ValidationCase {
    const char *name;
    TRVUndoTarget::ItemAction action;
    bool undoing; // validated from inside an undo step
    bool enabled;
    const char *title; // text of the menu item afterwards
};

void PrintTo(const ValidationCase &c, std::ostream *os) { *os << c.name; }

class UndoTargetValidation : public ::testing::TestWithParam<ValidationCase> {};

// In the undoing cases the item is validated from within the Typing step. That step has already
// left the stack, so the title names the one below it: "Undo Paste". A title is set even when the
// item is disabled, as with "Redo".
TEST_P(UndoTargetValidation, setsTheTitleThenAnswersTheRule) {
    const ValidationCase &c = GetParam();
    TRVUndoManager manager;
    TRVUndoTarget target;
    target.setManager(&manager);
    QAction item("Untouched");
    // Starts as the wrong answer, so a validation that did not take place cannot pass.
    bool enabled = !c.enabled;
    manager.registerUndo([] {}, [] {});
    manager.setActionName("Paste");
    manager.registerUndo([&] { enabled = target.validateUserInterfaceItem(c.action, &item); }, [] {});
    manager.setActionName("Typing");
    if (c.undoing) manager.undo();
    else enabled = target.validateUserInterfaceItem(c.action, &item);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(item.text(), QString::fromUtf8(c.title));
}

// clang-format off
const ValidationCase validationCases[] = {
    {"undoItem",              TRVUndoTarget::ItemAction::undo,  false, true,  "Undo Typing"},
    {"redoItemNothingToRedo", TRVUndoTarget::ItemAction::redo,  false, false, "Redo"},
    {"undoItemWhileUndoing",  TRVUndoTarget::ItemAction::undo,  true,  false, "Undo Paste"},
    {"otherAction",           TRVUndoTarget::ItemAction::other, false, false, "Untouched"},
    {"noAction",              TRVUndoTarget::ItemAction::none,  false, false, "Untouched"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(TRVUndoTarget, UndoTargetValidation, ::testing::ValuesIn(validationCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TRVUndoTarget, routesUndoAndRedoToItsManager) {
    TRVUndoManager manager;
    Counter counter{manager};
    TRVUndoTarget target;
    // Without a manager the request must simply be ignored.
    target.undo(); // no manager yet: nothing happens
    target.setManager(&manager);
    counter.add(5);
    target.undo();
    EXPECT_EQ(counter.value, 0);
    target.redo();
    EXPECT_EQ(counter.value, 5);
}

// The target does not keep its manager alive. After the inner block its pointer reads null,
// requests do nothing, and validation answers false without touching the item's text.
TEST(TRVUndoTarget, releasedManagerDisablesItemsAndLeavesTheirTitles) {
    TRVUndoTarget target;
    QAction item("Undo Typing");
    {
        TRVUndoManager manager;
        manager.registerUndo([] {}, [] {});
        target.setManager(&manager);
        // The menu item argument may be left out when just the answer is wanted.
        EXPECT_TRUE(target.validateUserInterfaceItem(TRVUndoTarget::ItemAction::undo));
    }
    EXPECT_EQ(target.manager(), nullptr);
    target.undo();
    target.redo();
    EXPECT_FALSE(target.validateUserInterfaceItem(TRVUndoTarget::ItemAction::undo, &item));
    EXPECT_FALSE(target.validateUserInterfaceItem(TRVUndoTarget::ItemAction::redo, &item));
    EXPECT_EQ(item.text(), "Undo Typing");
}

} // namespace
