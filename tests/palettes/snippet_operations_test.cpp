/*
 * Checks the snippet store, from its single operations up to separate processes on one preferences
 * file. The tests build stores on the isolated preferences, act on them and compare the library in
 * memory, and often the one decoded from the preferences, with what is expected. Saves finish off
 * the main thread, so a test flushes or ends the store before it looks for the finished write. The
 * random tests use fixed seeds, and the last test starts this same program again as its child.
 */
#include "palettes/snippet_starter.h"
#include "palettes/snippet_store.h"
#include "platform/preferences.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

TRVSnippet makeOperationsSnippet(const QUuid &id, const char *name, const char *trigger, const char *body) {
    return {id, QString::fromUtf8(name), QString::fromUtf8(trigger), QString::fromUtf8(body)};
}

// Keeps the library's order, so comparing the result checks where a folder stands as well as its
// name.
QStringList folderNames(const TRVSnippetLibrary &library) {
    QStringList names;
    for (const TRVSnippetFolder &folder : library.folders) names << folder.name;
    return names;
}

// A library with one id in three places (the root and two folders).
struct OperationsFixture {
    // The ids are drawn once per fixture, so each call of library() gives an equal library. Tests
    // use a fresh one as the baseline after the store has changed its own copy.
    QUuid folderA = QUuid::createUuid();
    QUuid folderB = QUuid::createUuid();
    QUuid lowerMy = QUuid::createUuid();
    QUuid shared = QUuid::createUuid();
    QUuid inA = QUuid::createUuid();
    QUuid inB = QUuid::createUuid();
    QUuid atRoot = QUuid::createUuid();
    // In no folder and no snippet: the id for operations that should find nothing.
    QUuid unknown = QUuid::createUuid();

    TRVSnippetLibrary library() const {
        return {{
                    {folderA, "A", {makeOperationsSnippet(inA, "a1", "a", "A body"),
                                    makeOperationsSnippet(shared, "dup in A", "", "x")}},
                    {folderB, "B", {makeOperationsSnippet(shared, "dup in B", "", "y"),
                                    makeOperationsSnippet(inB, "b1", "b", "B body")}},
                    {lowerMy, "my snippets", {}},
                },
                {makeOperationsSnippet(shared, "dup at root", "", "z"),
                 makeOperationsSnippet(atRoot, "r1", "r", "R body")}};
    }
};

// A library document of that many folders and root snippets (one id for
// all: nothing requires ids to be unique).
QByteArray libraryDocument(qsizetype folders, qsizetype rootSnippets, qsizetype bodySize = 1) {
    const QByteArray id = "\"id\":\"8C2C4F6A-0D3B-4D2A-9D7B-5A2B7F3E1C10\"";
    const QByteArray folder = "{" + id + ",\"name\":\"F\",\"snippets\":[]}";
    // The body is plain 'b's, which need no escaping, so one more character is one more byte of
    // document. documentOfSize() relies on that.
    const QByteArray snippet = "{" + id + ",\"name\":\"S\",\"trigger\":\"\",\"body\":\"" +
                               QByteArray(bodySize, 'b') + "\"}";
    const auto list = [](const QByteArray &item, qsizetype count) {
        QByteArray out = "[";
        // Room for each item with a comma, plus the two brackets. The first item has no comma, and
        // a count of 0 gives "[]".
        out.reserve(count * (item.size() + 1) + 2);
        for (qsizetype i = 0; i < count; ++i) out += (i ? "," : "") + item;
        return out + "]";
    };
    return "{\"folders\":" + list(folder, folders) + ",\"rootSnippets\":" + list(snippet, rootSnippets) + "}";
}

// A valid document of exactly `size` bytes: one root snippet padded to fit.
QByteArray documentOfSize(qsizetype size) { return libraryDocument(0, 1, size - libraryDocument(0, 1, 0).size()); }

} // namespace

class SnippetOperationsTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The tests make stores of their own on the same preferences, so a shared store kept from
        // elsewhere must not be around to use the same key.
        TRVSnippetStore::resetShared();
    }
    void TearDown() override {
        TRVSnippetStore::resetShared();
        IsolatedTest::TearDown();
    }
    Preferences &prefs() { return Preferences::standard(); }
    // The stored library, when one is stored.
    std::optional<TRVSnippetLibrary> stored() {
        // Both a missing value and one that can't be decoded come back empty, so comparing the
        // result with a library fails in either case.
        const auto data = prefs().dataValue(TRVSnippetStore::preferenceKey);
        if (!data) return std::nullopt;
        return TRVSnippetStore::decode(*data);
    }
};

TEST_F(SnippetOperationsTest, operationsChangeWhatTheyNameAndSaveOnlyWhenTheyShould) {
    const OperationsFixture f;
    struct Case {
        const char *title;
        // Runs the operation; returns the id it made, if any.
        std::function<std::optional<QUuid>(TRVSnippetStore &)> run;
        // Whether the library's key should be in the preferences afterwards. Assigning a library
        // changes it without saving, while deleting an unknown id saves without changing it, so
        // this can't be worked out from the library.
        bool saves;
        // The fixture as the operation should leave it (given what it made).
        std::function<void(TRVSnippetLibrary &, const std::optional<QUuid> &made, const TRVSnippetLibrary &after)>
            expect;
    };
    // For operations that should leave the fixture as it is.
    const auto none = [](TRVSnippetLibrary &, const std::optional<QUuid> &, const TRVSnippetLibrary &) {};
    const std::vector<Case> cases{
        {"assigning the library", [&](TRVSnippetStore &s) { s.setLibrary(f.library()); return std::nullopt; }, false,
         none},
        {"renaming a folder", [&](TRVSnippetStore &s) { s.renameFolder(f.folderB, " New "); return std::nullopt; },
         true, [](TRVSnippetLibrary &l, auto, auto &) { l.folders[1].name = " New "; }},
        {"renaming an unknown folder",
         [&](TRVSnippetStore &s) { s.renameFolder(f.unknown, "x"); return std::nullopt; }, false, none},
        {"renaming a snippet at the root and in folders renames the root one",
         [&](TRVSnippetStore &s) { s.renameSnippet(f.shared, "renamed"); return std::nullopt; }, true,
         [](TRVSnippetLibrary &l, auto, auto &) { l.rootSnippets[0].name = "renamed"; }},
        {"renaming a folder's snippet",
         [&](TRVSnippetStore &s) { s.renameSnippet(f.inB, ""); return std::nullopt; }, true,
         [](TRVSnippetLibrary &l, auto, auto &) { l.folders[1].snippets[1].name = ""; }},
        {"renaming an unknown snippet",
         [&](TRVSnippetStore &s) { s.renameSnippet(f.unknown, "x"); return std::nullopt; }, false, none},
        {"renaming a snippet by a folder's id",
         [&](TRVSnippetStore &s) { s.renameSnippet(f.folderA, "x"); return std::nullopt; }, false, none},
        {"setting a trigger", [&](TRVSnippetStore &s) { s.setTrigger(f.inA, "a b."); return std::nullopt; }, true,
         [](TRVSnippetLibrary &l, auto, auto &) { l.folders[0].snippets[0].trigger = "a b."; }},
        {"setting an unknown trigger",
         [&](TRVSnippetStore &s) { s.setTrigger(f.unknown, "x"); return std::nullopt; }, false, none},
        {"setting a body", [&](TRVSnippetStore &s) { s.setBody(f.atRoot, "new\r\nbody"); return std::nullopt; }, true,
         [](TRVSnippetLibrary &l, auto, auto &) { l.rootSnippets[1].body = "new\r\nbody"; }},
        {"setting an unknown body", [&](TRVSnippetStore &s) { s.setBody(f.unknown, "x"); return std::nullopt; },
         false, none},
        {"deleting a snippet removes every copy",
         [&](TRVSnippetStore &s) { s.deleteSelection(TRVSnippetSelection::snippet(f.shared)); return std::nullopt; },
         true,
         [](TRVSnippetLibrary &l, auto, auto &) {
             // The indexes are where the fixture puts the shared id: first at the root, second in
             // A, first in B. Each removal is in a list of its own, so none shifts another.
             l.rootSnippets.removeAt(0);
             l.folders[0].snippets.removeAt(1);
             l.folders[1].snippets.removeAt(0);
         }},
        {"deleting a folder takes its snippets",
         [&](TRVSnippetStore &s) { s.deleteSelection(TRVSnippetSelection::folder(f.folderA)); return std::nullopt; },
         true, [](TRVSnippetLibrary &l, auto, auto &) { l.folders.removeAt(0); }},
        {"deleting an unknown id still saves",
         [&](TRVSnippetStore &s) { s.deleteSelection(TRVSnippetSelection::snippet(f.unknown)); return std::nullopt; },
         true, none},
        {"deleting a snippet's id as a folder",
         [&](TRVSnippetStore &s) { s.deleteSelection(TRVSnippetSelection::folder(f.inA)); return std::nullopt; },
         true, none},
        {"a new snippet in a folder", [&](TRVSnippetStore &s) { return std::optional(s.newSnippet("n", f.folderB)); },
         true, [](TRVSnippetLibrary &l, auto made, auto &) { l.folders[1].snippets.append({*made, "n", "", ""}); }},
        {"a new snippet in an unknown folder goes to the root",
         [&](TRVSnippetStore &s) { return std::optional(s.newSnippet("n", f.unknown)); }, true,
         [](TRVSnippetLibrary &l, auto made, auto &) { l.rootSnippets.append({*made, "n", "", ""}); }},
        {"a new snippet without a folder",
         [&](TRVSnippetStore &s) { return std::optional(s.newSnippet("n")); }, true,
         [](TRVSnippetLibrary &l, auto made, auto &) { l.rootSnippets.append({*made, "n", "", ""}); }},
        {"a new folder", [&](TRVSnippetStore &s) { return std::optional(s.addFolder("A")); }, true,
         [](TRVSnippetLibrary &l, auto made, auto &) { l.folders.append({*made, "A", {}}); }},
        {"\"my snippets\" in lower case is not reused",
         [&](TRVSnippetStore &s) { return std::optional(s.addSnippet("n", "t", "b")); }, true,
         [](TRVSnippetLibrary &l, auto made, auto &after) {
             // The operation returns only the snippet's id, so the new folder's id has to be read
             // from the result. It is the fourth folder, after A, B and "my snippets"; value(3)
             // gives a default folder when there is none, and the comparison then fails without an
             // index out of range.
             l.folders.append({after.folders.value(3).id, "My Snippets", {{*made, "n", "t", "b"}}});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        TRVSnippetStore store(prefs());
        // A save still under way could put the key back after its removal below, so it is waited
        // for first. From then on the key can only be there because the case's operation saved.
        store.flush();
        prefs().remove(TRVSnippetStore::preferenceKey);
        // Replaces whatever the store began with, and doesn't write the key itself, as the first
        // case checks.
        store.setLibrary(f.library());
        const auto made = c.run(store);
        // Saves are made off the main thread: their result is looked at once they are in.
        store.flush();
        // The whole library is compared, not just the changed item, so an operation that also
        // touches something else fails too.
        TRVSnippetLibrary expected = f.library();
        c.expect(expected, made, store.library());
        EXPECT_EQ(store.library(), expected);
        EXPECT_EQ(prefs().contains(TRVSnippetStore::preferenceKey), c.saves);
        if (c.saves) {
            EXPECT_EQ(stored(), store.library());
        }
    }
}

// The shared id shows the order: the root is searched before the folders, and the folders from
// first to last.
TEST_F(SnippetOperationsTest, lookupsTakeTheFirstMatchInSearchOrder) {
    const OperationsFixture f;
    TRVSnippetStore store(prefs());
    store.setLibrary(f.library());
    EXPECT_EQ(store.snippet(f.shared)->name, "dup at root");
    EXPECT_EQ(store.snippet(f.inB)->body, "B body");
    EXPECT_FALSE(store.snippet(f.unknown));
    EXPECT_FALSE(store.snippet(f.folderA)) << "a folder is not a snippet";
    EXPECT_EQ(store.folder(f.folderB), f.library().folders.at(1));
    EXPECT_FALSE(store.folder(f.inA));
    // Only folders are searched here, so the shared id gives A although snippet() finds the copy
    // at the root. The two lookups can speak of different copies of one id.
    EXPECT_EQ(store.folderIDContaining(f.shared), f.folderA);
    EXPECT_EQ(store.folderIDContaining(f.inB), f.folderB);
    EXPECT_FALSE(store.folderIDContaining(f.atRoot));
    EXPECT_FALSE(store.folderIDContaining(f.unknown));
}

TEST_F(SnippetOperationsTest, observersHearOfChangesOnly) {
    const OperationsFixture f;
    TRVSnippetStore store(prefs());
    store.setLibrary(f.library());
    // The spy starts after the first assignment, which is therefore not counted. The counts are
    // read without running the event loop, so the signal has to be sent within the call that makes
    // the change.
    QSignalSpy changes(&store, &TRVSnippetStore::libraryChanged);
    // The same library again: equal content is no change.
    store.setLibrary(f.library());
    store.renameFolder(f.unknown, "x");
    EXPECT_EQ(changes.count(), 0);
    store.setBody(f.inA, "changed");
    store.deleteSelection(TRVSnippetSelection::folder(f.folderB));
    // One signal for the new body and one for the deleted folder.
    EXPECT_EQ(changes.count(), 2);

    // Selections: the case and the id.
    EXPECT_EQ(TRVSnippetSelection::folder(f.inA), TRVSnippetSelection::folder(f.inA));
    EXPECT_NE(TRVSnippetSelection::folder(f.inA), TRVSnippetSelection::snippet(f.inA));
    // The hash has to take in the case as well as the id, since a folder and a snippet may carry
    // the same id.
    EXPECT_NE(qHash(TRVSnippetSelection::folder(f.inA)), qHash(TRVSnippetSelection::snippet(f.inA)));
}

TEST_F(SnippetOperationsTest, saveSoonKeepsTheLibraryAtOnceAndWritesTheFileWhenTheStoreEnds) {
    // The checks open this path with a Preferences of their own, to see what the file holds and
    // not what prefs() has in memory.
    const QString file = Preferences::standardFilePath();
    const OperationsFixture f;
    {
        TRVSnippetStore store(prefs());
        store.setLibrary(f.library());
        store.saveSoon();
        EXPECT_EQ(store.library(), f.library()) << "kept at once";
        EXPECT_NE(Preferences(file).dataValue(TRVSnippetStore::preferenceKey),
                  TRVSnippetStore::encode(f.library()))
            << "the file is written a moment later";
    }
    // Nothing was flushed, so the write must have come from the store's end at the close of the
    // block. Comparing bytes also needs encode() to give the same bytes for equal libraries.
    EXPECT_EQ(Preferences(file).dataValue(TRVSnippetStore::preferenceKey), TRVSnippetStore::encode(f.library()));
}

TEST_F(SnippetOperationsTest, seedingMergesByFolderNameOnce) {
    const QUuid kept = QUuid::createUuid();
    // Two folders that differ only in letter case, and a snippet of the user's under a starter
    // name. Seeding has to pick the exact "CSS" and leave that snippet alone.
    const TRVSnippetLibrary before{{{QUuid::createUuid(), "css", {}},
                                    {QUuid::createUuid(), "CSS", {{kept, "Flex Center", "", "mine"}}}},
                                   {}};
    prefs().setData(TRVSnippetStore::preferenceKey, TRVSnippetStore::encode(before));
    TRVSnippetStore store(prefs());
    const TRVSnippetLibrary &library = store.library();
    // Folders already there keep their places and new ones follow in starter order. "CSS" isn't
    // added again, because its starter snippets went into the user's folder.
    EXPECT_EQ(folderNames(library), (QStringList{"css", "CSS", "HTML", "JavaScript", "PHP", "Markdown"}));
    EXPECT_TRUE(library.folders.at(0).snippets.isEmpty()) << "another letter case is another folder";
    const QList<TRVSnippet> &css = library.folders.at(1).snippets;
    // The user's own snippet and nine starter ones: the tenth, "Flex Center", is left out because
    // the name is taken.
    ASSERT_EQ(css.size(), 10);
    EXPECT_EQ(css.at(0), before.folders.at(1).snippets.at(0)) << "the user's snippet stays as it is";
    const QList<TRVSnippet> starter = starterSnippetFolders().at(1).snippets;
    // i walks the merged folder after the user's snippet and j walks the starter list. Up to "Flex
    // Center" j is one behind i; skipping that name brings them level, so both end at 9.
    for (qsizetype i = 1, j = 0; i < css.size(); ++i, ++j) {
        if (starter.at(j).name == "Flex Center") ++j;
        EXPECT_EQ(css.at(i).name, starter.at(j).name);
        EXPECT_EQ(css.at(i).body, starter.at(j).body);
    }
    EXPECT_EQ(prefs().boolValue(TRVSnippetStore::seededKey), true);
    store.flush();
    EXPECT_EQ(stored(), library);
    EXPECT_FALSE(prefs().contains(TRVSnippetStore::unreadableKey)) << "nothing was unreadable";

    // A stored flag of another type doesn't count as seeded.
    prefs().setString(TRVSnippetStore::seededKey, "true");
    // An empty library is stored so that folders can only come from seeding. The string "true"
    // isn't a boolean, so the start counts as a first one and adds all five.
    prefs().setData(TRVSnippetStore::preferenceKey, TRVSnippetStore::encode({}));
    TRVSnippetStore again(prefs());
    EXPECT_EQ(again.library().folders.size(), 5);
}

TEST_F(SnippetOperationsTest, exportThenImportDoublesTheLibraryWithNewIDs) {
    const OperationsFixture f;
    TRVSnippetStore store(prefs());
    store.setLibrary(f.library());
    const QByteArray exported = store.exportData();
    // Indented, keys sorted.
    EXPECT_TRUE(exported.contains("\n    \"folders\": ["));
    // Each search starts at the hit before it, so the four keys belong to the first snippet.
    // Starting from "body" also passes over the "id" and "name" of the folder around it. A missing
    // key gives -1 and breaks the chain of comparisons.
    const qsizetype body = exported.indexOf("\"body\""), id = exported.indexOf("\"id\"", body),
                    name = exported.indexOf("\"name\"", id), trigger = exported.indexOf("\"trigger\"", name);
    EXPECT_TRUE(body >= 0 && body < id && id < name && name < trigger) << exported.left(400).toStdString();
    EXPECT_LT(exported.indexOf("\"folders\""), exported.indexOf("\"rootSnippets\""));
    // Reading an export keeps its ids; new ones are handed out only when it is imported.
    EXPECT_EQ(TRVSnippetStore::decode(exported), f.library());

    ASSERT_TRUE(store.importData(exported));
    const TRVSnippetLibrary &library = store.library();
    // Import adds to the library without merging by name: 3 folders become 6 and 2 root snippets
    // become 4.
    ASSERT_EQ(library.folders.size(), 6);
    ASSERT_EQ(library.rootSnippets.size(), 4);
    QSet<QUuid> ids;
    for (qsizetype i = 0; i < 3; ++i) {
        // Imported folders follow the old ones in the same order, so folder i pairs with folder i
        // + 3.
        const TRVSnippetFolder &old = library.folders.at(i), &copy = library.folders.at(i + 3);
        EXPECT_EQ(copy.name, old.name);
        EXPECT_NE(copy.id, old.id);
        ids.insert(copy.id);
        ASSERT_EQ(copy.snippets.size(), old.snippets.size());
        for (qsizetype j = 0; j < old.snippets.size(); ++j) {
            // The copy's own id goes into the expected value, which leaves name, trigger and body
            // to be compared.
            EXPECT_EQ(copy.snippets.at(j), (TRVSnippet{copy.snippets.at(j).id, old.snippets.at(j).name,
                                                       old.snippets.at(j).trigger, old.snippets.at(j).body}));
            ids.insert(copy.snippets.at(j).id);
        }
    }
    for (qsizetype i = 0; i < 2; ++i) {
        EXPECT_EQ(library.rootSnippets.at(i + 2).name, library.rootSnippets.at(i).name);
        ids.insert(library.rootSnippets.at(i + 2).id);
    }
    // Three folders, four snippets in them and two at the root make 9. The shared id stood in
    // three places of the export, so reusing one new id for its copies would make the set smaller.
    EXPECT_EQ(ids.size(), 3 + 4 + 2) << "every imported item has an id of its own";
    for (const QUuid &old : {f.folderA, f.shared, f.atRoot}) EXPECT_FALSE(ids.contains(old));
    store.flush();
    EXPECT_EQ(stored(), library);
}

TEST_F(SnippetOperationsTest, importRefusesBadDocumentsWhole) {
    const OperationsFixture f;
    // %1 takes the trigger as raw JSON, quotes included if wanted, so a case can put null or a
    // number there.
    const QString goodSnippet = R"({"id":"8C2C4F6A-0D3B-4D2A-9D7B-5A2B7F3E1C10","name":"n","trigger":%1,"body":"b"})";
    const auto withRoot = [](const QString &snippet) {
        return QString(R"({"folders":[],"rootSnippets":[%1]})").arg(snippet).toUtf8();
    };
    struct Case {
        const char *title;
        QByteArray document;
    };
    // Each document should be refused for one reason. An id must be upper case with dashes and
    // without braces, which is narrower than what QUuid itself can read. The id without dashes has
    // zeros in their places, so its length is still 36 and a check of the length alone would take
    // it. The last three cases are one past each limit.
    const std::vector<Case> cases{
        {"an empty object", "{}"},
        {"an array", "[]"},
        {"not JSON", "{\"folders\":"},
        {"a null trigger", withRoot(goodSnippet.arg("null"))},
        {"a missing trigger",
         withRoot(R"({"id":"8C2C4F6A-0D3B-4D2A-9D7B-5A2B7F3E1C10","name":"n","body":"b"})")},
        {"a number as trigger", withRoot(goodSnippet.arg("1"))},
        {"a braced id",
         withRoot(R"({"id":"{8C2C4F6A-0D3B-4D2A-9D7B-5A2B7F3E1C10}","name":"n","trigger":"","body":"b"})")},
        {"a lower-case id",
         withRoot(R"({"id":"8c2c4f6a-0d3b-4d2a-9d7b-5a2b7f3e1c10","name":"n","trigger":"","body":"b"})")},
        {"an id without dashes",
         withRoot(R"({"id":"8C2C4F6A00D3B04D2A09D7B05A2B7F3E1C10","name":"n","trigger":"","body":"b"})")},
        {"a folder without snippets",
         R"({"folders":[{"id":"8C2C4F6A-0D3B-4D2A-9D7B-5A2B7F3E1C10","name":"F"}],"rootSnippets":[]})"},
        {"16 MB and a byte", documentOfSize(TRVSnippetStore::maxImportBytes + 1)},
        {"10,001 folders", libraryDocument(TRVSnippetStore::maxImportFolders + 1, 0)},
        {"100,001 snippets", libraryDocument(0, TRVSnippetStore::maxImportSnippets + 1)},
    };
    TRVSnippetStore store(prefs());
    store.setLibrary(f.library());
    // Assigning doesn't save, so the library is saved and waited for here. This gives the loop
    // real stored bytes to compare with after each refusal.
    store.save();
    store.flush();
    const QByteArray saved = *prefs().dataValue(TRVSnippetStore::preferenceKey);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_FALSE(store.importData(c.document));
        EXPECT_EQ(store.library(), f.library());
        // Waits for any save a refused import might have started; without it, such a write could
        // come after the check.
        store.flush();
        EXPECT_EQ(prefs().dataValue(TRVSnippetStore::preferenceKey), saved);
    }
    // Unknown keys are ignored, and the limits themselves are allowed.
    EXPECT_TRUE(store.importData(
        R"({"version":2,"folders":[],"rootSnippets":[{"id":"8C2C4F6A-0D3B-4D2A-9D7B-5A2B7F3E1C10","name":"n","trigger":"","body":"b","x":null}]})"));
    // The fixture's two root snippets and the imported one.
    EXPECT_EQ(store.library().rootSnippets.size(), 3);
    // The document around an empty body takes 111 bytes, so the body is filled with the limit less
    // 111 characters. The next check makes sure the helper's sum is right before the limit is
    // judged.
    const QByteArray atLimit = documentOfSize(TRVSnippetStore::maxImportBytes);
    ASSERT_EQ(atLimit.size(), TRVSnippetStore::maxImportBytes);
    // decodeImport() applies the import limits without a store, so these large documents are never
    // added to the library.
    EXPECT_TRUE(TRVSnippetStore::decodeImport(atLimit));
    EXPECT_EQ(TRVSnippetStore::decodeImport(libraryDocument(TRVSnippetStore::maxImportFolders, 0))->folders.size(),
              TRVSnippetStore::maxImportFolders);
    EXPECT_EQ(TRVSnippetStore::decodeImport(libraryDocument(0, TRVSnippetStore::maxImportSnippets))->rootSnippets.size(),
              TRVSnippetStore::maxImportSnippets);
}

// Random edits with real and hostile texts: the stored library always reads
// back as the library, and a new store on the same file has all of it.
TEST_F(SnippetOperationsTest, fuzzedEditsLoseNothing) {
    QStringList texts{"", " leading", "trailing ", "  both  ", "\t", "line\nbreaks\r\nand\rCR", "\u2028\u2029\u0085",
                      "é vs e\u0301", "emoji 😀 and 𐐀", "quote \" backslash \\ slash /", "\"}],\"rootSnippets\":[",
                      QString(QChar(0)) + "nul", "\x1f\x7f"};
    // Non-UTF-8 bytes, read the two ways the editor reads text.
    const QByteArray bytes("caf\xe9 \xff\xfe \xc3\x28 \xed\xa0\x80", 16);
    texts << QString::fromUtf8(bytes) << QString::fromLatin1(bytes);
    // Real files from Debian packages.
    QDirIterator files("/usr/share/common-licenses", QDir::Files);
    // There are 15 texts so far and the loop stops at 40, so at most 25 files are read. The
    // iterator promises no order, so the same seed may draw other texts on another machine.
    while (files.hasNext() && texts.size() < 40) {
        QFile file(files.next());
        // The cut at 1500 bytes may fall inside a character; the decoder then puts a replacement
        // character there, which is one more text to keep.
        if (file.open(QIODevice::ReadOnly)) texts << QString::fromUtf8(file.read(1500));
    }
    ASSERT_GT(texts.size(), 20) << "no licence texts under /usr/share/common-licenses";

    for (const quint32 seed : {1u, 7u, 42u}) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        const auto text = [&] { return texts.at(random.bounded(int(texts.size()))); };
        auto store = std::make_unique<TRVSnippetStore>(prefs());
        // Each seed starts from an empty library, stored at once, since the preferences still hold
        // what the seed before left there.
        store->setLibrary({});
        store->save();
        std::vector<QUuid> folders, snippets;
        // About one pick in eight is an id nobody has, and so is each pick from an empty list. Ids
        // of deleted items stay in the lists, so later steps also act on things that are gone.
        const auto pick = [&](const std::vector<QUuid> &ids) {
            return ids.empty() || random.bounded(8) == 0 ? QUuid::createUuid() : ids.at(random.bounded(int(ids.size())));
        };
        for (int step = 0; step < 60; ++step) {
            switch (random.bounded(9)) {
            case 0: folders.push_back(store->addFolder(text())); break;
            case 1: snippets.push_back(store->addSnippet(text(), text(), text())); break;
            case 2: snippets.push_back(store->newSnippet(text(), pick(folders))); break;
            case 3: store->renameFolder(pick(folders), text()); break;
            case 4: store->renameSnippet(pick(snippets), text()); break;
            case 5: store->setTrigger(pick(snippets), text()); break;
            // The second request comes while the save for the new body may still be under way, so
            // both kinds of save meet.
            case 6: store->setBody(pick(snippets), text()); store->saveSoon(); break;
            case 7:
                store->deleteSelection(random.bounded(3) == 0 ? TRVSnippetSelection::folder(pick(folders))
                                                              : TRVSnippetSelection::snippet(pick(snippets)));
                break;
            case 8: {
                // Counts folders and snippets together. An import doubles them, so it runs only
                // below 40 items: 39 become 78, and the next import waits until deletions bring
                // the count down again.
                qsizetype count = store->library().rootSnippets.size();
                for (const TRVSnippetFolder &folder : store->library().folders) count += 1 + folder.snippets.size();
                if (count < 40) {
                    ASSERT_TRUE(store->importData(store->exportData()));
                }
                break;
            }
            }
            store->flush();
            // Holds after steps that changed nothing too, because the save before them is still
            // the right one.
            ASSERT_EQ(stored(), store->library()) << "step " << step;
        }
        // A copy, as the store is about to be destroyed.
        const TRVSnippetLibrary last = store->library();
        store.reset();
        // A new Preferences has to read the file itself. It and the store live until the end of
        // this statement, which is as long as the returned library is needed.
        EXPECT_EQ(TRVSnippetStore(*std::make_unique<Preferences>(Preferences::standardFilePath())).library(), last);
        // The way through the export format has to keep the awkward texts and the ids as exactly
        // as the stored format does.
        EXPECT_EQ(TRVSnippetStore::decodeImport(TRVSnippetStore(prefs()).exportData()), last);
    }
}

// Documents damaged at random bytes: the reader never takes what isn't JSON,
// and a refused import leaves the library as it was.
TEST_F(SnippetOperationsTest, damagedDocumentsAreRefusedWhole) {
    TRVSnippetStore store(prefs());
    // Copied before any damage, as the measure for each refused import below.
    const TRVSnippetLibrary library = store.library();
    const QByteArray exported = store.exportData();
    const QByteArray compact = TRVSnippetStore::encode(library);
    // Mostly JSON's own punctuation, which can break the structure, and some bytes that don't
    // belong in a JSON text. The array has no closing zero, so its size is the number of pieces.
    const char pieces[] = {'"', '\\', '{', '}', '[', ']', ',', ':', ' ', 'u', '0', 'n', '\xff', '\x80', '\xed', '\x01'};
    QRandomGenerator random(2024);
    int taken = 0;
    for (int round = 0; round < 400; ++round) {
        // Odd rounds damage the indented export and even rounds the compact stored form.
        QByteArray damaged = round % 2 ? exported : compact;
        for (int n = 1 + random.bounded(3); n > 0; --n) {
            // One to three changes are made, and the size is read anew for each, since the one
            // before may have made the text shorter or longer.
            const qsizetype at = random.bounded(int(damaged.size()));
            switch (random.bounded(3)) {
            case 0: damaged[at] = pieces[random.bounded(int(sizeof pieces))]; break;
            // Takes out one to four bytes; near the end, only as many as there are.
            case 1: damaged.remove(at, 1 + random.bounded(4)); break;
            case 2: damaged.insert(at, pieces[random.bounded(int(sizeof pieces))]); break;
            }
        }
        // Qt's parser is the judge: a text that decode() takes must be a JSON object to Qt as
        // well. Such a document isn't imported, so the library to compare with stays the same in
        // all rounds.
        const auto read = TRVSnippetStore::decode(damaged);
        if (read) {
            ++taken;
            QJsonParseError error{};
            const QJsonDocument json = QJsonDocument::fromJson(damaged, &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << damaged.toStdString();
            EXPECT_TRUE(json.isObject());
        } else {
            EXPECT_FALSE(store.importData(damaged));
            ASSERT_EQ(store.library(), library);
        }
    }
    // Without this, a reader that refuses everything would pass the test.
    EXPECT_GT(taken, 0) << "some damage (inside a body) still leaves a library";
}

// Two runs of this program on one preferences file. The child part runs only
// when the parent starts it.
TEST(SnippetStartsTest, twoProcessesShareOnePreferencesFile) {
    // The variable is set only for the children, so it tells the two parts of the test apart.
    const QByteArray childStep = qgetenv("CORVALLO_SNIPPET_CHILD_STEP");
    if (!childStep.isEmpty()) {
        // The folder must be set before the standard preferences are reset and opened again, or
        // the child would work on the parent's usual file.
        qputenv("XDG_CONFIG_HOME", qgetenv("CORVALLO_SNIPPET_CHILD_CONFIG"));
        Preferences::resetStandard();
        // For the later steps, making this store and letting it go is the whole run. The third
        // start shows that this alone is enough to seed.
        TRVSnippetStore store(Preferences::standard());
        if (childStep == "first") {
            EXPECT_EQ(folderNames(store.library()), (QStringList{"HTML", "CSS", "JavaScript", "PHP", "Markdown"}));
            EXPECT_EQ(Preferences::standard().boolValue(TRVSnippetStore::seededKey), true);
            // A copy of the list, because the loop deletes from and renames in the store's own.
            const QList<TRVSnippetFolder> folders = store.library().folders;
            for (const TRVSnippetFolder &folder : folders) {
                if (folder.name == "CSS") store.deleteSelection(TRVSnippetSelection::folder(folder.id));
                if (folder.name == "HTML") store.renameFolder(folder.id, "Web");
            }
        }
        // The store ends here, which finishes its saves before the process exits.
        return;
    }
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QString file = config.filePath("Ferrowick/preferences.json");
    // Returns an empty string on success and otherwise the child's output, so a failed comparison
    // prints what went wrong in the child.
    const auto start = [&](const char *step) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CORVALLO_SNIPPET_CHILD_STEP", step);
        environment.insert("CORVALLO_SNIPPET_CHILD_CONFIG", config.path());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=SnippetStartsTest.twoProcessesShareOnePreferencesFile"});
        if (!child.waitForFinished(60000)) return QString("the child didn't finish");
        const QString output = QString::fromUtf8(child.readAll());
        // The exit code isn't enough: a filter that matches no test also ends with 0. The line
        // about one passed test shows that the child part really ran.
        return child.exitCode() == 0 && output.contains("[  PASSED  ] 1 test") ? QString() : output;
    };
    // Opens the file anew at each call, since other processes write it between calls.
    const auto library = [&] {
        const auto data = Preferences(file).dataValue(TRVSnippetStore::preferenceKey);
        return data ? TRVSnippetStore::decode(*data) : std::nullopt;
    };
    // Only the last two parts, folder and file name, are compared, because the parent's
    // configuration folder isn't the temporary one.
    ASSERT_EQ(Preferences::standardFilePath().section('/', -2), file.section('/', -2)) << "the file's place changed";

    // The first start seeds the five folders (the child checks), then the
    // user deletes one and renames another.
    ASSERT_EQ(start("first"), "");
    const auto edited = library();
    ASSERT_TRUE(edited);
    // "Web" stands where "HTML" was, and "CSS" is gone.
    EXPECT_EQ(folderNames(*edited), (QStringList{"Web", "JavaScript", "PHP", "Markdown"}));
    for (const TRVSnippetFolder &folder : edited->folders) EXPECT_EQ(folder.snippets.size(), 10);
    EXPECT_TRUE(edited->rootSnippets.isEmpty());
    EXPECT_EQ(Preferences(file).boolValue(TRVSnippetStore::seededKey), true);

    // The second start adds nothing.
    ASSERT_EQ(start("second"), "");
    // Equal down to the ids: the seeded flag keeps the deleted and the renamed folder from coming
    // back.
    EXPECT_EQ(library(), edited);

    // An undecodable library: seeded over, its bytes kept aside.
    const QByteArray unreadable("{\"folders\":[{\"id\":\"mine\"}]} \xff", 30);
    {
        Preferences prefs(file);
        prefs.setData(TRVSnippetStore::preferenceKey, unreadable);
        prefs.setData(TRVSnippetStore::unreadableKey, "an older copy");
        // Without the flag the next start counts as a first one and seeds. The block ends this
        // Preferences before the child opens the file.
        prefs.remove(TRVSnippetStore::seededKey);
    }
    ASSERT_EQ(start("third"), "");
    // The newly unreadable bytes take the place of the older copy.
    EXPECT_EQ(Preferences(file).dataValue(TRVSnippetStore::unreadableKey), unreadable);
    const auto reseeded = library();
    ASSERT_TRUE(reseeded);
    // The starter folders alone: nothing from the earlier edits is left, so "HTML" has its own
    // name again and "CSS" is back.
    EXPECT_EQ(folderNames(*reseeded), (QStringList{"HTML", "CSS", "JavaScript", "PHP", "Markdown"}));
    EXPECT_EQ(Preferences(file).boolValue(TRVSnippetStore::seededKey), true);
}
