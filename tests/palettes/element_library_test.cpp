// The element library as read from its data file: counts, identities, the
// tag and void rules, a few snippets exactly, and the checks made at load.

#include "automation/tool_catalog_entry.h"
#include "palettes/element_library.h"
#include "app/common/icons.h"

#include <QSet>

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

using LibraryKind = TRVElementCategory::Kind;

// Checks the built-in element library as a whole, and the parser that refuses a malformed one. The
// tests walk the shared list from TRVElementCategory::all(), flattened by libraryElements() or
// searched by libraryElement(), and compare it with counts, naming rules and exact snippets
// written here. Adding or removing an element therefore means changing the numbers in these tables
// as well. The refusal test builds its own JSON text instead and so does not depend on the real
// data. The last two tests tie the library to the icon names and to the category names of the
// snippet tools.
QList<TRVElement> libraryElements() {
    QList<TRVElement> elements;
    for (const TRVElementCategory &category : TRVElementCategory::all())
        for (const TRVElementGroup &group : category.groups) elements.append(group.elements);
    return elements;
}

// An unknown id records a failure and yields an empty element, so the caller's comparison can
// still run. That element is static because the function returns a reference, which must outlive
// the call.
const TRVElement &libraryElement(const QString &id) {
    const TRVElement *found = TRVElementCategory::find(TRVElementCategory::all(), id);
    EXPECT_TRUE(found) << id.toStdString();
    static const TRVElement none;
    return found ? *found : none;
}

} // namespace

TEST(ElementLibraryTest, sixCategoriesWithTheirCountsAndUniqueIds) {
    // The rows follow the library's own order, since they are matched by index. A new element or
    // group changes its row here and the totals at the end of the test.
    const struct {
        LibraryKind kind;
        const char *raw;
        qsizetype groups;
        qsizetype elements;
    } cases[] = {{LibraryKind::html, "HTML", 2, 19},     {LibraryKind::form, "Form", 3, 26},       {LibraryKind::css, "CSS", 5, 32},
                 {LibraryKind::jqueryMobile, "jQuery Mobile", 3, 17}, {LibraryKind::php, "PHP", 4, 18}, {LibraryKind::markdown, "Markdown", 3, 16}};
    const QList<TRVElementCategory> &library = TRVElementCategory::all();
    // Fatal, because the loop below uses the library's index on the six rows of cases.
    ASSERT_EQ(library.size(), 6);
    for (qsizetype i = 0; i < library.size(); ++i) {
        const auto &c = cases[i];
        EXPECT_EQ(library[i].kind, c.kind) << c.raw;
        EXPECT_EQ(library[i].rawValue(), c.raw);
        EXPECT_EQ(library[i].groups.size(), c.groups) << c.raw;
        EXPECT_EQ(library[i].elementCount(), c.elements) << c.raw;
    }
    QSet<QString> ids;
    QSet<QString> groupIds;
    for (const TRVElementCategory &category : library)
        for (const TRVElementGroup &group : category.groups) {
            groupIds.insert(group.id);
            for (const TRVElement &e : group.elements) ids.insert(e.id);
        }
    // 19 + 26 + 32 + 17 + 18 + 16 = 128. The set drops duplicates and the list on the next line
    // does not, so equal sizes prove that ids are unique across all categories, not just within
    // one.
    EXPECT_EQ(ids.size(), 128);
    EXPECT_EQ(libraryElements().size(), 128);
    // 2 + 3 + 5 + 3 + 4 + 3 = 20, so group ids are not shared between categories either.
    EXPECT_EQ(groupIds.size(), 20);
}

TEST(ElementLibraryTest, aCategoryComesOnlyFromItsExactName) {
    const struct {
        const char *text;
        std::optional<LibraryKind> kind;
    } cases[] = {{"jQuery Mobile", LibraryKind::jqueryMobile}, {"jquery mobile", std::nullopt}, {"HTML", LibraryKind::html},
                 {"html", std::nullopt},                {"HTML ", std::nullopt},        {"Markdown", LibraryKind::markdown},
                 {"", std::nullopt},                    {"Heading", std::nullopt}};
    // No trimming and no case folding: "HTML " and "html" both give nothing. "Heading" is refused
    // too, although the snippet tools list it beside the library's categories.
    for (const auto &c : cases) EXPECT_EQ(TRVElementCategory::fromRawValue(c.text), c.kind) << c.text;
}

TEST(ElementLibraryTest, snippetsArePlainAsciiAndTagsFollowTheRule) {
    for (const TRVElementCategory &category : TRVElementCategory::all())
        for (const TRVElementGroup &group : category.groups)
            for (const TRVElement &e : group.elements) {
                SCOPED_TRACE(e.id.toStdString());
                for (QChar c : e.snippet) {
                    // Plain ASCII with bare \n line ends; a carriage return or a backslash in a
                    // snippet fails, the latter catching an escape left undecoded in the data.
                    EXPECT_LT(c.unicode(), 0x80);
                    EXPECT_NE(c, QLatin1Char('\r'));
                    EXPECT_NE(c, QLatin1Char('\\'));
                }
                EXPECT_FALSE(e.name.isEmpty());
                const bool markup = category.kind == LibraryKind::html || category.kind == LibraryKind::form;
                // Outside HTML and Form the tag is just the id and nothing is void. The continue
                // skips the markup rules, which a CSS or Markdown snippet could not meet.
                if (!markup) {
                    EXPECT_EQ(e.tag, e.id);
                    EXPECT_FALSE(e.isVoid);
                    continue;
                }
                const bool input = e.id.startsWith("input-");
                // The tag is the id except in three cases: "image" gives img, "paragraph" gives p,
                // and any id starting with "input-" gives input, so "input-submit" has the tag
                // input.
                const QString tag = e.id == "image" ? "img" : e.id == "paragraph" ? "p" : input ? "input" : e.id;
                EXPECT_EQ(e.tag, tag);
                // Void elements have no closing tag and cannot wrap a selection, so a wrong flag
                // here would change how the element is inserted.
                EXPECT_EQ(e.isVoid, e.id == "image" || input);
                // The sheet puts its attributes after "<" + tag: every markup snippet has it.
                EXPECT_TRUE(e.snippet.startsWith("<" + e.tag));
                if (input) {
                    // The submit button carries an empty value, and the other inputs an empty
                    // name, for the user to fill in.
                    EXPECT_TRUE(e.snippet.contains(e.id == "input-submit" ? "value=\"\"" : "name=\"\""));
                }
            }
}

TEST(ElementLibraryTest, snippetsKeepTheirBlanksTabsAndEmptyLines) {
    const struct {
        const char *id;
        const char *snippet;
    } cases[] = {
        {"div", "<div>\n\t\n</div>"},
        {"input-submit", "<input type=\"submit\" value=\"\">"},
        {"php-echo", "<?php echo ; ?>"},
        {"php-echo-short", "<?= ?>"},
        {"md-h2", "## "},
        {"md-code-block", "```lang\n\n```"},
        {"md-inline-code", "`code`"},
        {"md-table", "| Header | Header |\n| --- | --- |\n| Cell | Cell |"},
        {"css-keyframes", "@keyframes name {\n\tfrom {\n\t\t\n\t}\n\tto {\n\t\t\n\t}\n}"},
        {"css-margin", "margin: 0;"},
    };
    // Compared whole, so blanks at the ends count: "## " keeps its last space, and the empty line
    // in the code block stays. Trimming snippets at load would fail here.
    for (const auto &c : cases) EXPECT_EQ(libraryElement(c.id).snippet, c.snippet) << c.id;
    EXPECT_EQ(libraryElement("h1").name, "Heading : H1");
    // The middle line holds a lone tab, the indented place for content.
    EXPECT_EQ(libraryElement("div").snippet.split('\n').size(), 3);
}

TEST(ElementLibraryTest, eachCategoryIsBuiltOnceForEveryThread) {
    std::vector<std::future<const QList<TRVElementGroup> *>> readers;
    // launch::async forces real threads instead of deferred calls. With eight readers over six
    // kinds, kinds 0 and 1 are asked for twice.
    for (int i = 0; i < 8; ++i)
        readers.push_back(std::async(std::launch::async, [i] { return &TRVElementCategory::groupsOf(LibraryKind(i % 6)); }));
    // Addresses are compared, not contents: a second build of equal groups would live elsewhere
    // and fail.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(readers[size_t(i)].get(), &TRVElementCategory::groupsOf(LibraryKind(i % 6)));
}

TEST(ElementLibraryTest, aBrokenDocumentIsRefusedWithItsReason) {
    const QByteArray element = R"({"id": "div", "name": "Div", "symbol": "square.dashed", "snippet": "<div></div>"})";
    // Makes a full document of six categories in the required order. The first one's name and
    // groups vary; the other five are valid and empty, so a refusal can come only from the first.
    auto document = [](const QByteArray &firstCategory, const QByteArray &firstGroups) {
        QByteArray text = "{\"categories\": [{\"category\": \"" + firstCategory + "\", \"groups\": " + firstGroups + "}";
        for (const char *name : {"Form", "CSS", "jQuery Mobile", "PHP", "Markdown"})
            text += QByteArray(", {\"category\": \"") + name + "\", \"groups\": []}";
        return text + "]}";
    };
    const QByteArray group = "[{\"id\": \"basic\", \"title\": \"Basic\", \"elements\": [" + element + "]}]";
    QString error;
    // The unbroken document has to pass first. This shows that the refusals below come from the
    // one thing changed in each.
    const auto good = TRVElementCategory::parseLibrary(document("HTML", group), &error);
    ASSERT_TRUE(good) << error.toStdString();
    // The JSON has no tag field; the tag is derived from the id while parsing.
    EXPECT_EQ(good->at(0).at(0).elements.at(0).tag, "div");
    const struct {
        QByteArray json;
        const char *reason;
    } cases[] = {
        {"not json", "The element library is not a JSON object."},
        {document("html", group), "Category 1 of the element library must be \"HTML\"."},
        {document("HTML", "[{\"id\": \"basic\", \"title\": \"Basic\", \"elements\": [" + element + ", " + element + "]}]"),
         "The element id \"div\" appears twice in the element library."},
        {document("HTML", "[{\"id\": \"basic\", \"title\": \"Basic\", \"elements\": [{\"id\": \"div\", \"name\": \"Div\"}]}]"),
         "An element of the group \"basic\" lacks its id, name, symbol or snippet."},
        {"{\"categories\": []}", "The element library must hold exactly six categories."},
    };
    for (const auto &c : cases) {
        // Cleared each time, so a message left from the case before cannot pass for this one. The
        // reasons are compared word for word, and the category number in them counts from 1.
        error.clear();
        EXPECT_FALSE(TRVElementCategory::parseLibrary(c.json, &error)) << c.reason;
        EXPECT_EQ(error, c.reason);
    }
}

TEST(ElementLibraryTest, everySymbolHasAnIcon) {
    for (const TRVElement &e : libraryElements())
        EXPECT_TRUE(TRVIcons::iconName(e.symbol)) << e.id.toStdString() << " " << e.symbol.toStdString();
    // Asked for by itself, so the icon is checked whatever symbols the library's elements use.
    EXPECT_TRUE(TRVIcons::iconName("plus"));
}

TEST(ElementLibraryTest, theSnippetToolsNameTheLibrarysCategoriesFirst) {
    const QStringList names = TRVToolCatalog::snippetCategoryNames();
    ASSERT_EQ(names.size(), 8);
    QStringList library;
    for (const TRVElementCategory &category : TRVElementCategory::all()) library.append(category.rawValue());
    // The first six must match the library in order as well as in name, so reordering its
    // categories changes the tools' list too. The two names after them belong to no library
    // category.
    EXPECT_EQ(names.mid(0, 6), library);
    EXPECT_EQ(names.mid(6), QStringList({"Heading", "Snippets"}));
}
