#pragma once

#include "support/async_helpers.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

// The two trees of a window over a real temporary project folder, with the
// window's selected tab played by the fixture.
class TreeTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        project = makeFolder("project");
        selection = std::make_unique<TreeSelection>();
        trees = std::make_unique<ProjectTrees>(*selection);
        trees->hooks.selectedTab = [this] { return selectedTab; };
    }
    void TearDown() override {
        trees.reset();
        selection.reset();
        IsolatedTest::TearDown();
    }

    // A file of `size` bytes, modified at `modified` (seconds after 2020-01-01 UTC) when given.
    void file(const QString &relative, qint64 size = 1, std::optional<int> modified = std::nullopt) const {
        const QString path = project + '/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(size, 'x'));
        ASSERT_TRUE(f.flush()); // before the date, which a later write would move
        if (modified) {
            const QDateTime at = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(*modified);
            ASSERT_TRUE(f.setFileTime(at, QFileDevice::FileModificationTime));
        }
    }
    void folder(const QString &relative) const { ASSERT_TRUE(QDir().mkpath(project + '/' + relative)); }
    QString path(const QString &relative) const { return relative.isEmpty() ? project : project + '/' + relative; }

    // Opens the project: its folder is the root, open and listed.
    void openProject() {
        trees->setLocalRoot(project);
        trees->setExpanded({project});
        runTask(trees->loadLocalFolder(project));
    }
    // Opens a local folder of the tree as a click would, and waits for its
    // listing when it reads one.
    void open(const QString &relative) {
        trees->toggleFolderExpansion(entry(relative));
        ASSERT_TRUE(waitUntil([&] { return !trees->isLoadingLocalFolder(path(relative)); }));
    }
    // The tree's entry at a project-relative path.
    RemoteFile entry(const QString &relative) const {
        for (const TreeRow &row : trees->localTreeRows())
            if (row.file.path == path(relative)) return row.file;
        ADD_FAILURE() << "no row " << relative.toStdString();
        return {};
    }
    // The local rows as "name" per row, indented two spaces per level.
    QStringList localRows() const {
        QStringList lines;
        for (const TreeRow &row : trees->localTreeRows())
            lines << QString(int(row.depth) * 2, ' ') + row.file.name;
        return lines;
    }

    QString project;
    std::unique_ptr<TreeSelection> selection;
    std::unique_ptr<ProjectTrees> trees;
    // The window's folder selection, which the tree selection holds.
    const std::optional<TRVFolderSelection> &selectedFolder() const { return selection->selectedFolder(); }
    void setSelectedFolder(std::optional<TRVFolderSelection> folder) { selection->setSelectedFolder(std::move(folder)); }
    std::optional<ProjectTrees::TabLocation> selectedTab;
};
