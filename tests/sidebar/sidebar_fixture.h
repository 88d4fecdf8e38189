#pragma once

#include "app/tree/connection_row.h"
#include "app/tree/file_row_delegate.h"
#include "app/tree/section_header.h"
#include "app/tree/sidebar_view.h"
#include "publishing/publishing_fixture.h"
#include "publishing/server_tree.h"
#include "state/project_lifecycle.h"
#include "tree/tree_row_model.h"

#include <QKeyEvent>
#include <QListView>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

// A parent that keeps the keys its child let through.
class KeyRecorder : public QWidget {
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override { keys << event->key(); }
};

// A real sidebar over a window model and a temporary project folder.
class SidebarTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        project = makeFolder("site");
    }
    void TearDown() override {
        delete parent;
        parent = nullptr;
        PublishingTest::TearDown();
    }

    SidebarView &show() {
        parent = new KeyRecorder;
        auto *layout = new QVBoxLayout(parent);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new SidebarView(*state, parent);
        layout->addWidget(view);
        parent->resize(260, 700);
        parent->show();
        settle();
        return *view;
    }
    // Lets the listings come in from their worker, then the row models and
    // the layouts catch up.
    void settle() const {
        EXPECT_TRUE(waitUntil([&] { return !state->trees().isLoadingLocalFolders(); }));
        runPostedWork();
        if (!view) return;
        view->rowModel(true)->applyPendingChanges();
        view->rowModel(false)->applyPendingChanges();
        QCoreApplication::processEvents();
    }
    void openProject() {
        state->lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
        settle();
    }
    // Connects to an in-memory server holding the given folder, listed into the server tree.
    std::shared_ptr<FakeTransferClient> attachServer(const QString &remotePath) {
        auto server = std::make_shared<FakeTransferClient>();
        server->addFolder(remotePath);
        return server;
    }
    void connectServer(const std::shared_ptr<FakeTransferClient> &server, const QString &remotePath) {
        attach(*state, server, project, remotePath);
        runTask(state->serverTree().loadRemoteFolder(remotePath));
        settle();
    }

    QListView *tree(bool isLocal) const { return view->treeView(isLocal); }
    QRect rowRect(bool isLocal, const QString &path) const {
        const int row = view->rowModel(isLocal)->rowOfPath(path);
        EXPECT_GE(row, 0) << "no row " << path.toStdString();
        return tree(isLocal)->visualRect(view->rowModel(isLocal)->index(row));
    }
    void click(bool isLocal, const QString &path, Qt::KeyboardModifiers modifiers = {},
               Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(tree(isLocal)->viewport(), button, modifiers, rowRect(isLocal, path).center());
        settle();
    }
    void key(int k) {
        QTest::keyClick(view->scrollArea(), Qt::Key(k));
        settle();
    }
    // The row's pixels as drawn now.
    QImage rowImage(bool isLocal, const QString &path) const {
        return tree(isLocal)->viewport()->grab(rowRect(isLocal, path)).toImage();
    }
    QStringList tabPaths() const {
        QStringList paths;
        for (const OpenFile &tab : state->tabs().openFiles())
            paths << (tab.source.isLocal() ? tab.source.url().toLocalFile() : tab.source.path());
        return paths;
    }
    QString local(const QString &relative) const { return project + '/' + relative; }

    QString project;
    KeyRecorder *parent = nullptr;
    SidebarView *view = nullptr;
};

// Counts the pixels of a colour (within a small tolerance) in a column range of an image.
inline int countColor(const QImage &image, const QColor &color, int fromX = 0, int toX = -1, int tolerance = 24) {
    int count = 0;
    const int end = toX < 0 ? image.width() : std::min(toX, image.width());
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < end; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) <= tolerance && std::abs(c.green() - color.green()) <= tolerance &&
                std::abs(c.blue() - color.blue()) <= tolerance)
                ++count;
        }
    return count;
}

// Counts the pixels of a column range whose hue is the colour's (within 20
// degrees) and clearly saturated: the colour itself and its antialiased edges.
inline int countTinted(const QImage &image, const QColor &color, int fromX = 0, int toX = -1) {
    int count = 0;
    const int end = toX < 0 ? image.width() : std::min(toX, image.width());
    const int hue = color.hsvHue();
    for (int y = 0; y < image.height(); ++y)
        for (int x = fromX; x < end; ++x) {
            const QColor c = image.pixelColor(x, y).toHsv();
            if (c.hsvSaturation() < 60 || c.hsvHue() < 0) continue;
            const int distance = std::abs(c.hsvHue() - hue);
            if (std::min(distance, 360 - distance) <= 20) ++count;
        }
    return count;
}
