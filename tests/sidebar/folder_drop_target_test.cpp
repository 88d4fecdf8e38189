/*
 * Sends hand-built drag enter, leave and drop events to the sidebar and checks whether they are
 * taken, what opens and when the overlay shows. The tests build the dragged data, hold it in a
 * unique_ptr while the events point at it, and pass it to hover or drop. A drop hovers first, then
 * settles so that the listings and row models catch up. show has to run before dropZone or overlay
 * is used, since both go through the view it creates.
 */
#include "sidebar/sidebar_fixture.h"

#include "app/tree/folder_drop_target.h"
#include "app/tree/tree_drag_drop.h"
#include "app/common/theme.h"
#include "workspace/window_status.h"

#include <QDropEvent>
#include <QImage>
#include <QMimeData>

namespace {

std::unique_ptr<QMimeData> droppedUrls(const QList<QUrl> &urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

} // namespace

class FolderDropTest : public SidebarTest {
protected:
    QWidget *dropZone() const { return view->scrollArea()->viewport(); }
    QWidget *overlay() const { return view->findChild<TRVFolderDropTarget *>()->overlay(); }
    // Hovers the data over the widget; whether the hover was taken.
    bool hover(QWidget *target, const QMimeData &data) {
        const QPoint at = target->rect().center();
        // The event keeps only a pointer to the data, and it starts out ignored, so it counts as
        // accepted only if a handler took it.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(target, &enter);
        return enter.isAccepted();
    }
    // Hovers and drops; whether the drop was taken.
    bool drop(const QMimeData &data) {
        // Qt hands a drop to a widget that took the drag's enter event, so a drop without this
        // hover would reach nobody.
        hover(dropZone(), data);
        QDropEvent event(QPointF(dropZone()->rect().center()), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(dropZone(), &event);
        settle();
        return event.isAccepted();
    }
    QUrl folderUrl(const QString &name) const { return QUrl::fromLocalFile(makeFolder(name)); }
};

TEST_F(FolderDropTest, theFirstDroppedFolderBecomesTheProjectAndTheStatusCountsTheFolders) {
    show();
    struct Case {
        QList<QUrl> urls;
        QString project;
        QString status;
    };
    writeFile(root() + "/loose/a.txt", "x");
    writeFile(root() + "/loose/b.txt", "x");
    const QUrl a = QUrl::fromLocalFile(root() + "/loose/a.txt");
    const QUrl b = QUrl::fromLocalFile(root() + "/loose/b.txt");
    // The cases share one sidebar, so each later folder replaces the project before it. Loose
    // files and web addresses aren't counted: a, shop, b holds one folder, which gives the plain
    // "Project shop" and no count.
    for (const Case &c : QList<Case>{
             {{folderUrl("one"), folderUrl("two"), folderUrl("three")}, "one", "Dropped 3 folders: opened one"},
             {{a, folderUrl("shop"), b}, "shop", "Project shop"},
             {{QUrl("https://example.com/"), folderUrl("blog")}, "blog", "Project blog"},
         }) {
        SCOPED_TRACE(c.status.toStdString());
        auto data = droppedUrls(c.urls);
        EXPECT_TRUE(drop(*data));
        ASSERT_TRUE(waitUntil([&] { return state->localFolder() == QUrl::fromLocalFile(root() + "/" + c.project); }));
        EXPECT_EQ(state->status().statusMessage(), c.status);
        EXPECT_FALSE(overlay()->isVisible());
    }
}

TEST_F(FolderDropTest, droppedFilesOpenTheFirstInANewTab) {
    writeFile(local("a.html"), "a");
    writeFile(local("b.html"), "b");
    openProject();
    show();
    auto two = droppedUrls({QUrl::fromLocalFile(local("a.html")), QUrl::fromLocalFile(local("b.html"))});
    // Over a part of the sidebar that takes no drop itself, the drag reaches the sidebar's.
    EXPECT_TRUE(hover(view->connectionsHeader(), *two));
    EXPECT_TRUE(overlay()->isVisible());
    QStringList statuses;
    // Opening the file may set a later message, so every change is gathered and the drop's own is
    // looked for in the list.
    QObject::connect(&state->status(), &WindowStatus::statusMessageChanged, view,
                     [&] { statuses << state->status().statusMessage().value_or(QString()); });
    EXPECT_TRUE(drop(*two));
    ASSERT_TRUE(waitUntil([&] { return tabPaths() == QStringList{local("a.html")}; }));
    EXPECT_TRUE(statuses.contains("Dropped 2 files: opened a.html")) << statuses.join(", ").toStdString();

    // Web addresses alone: taken, and nothing opens.
    state->status().setStatusMessage(std::nullopt);
    auto web = droppedUrls({QUrl("https://example.com/page.html")});
    EXPECT_TRUE(drop(*web));
    EXPECT_EQ(tabPaths(), QStringList{local("a.html")});
    EXPECT_EQ(state->status().statusMessage(), std::nullopt);
}

TEST_F(FolderDropTest, theOverlayInvitesFileDragsButNeverATreeRow) {
    show();
    auto folder = droppedUrls({folderUrl("site2")});
    EXPECT_TRUE(hover(dropZone(), *folder));
    ASSERT_TRUE(overlay()->isVisible());
    EXPECT_EQ(overlay()->geometry(), view->rect());
    const QImage picture = overlay()->grab().toImage();
    EXPECT_GT(countColor(picture, TRVTheme::green(), 0, -1, 30), 40) << "the dashed border and the text";
    // Columns 0 to 4 must hold no green while columns 6 to 8 below must hold some, which pins the
    // border's left edge.
    EXPECT_EQ(countColor(picture.copy(0, 0, 5, picture.height()), TRVTheme::green(), 0, -1, 30), 0)
        << "inset 6 from the edges";
    EXPECT_GT(countColor(picture.copy(6, 0, 3, picture.height()), TRVTheme::green(), 0, -1, 30), 0);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(dropZone(), &leave);
    EXPECT_FALSE(overlay()->isVisible());

    // A row dragged from the tree is refused on entering and on dropping, so no project gets
    // opened.
    std::unique_ptr<QMimeData> row(makeTreeItemMimeData(localItem(local("index.html"), false)));
    EXPECT_FALSE(hover(dropZone(), *row));
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_FALSE(drop(*row));
    EXPECT_EQ(state->localFolder(), std::nullopt);
}
