/*
 * Sends hand-built Qt drag events to the sidebar's widgets, then checks acceptance, highlights,
 * files on disk and the open project. A drag of a tree row needs more than its mime data: tests
 * set the active drag path and, where a row is to be moved or copied, also replace the hook that
 * names the drag's source. Acceptance is known as soon as an event returns, while file work
 * finishes later, so tests keep the result and then wait for the files.
 */
#include "sidebar/sidebar_fixture.h"

#include "app/tree/tree_drag_drop.h"
#include "app/common/theme.h"
#include "tree/project_trees.h"
#include "workspace/window_status.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>

namespace {

// The steps of a drag over a widget, as Qt sends them, ending in a drop when
// asked; whether the last event was accepted.
bool dragOver(QWidget *target, const QPoint &at, const QMimeData &data, Qt::KeyboardModifiers modifiers, bool drop) {
    // Both actions are offered, which leaves the choice to the target: in the tests below a drop
    // with no key moves and one with Ctrl copies.
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(target, &move);
    // No leave event is sent here, so the drag still hovers when this returns and the caller can
    // inspect the highlight.
    if (!drop) return move.isAccepted();
    QDropEvent dropEvent(QPointF(at), actions, &data, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(target, &dropEvent);
    return dropEvent.isAccepted();
}

std::unique_ptr<QMimeData> urlData(const QStringList &paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

} // namespace

class TreeDragDropTest : public SidebarTest {
protected:
    TRVTreeDragDrop &dragDrop() const { return *view->findChild<TRVTreeDragDrop *>(); }
    // Drags come from this window's own tree from now on.
    void dragsFromThisWindow() {
        // An event built by hand belongs to no running QDrag and so has no source of its own; the
        // hook answers with the view for every event.
        dragDrop().dragSource = [this](const QDropEvent &) -> QObject * { return view; };
    }
    // A drag of a row, as its start leaves it, dropped on another row (or the filler).
    bool dropRow(const QString &dragged, const std::optional<QString> &onto, Qt::KeyboardModifiers modifiers = {}) {
        // The path and the data must name the same row, as they do once a real drag has started.
        // The data is owned here because the events only point to it, so it has to outlive them.
        setActiveTreeDragPath(dragged);
        std::unique_ptr<QMimeData> data(makeTreeItemMimeData(localItem(dragged, QFileInfo(dragged).isDir())));
        const bool taken = onto ? dragOver(tree(true)->viewport(), rowRect(true, *onto).center(), *data, modifiers, true)
                                : dragOver(view->filler(), view->filler()->rect().center(), *data, modifiers, true);
        settle();
        return taken;
    }
    // Gives nullopt when no row is lit. The filler's highlight is not included; ask
    // isBackgroundTargeted for that.
    std::optional<QString> highlightedRow() const {
        return qobject_cast<FileRowDelegate *>(tree(true)->itemDelegate())->dropTarget();
    }
};

TEST_F(TreeDragDropTest, aRowDroppedOnAFolderRowMovesItAndWithCtrlCopiesIt) {
    // Each file contains its own name, so reading it at its new place shows which file arrived.
    for (const char *name : {"a.html", "b.html", "c.html"}) writeFile(local(name), name);
    QDir().mkpath(local("img"));
    openProject();
    show();
    dragsFromThisWindow();
    EXPECT_TRUE(dropRow(local("a.html"), local("img")));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(local("img/a.html")); }));
    EXPECT_FALSE(QFileInfo::exists(local("a.html")));
    EXPECT_EQ(readFile(local("img/a.html")), "a.html");

    EXPECT_TRUE(dropRow(local("b.html"), local("img"), Qt::ControlModifier));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(local("img/b.html")); }));
    EXPECT_TRUE(QFileInfo::exists(local("b.html"))) << "a copy keeps the original";

    // A file row receives into its folder; the filler into the project folder.
    if (!state->trees().expanded().contains(local("img"))) state->trees().toggleFolderExpansion(localItem(local("img"), true));
    // The toggle runs only while img is closed: toggling an open folder would shut it and hide the
    // img/a.html row the next drop aims at.
    settle();
    EXPECT_TRUE(dropRow(local("c.html"), local("img/a.html")));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(local("img/c.html")); }));
    // The first step moved a.html out of the project folder, so it can come back here without a
    // name clash.
    EXPECT_TRUE(dropRow(local("img/a.html"), std::nullopt));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(local("a.html")); }));
    EXPECT_FALSE(QFileInfo::exists(local("img/a.html")));
    EXPECT_EQ(activeTreeDragPath(), local("img/a.html")) << "the last drag's path stays";
}

TEST_F(TreeDragDropTest, theHighlightShowsOverAcceptingTargetsOnly) {
    writeFile(local("top.html"), "x");
    writeFile(local("img/sub/deep.html"), "x");
    QDir().mkpath(local("other"));
    openProject();
    show();
    state->trees().toggleFolderExpansion(localItem(local("img"), true));
    settle();
    setActiveTreeDragPath(local("img"));
    std::unique_ptr<QMimeData> data(makeTreeItemMimeData(localItem(local("img"), true)));
    struct Case {
        QString row;
        bool highlighted;
    };
    // The folder other comes first and last. The last round shows that the highlight returns after
    // three targets that show none, and it leaves a row lit for the leave event below to clear.
    for (const Case &c : QList<Case>{{local("other"), true},
                                     {local("img/sub"), false},  // its own subtree
                                     {local("img"), false},      // itself
                                     {local("top.html"), false}, // its own folder
                                     {local("other"), true}}) {
        SCOPED_TRACE(c.row.toStdString());
        EXPECT_TRUE(dragOver(tree(true)->viewport(), rowRect(true, c.row).center(), *data, {}, false))
            << "the drag is taken even where it won't move anything";
        EXPECT_EQ(highlightedRow(), c.highlighted ? std::optional<QString>(c.row) : std::nullopt);
        // Counts painted pixels as well, so a drop target that is set but never drawn still fails.
        const int green = countColor(rowImage(true, c.row), TRVTheme::green(), 0, 12);
        EXPECT_EQ(green > 0, c.highlighted) << green;
    }
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(tree(true)->viewport(), &leave);
    EXPECT_EQ(highlightedRow(), std::nullopt) << "the drag left";
    // Fails only if the filler both takes the drag and lights up; taking it without a highlight is
    // fine. The drag has to be sent first, since the highlight is read from its result.
    EXPECT_FALSE(dragOver(view->filler(), view->filler()->rect().center(), *data, {}, false) &&
                 dragDrop().isBackgroundTargeted(view->filler()))
        << "the project folder is the folder's own";
    QMimeData text;
    text.setText("no files");
    EXPECT_FALSE(dragOver(tree(true)->viewport(), rowRect(true, local("other")).center(), text, {}, false));
    EXPECT_EQ(highlightedRow(), std::nullopt) << "a drag it refuses shows nothing";

    // Files from outside highlight every target.
    const auto files = urlData({makeFolder("downloads") + "/x.png"});
    // The active path still names img, but this data lacks the tree item type, so it counts as
    // outside files and the filler lights up. The png is never written, because nothing is
    // dropped.
    EXPECT_TRUE(dragOver(view->filler(), view->filler()->rect().center(), *files, {}, false));
    EXPECT_TRUE(dragDrop().isBackgroundTargeted(view->filler()));
}

TEST_F(TreeDragDropTest, treeItemDataFromAnotherProgramMovesNothingItNames) {
    writeFile(local("a.html"), "x");
    QDir().mkpath(local("img"));
    const QString secret = makeFolder("home-ssh") + "/id_rsa";
    writeFile(secret, "key");
    openProject();
    show();
    // One path lies in the project and one outside it. The data holds only the tree item type,
    // without URLs, and this test sets neither an active drag path nor a source.
    for (const QString &named : {local("a.html"), secret}) {
        SCOPED_TRACE(named.toStdString());
        QMimeData data;
        data.setData(kTreeItemMimeType, named.toUtf8());
        EXPECT_FALSE(dragOver(tree(true)->viewport(), rowRect(true, local("img")).center(), data, {}, true));
        EXPECT_FALSE(dragOver(view->filler(), view->filler()->rect().center(), data, {}, true));
        // Gives queued work time to run, so that the unchanged folders checked below mean nothing
        // was moved.
        settle();
    }
    EXPECT_TRUE(QFileInfo::exists(local("a.html")));
    EXPECT_TRUE(QFileInfo::exists(secret));
    EXPECT_EQ(QDir(local("img")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
    // The filler stands for the project folder, so this is where a drop there would have put the
    // second file.
    EXPECT_FALSE(QFileInfo::exists(local("id_rsa")));
}

TEST_F(TreeDragDropTest, filesFromOutsideAreImportedWhereTheyAreDroppedAndFoldersOpenAsTheProject) {
    QDir().mkpath(local("img"));
    writeFile(local("index.html"), "x");
    const QString downloads = makeFolder("downloads");
    for (const char *name : {"p1.png", "p2.png", "notes.txt"}) writeFile(downloads + "/" + name, name);
    const QString other = makeFolder("other-site");
    openProject();
    show();

    // Two images onto a folder row: moved into it.
    auto images = urlData({downloads + "/p1.png", downloads + "/p2.png"});
    EXPECT_TRUE(dragOver(tree(true)->viewport(), rowRect(true, local("img")).center(), *images, {}, true));
    // Waits for both images, since either may arrive first.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(local("img/p1.png")) && QFileInfo::exists(local("img/p2.png")); }));
    EXPECT_FALSE(QFileInfo::exists(downloads + "/p1.png"));

    // A folder with a file: only the file arrives, copied with Ctrl.
    auto mixed = urlData({other, downloads + "/notes.txt"});
    // Adds a web address to the two local paths; the drop is still accepted and the address brings
    // in no file.
    mixed->setUrls(mixed->urls() << QUrl("https://example.com/page.html"));
    // The row is a file in the project folder, so the drop lands beside it, at notes.txt in the
    // project.
    EXPECT_TRUE(dragOver(tree(true)->viewport(), rowRect(true, local("index.html")).center(), *mixed,
                         Qt::ControlModifier, true));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(local("notes.txt")); }));
    EXPECT_TRUE(QFileInfo::exists(downloads + "/notes.txt"));
    EXPECT_FALSE(QFileInfo::exists(local("other-site")));
    // A folder dropped together with a file is neither imported nor opened; the same folder
    // dropped alone, further down, does replace the project.
    EXPECT_EQ(state->localFolder(), QUrl::fromLocalFile(project));
    ASSERT_TRUE(waitUntil([&] { return tabPaths().contains(local("notes.txt")); })) << "one file that arrived opens";
    settle();

    // A folder alone opens as the project.
    auto folder = urlData({other});
    EXPECT_TRUE(dragOver(view->filler(), view->filler()->rect().center(), *folder, {}, true));
    ASSERT_TRUE(waitUntil([&] { return state->localFolder() == QUrl::fromLocalFile(other); }));
    EXPECT_EQ(state->status().statusMessage(), "Project other-site");

    // Nothing local: refused.
    QMimeData web;
    web.setText("hello");
    EXPECT_FALSE(dragOver(view->filler(), view->filler()->rect().center(), web, {}, true));
}

TEST_F(TreeDragDropTest, aDragBeginsOnTheRowPressedAndCarriesItsFileAndItsPath) {
    for (const char *name : {"a.html", "b.html"}) writeFile(local(name), "x");
    openProject();
    show();
    // Leaves a.html clicked before b.html is pressed, so the path checked below must come from the
    // pressed row and not from the earlier click.
    click(true, local("a.html"), Qt::ControlModifier);
    const QPoint from = rowRect(true, local("b.html")).center();
    QTest::mousePress(tree(true)->viewport(), Qt::LeftButton, {}, from);
    // The position must pass Qt's drag threshold: with a distance of 10 it lies 14 pixels below
    // the press. A move has no button that caused it, hence NoButton, while LeftButton is listed
    // as held.
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, QApplication::startDragDistance() + 4)),
                     tree(true)->viewport()->mapToGlobal(QPointF(from)), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(tree(true)->viewport(), &move);
    EXPECT_EQ(activeTreeDragPath(), local("b.html"));

    std::unique_ptr<QMimeData> data(makeTreeItemMimeData(localItem(local("my é file.html"), false)));
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(local("my é file.html"))});
    // The custom type carries the plain path as UTF-8, with its space and é as they are, whereas
    // the URL list holds the same path as a file URL.
    EXPECT_EQ(data->data(kTreeItemMimeType), local("my é file.html").toUtf8());
    EXPECT_TRUE(isTreeItemDragActive(data.get()));
    QMimeData plain;
    plain.setUrls(data->urls());
    // The same URLs without the custom type are not a tree drag, so that type is what tells the
    // two apart.
    EXPECT_FALSE(isTreeItemDragActive(&plain));
}

TEST_F(TreeDragDropTest, filesDroppedOnTheEmptyFolderTextOrTheSectionHeaderArriveInTheProject) {
    const QString downloads = makeFolder("downloads");
    for (const char *name : {"one.png", "two.png"}) writeFile(downloads + "/" + name, name);
    openProject();
    show();
    QLabel *empty = nullptr;
    for (QLabel *label : view->localSection()->findChildren<QLabel *>())
        if (label->text().startsWith("This folder is empty")) empty = label;
    // The label is found by the start of its text; if none matches, the pointer stays null and the
    // test stops here.
    ASSERT_TRUE(empty && empty->isVisible());
    struct Case {
        QWidget *over;
        QString name;
    };
    // The label has to come first: once one.png has arrived, the folder is no longer empty.
    for (const Case &c : QList<Case>{{empty, "one.png"}, {view->localHeader(), "two.png"}}) {
        SCOPED_TRACE(c.name.toStdString());
        auto data = urlData({downloads + "/" + c.name});
        // The drag reaches the first widget up the parents that takes drops, as Qt sends it.
        const QPoint at = c.over->rect().center();
        // The events are sent one by one instead of through dragOver, because the highlight has to
        // be read between enter and drop.
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(c.over, &enter);
        EXPECT_TRUE(enter.isAccepted());
        // Whichever child the pointer is over, the highlight belongs to the whole local section,
        // and the drop clears it again.
        EXPECT_TRUE(dragDrop().isBackgroundTargeted(view->localSection()));
        QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QCoreApplication::sendEvent(c.over, &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_FALSE(dragDrop().isBackgroundTargeted(view->localSection()));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(local(c.name)); }));
        settle();
    }
}
