#include "sidebar/sidebar_fixture.h"

#include "app/common/theme.h"
#include "publishing/sync_badges.h"
#include "transfer/transfer_registry.h"
#include "tree/project_trees.h"

#include <QFile>
#include <QImage>
#include <QPainter>

#include <fcntl.h>

namespace {

// The tree's rows as they paint now, into an image of the tree's size at a pixel ratio.
QImage renderRows(QListView &tree, qreal dpr) {
    QImage image(tree.viewport()->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(TRVTheme::sidebarPaper());
    tree.viewport()->render(&image);
    return image;
}

// The pixels of an image that differ from its first one: whatever was drawn.
int drawnPixels(const QImage &image) {
    int count = 0;
    const QRgb paper = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += image.pixel(x, y) != paper;
    return count;
}

} // namespace

// Names laid out once and kept paint the same pixels as names elided and laid
// out on every paint, over rows with badges, a spinner, a selection, deep
// folders, names that must be shortened or hold control characters or bytes
// that are not UTF-8, at two widths, after a filter, at two pixel ratios and
// in both text directions.
TEST_F(SidebarTest, keptNameLayoutsPaintTheSamePixelsAsLayingOutEveryPaint) {
    const QStringList files{"index.html",
                            "a rather long page name that cannot fit in the column at all.html",
                            "café — ünïcode naïve.html",
                            "trailing .html",
                            "two\nlines\rand\ta tab.html",
                            "صفحة عربية.html",
                            "photo.JPG",
                            "logo.svg",
                            "css/site.css",
                            "css/print with spaces.css",
                            "a/b/c/deep page inside three folders.html",
                            "images/x.png"};
    for (const QString &file : files) writeFile(local(file), "x");
    // A name that is not UTF-8.
    const QByteArray raw = QFile::encodeName(project) + "/latin1 caf\xe9 \xff.html";
    QFile bytes;
    ASSERT_TRUE(bytes.open(::open(raw.constData(), O_WRONLY | O_CREAT, 0644), QIODevice::WriteOnly,
                           QFileDevice::AutoCloseHandle));
    auto server = attachServer("/www");
    openProject();
    attach(*state, server, project, "/www");
    const QStringList folders{local("css"), local("a"), local("a/b"), local("a/b/c")};
    runTask(state->trees().loadLocalFolders(folders));
    QSet<QString> open{project};
    for (const QString &folder : folders) open.insert(folder);
    state->trees().setExpanded(open);
    state->badges().setSyncStates({{local("index.html"), TRVSyncState::localNewer},
                                   {local("logo.svg"), TRVSyncState::localOnly},
                                   {local("photo.JPG"), TRVSyncState::inSync},
                                   {local("css/site.css"), TRVSyncState::remoteNewer}});
    state->badges().setFolderSyncStates({{local("css"), TRVSyncState::mixed}});
    show();
    click(true, local("a rather long page name that cannot fit in the column at all.html"));
    TRVTransfer transfer = TRVTransfer::started("deep", local("a/b/c/deep page inside three folders.html"),
                                                TRVTransfer::Direction::upload);
    TRVTransferRegistry::shared().begin(transfer);
    settle();

    const TRVTreeRowModel &model = *view->rowModel(true);
    bool listsTheLatin1Name = false;
    for (int i = 0; i < model.rowCount(); ++i) listsTheLatin1Name |= model.treeRow(i).file.name.startsWith("latin1 caf");
    ASSERT_TRUE(listsTheLatin1Name);
    QListView &rows = *tree(true);
    auto *delegate = qobject_cast<FileRowDelegate *>(rows.itemDelegate());
    ASSERT_TRUE(delegate);
    struct Case {
        const char *what;
        int width;
        std::optional<TRVLocalFileFilter> filter;
        qreal dpr;
        Qt::LayoutDirection direction = Qt::LeftToRight;
    };
    const QList<Case> cases{{"wide", 260, std::nullopt, 1},
                            {"narrow", 150, std::nullopt, 1},
                            {"html only", 200, TRVLocalFileFilter::html, 1},
                            {"pixel ratio 2", 180, TRVLocalFileFilter::all, 2},
                            {"right to left", 220, std::nullopt, 1, Qt::RightToLeft}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        parent->resize(c.width, 700);
        if (c.filter) state->trees().setLocalFilter(*c.filter);
        rows.viewport()->setLayoutDirection(c.direction);
        settle();
        // Any badge that changed fades out before the pictures are taken.
        ASSERT_TRUE(waitUntil([&] {
            renderRows(rows, c.dpr);
            return !delegate->isFading();
        }, 10000));
        ASSERT_GE(view->rowModel(true)->rowCount(), c.filter == TRVLocalFileFilter::html ? 5 : 12);
        delegate->setCachesNames(false);
        const QImage reference = renderRows(rows, c.dpr);
        delegate->setCachesNames(true);
        const QImage first = renderRows(rows, c.dpr);
        const QImage kept = renderRows(rows, c.dpr);
        EXPECT_GT(drawnPixels(reference), 50 * view->rowModel(true)->rowCount()) << "every row draws its name";
        EXPECT_TRUE(first == reference) << "names laid out on first use";
        EXPECT_TRUE(kept == reference) << "names kept from the paint before";
    }
    TRVTransferRegistry::shared().markDone(transfer.id);
    TRVTransferRegistry::shared().clearFinished();
}
