// The welcome card's values and tool table, without a window.
#include "transfer/connection_config.h"
#include "welcome/welcome_tool.h"
#include "welcome/welcome_values.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

// The range begins only once the year passes 2023: 31 December 2023 still gives "2023" alone, and
// the next day gives 2023 and 2024 joined by an en dash. A clock set before the first year, as in
// the 2022 row, also gives the first year alone, not a range running backwards.
TEST(WelcomeValues, yearLineIsTheFirstYearAloneBefore2024AndARangeAfter) {
    struct Row {
        QDate today;
        QString line;
    };
    const Row rows[] = {
        {QDate(2022, 6, 1), "2023"},
        {QDate(2023, 12, 31), "2023"},
        {QDate(2024, 1, 1), QString::fromUtf8("2023\u20132024")},
        {QDate(2026, 3, 9), QString::fromUtf8("2023\u20132026")},
    };
    for (const Row &row : rows) EXPECT_EQ(welcomeYearLine(row.today), row.line) << row.today.toString().toStdString();
}

TEST(WelcomeValues, versionInfoAndProcessorLines) {
    // Empty values leave the fixed text standing, so two spaces remain: the one after the word and
    // the one before the bracket. The content test expects the same string for bare values.
    EXPECT_EQ(welcomeVersionLine("", ""), "Version  ()");
    EXPECT_EQ(welcomeVersionLine("1.4", "77"), "Version 1.4 (77)");
    EXPECT_EQ(welcomeInfoLine("2023", "x86_64"), QString::fromUtf8("Lumora 2023 \u00b7 x86_64"));
    // The expected value is read from the machine that runs the test, so no architecture is
    // written down here. If uname failed, the zeroed struct would give an empty name to compare
    // with, hence the ASSERT.
    struct utsname name {};
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(processorDescription(), QString::fromLocal8Bit(name.machine));
    EXPECT_FALSE(bundleShortVersion().isEmpty()) << "the build gives the version";
}

TEST(WelcomeValues, accentIsTheLightOrTheDarkTriple) {
    EXPECT_EQ(welcomeAccent(false), QColor(17, 122, 60));
    const QColor dark = welcomeAccent(true);
    // The dark colour is given as fractions, which QColor rounds when it stores them. The
    // tolerance is wider than half an 8-bit step (1/510, about 0.002), so a value that went
    // through 0 to 255 passes too: 0.45 becomes 115, which reads back as 0.451.
    EXPECT_NEAR(dark.redF(), 0.30, 0.005);
    EXPECT_NEAR(dark.greenF(), 0.75, 0.005);
    EXPECT_NEAR(dark.blueF(), 0.45, 0.005);
}

TEST(WelcomeValues, startButtonTips) {
    EXPECT_EQ(welcomeNewConnectionTip(true), QString::fromUtf8("Same as File \u25b8 New Connection\u2026 (Ctrl+N)."));
    EXPECT_EQ(welcomeNewConnectionTip(false),
              QString::fromUtf8("A connection belongs to a project: asks for a project folder first, then opens "
                                "File \u25b8 New Connection\u2026."));
    EXPECT_EQ(welcomeSampleSiteTip(false), "The sample site isn't available in this copy of the app.");
    EXPECT_EQ(welcomeSampleSiteTip(true), "Opens Divov Ovevo, the sample site that comes with the app.");
}

// Each input governs its own part of the row. Reachability picks the detail line and whether the
// row is enabled, being current sets only the weight, and the connection fills the connection
// line. So the row that is both current and unreachable stays semibold and keeps its SFTP line
// while its detail says the folder is not available.
TEST(WelcomeValues, recentRowTable) {
    ProjectBookmark project;
    project.id = QUuid::createUuid();
    project.name = "Shop";
    project.path = "/home/ana/sites/shop";
    const auto connection = [](TransferProtocol proto) {
        ConnectionConfig config;
        config.host = "files.example.net";
        config.proto = proto;
        return std::optional<ConnectionConfig>(config);
    };
    // When the folder is out of reach this text wins over the connection's tooltip. It starts with
    // the path because the detail line, which otherwise shows it, is taken by the "Not available"
    // text.
    const QString unreachableTip =
        QString::fromUtf8("/home/ana/sites/shop\nThis folder can't be reached: moved, deleted or its permission was "
                          "revoked. Open it again with File \u25b8 Open Local Folder\u2026, or remove it.");
    // One tooltip serves the three protocols; the protocol's own name appears only on the
    // connection line.
    const QString ftpTip = "/home/ana/sites/shop\nThis project has an FTP connection: files.example.net";
    struct Row {
        bool reachable;
        bool current;
        std::optional<ConnectionConfig> connection;
        QString detail;
        QString connectionLine;
        QString tooltip;
    };
    const QString gone = QString::fromUtf8("Not available \u2014 moved, deleted or out of reach");
    const Row rows[] = {
        {true, false, std::nullopt, project.path, "", project.path},
        {true, true, connection(TransferProtocol::ftp), project.path, QString::fromUtf8("FTP \u00b7 files.example.net"), ftpTip},
        {true, false, connection(TransferProtocol::ftps), project.path,
         QString::fromUtf8("FTPS (TLS) \u00b7 files.example.net"), ftpTip},
        {true, false, connection(TransferProtocol::sftp), project.path,
         QString::fromUtf8("SFTP \u00b7 files.example.net"), ftpTip},
        {false, true, connection(TransferProtocol::sftp), gone, QString::fromUtf8("SFTP \u00b7 files.example.net"),
         unreachableTip},
        {false, false, std::nullopt, gone, "", unreachableTip},
    };
    for (const Row &row : rows) {
        const TRVWelcomeRowText text = welcomeRowText(project, row.reachable, row.current, row.connection);
        SCOPED_TRACE(row.tooltip.toStdString());
        EXPECT_EQ(text.name, "Shop");
        EXPECT_EQ(text.detail, row.detail);
        EXPECT_EQ(text.connection, row.connectionLine);
        EXPECT_EQ(text.tooltip, row.tooltip);
        EXPECT_EQ(text.semibold, row.current);
        EXPECT_EQ(text.enabled, row.reachable);
    }
}

TEST(WelcomeValues, appsListKeepsOnlyNamedHttpsEntriesAndShipsEmpty) {
    EXPECT_TRUE(welcomeApps().isEmpty()) << "the shipped list is empty";
    // One bad entry is dropped without losing the rest. Of these five only the first stays: the
    // second is plain http, the third and fifth have other schemes, and the fourth has a good link
    // but an empty name.
    const QList<TRVWelcomeApp> apps = parseWelcomeApps(R"json([
        {"name": "Sketchpad", "subtitle": "Draw", "image": "sketch", "link": "https://apps.example.com/sketch"},
        {"name": "Plain", "link": "http://apps.example.com/plain"},
        {"name": "Script", "link": "javascript:alert(1)"},
        {"name": "", "link": "https://apps.example.com/none"},
        {"name": "File", "link": "file:///etc/passwd"}
    ])json");
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps[0].name, "Sketchpad");
    EXPECT_EQ(apps[0].link, QUrl("https://apps.example.com/sketch"));
    // Text that can't be parsed gives an empty list, the same result as a list with no usable
    // entry.
    EXPECT_TRUE(parseWelcomeApps("not json").isEmpty());
    // Three slashes leave the host empty, so the https scheme alone is not enough for a link to be
    // accepted.
    EXPECT_FALSE(welcomeAppLink("https:///nohost"));
    EXPECT_TRUE(welcomeAppLink("https://example.com/x"));
}

namespace {
// Builds a tab from a name, a kind and a source, without putting a file on disk. It returns an
// optional so that a table row can hold either its result or std::nullopt for "no tab".
std::optional<OpenFile> welcomeTab(const QString &name, TRVFileKind kind, bool remote) {
    OpenFile file;
    file.name = name;
    file.kind = kind;
    file.source = remote ? FileSource::remote("/www/" + name) : FileSource::local(QUrl::fromLocalFile("/tmp/" + name));
    return file;
}
} // namespace

TEST(WelcomeTools, sectionsListEveryToolOnceInOrder) {
    QList<TRVWelcomeTool> listed;
    QStringList names;
    for (const TRVWelcomeTools::Section &section : TRVWelcomeTools::sections()) {
        names << section.name;
        listed << section.tools;
    }
    EXPECT_EQ(names, (QStringList{"Project", "Current Document", "Panels", "App"}));
    // Joining the sections' tools and comparing them with all() catches a tool that a section
    // leaves out, repeats or lists out of order. The fixed count below also fails when both lists
    // gain or lose a tool together.
    EXPECT_EQ(listed, TRVWelcomeTools::all());
    EXPECT_EQ(listed.size(), 12);
}

// In the expected columns std::nullopt means the tool is available. Validation and the CSS
// designer take an HTML page or a style sheet, local or remote; the preview asks only for a local
// tab, so even an image passes; the inspector wants an HTML page. INDEX.HTM shows that the
// extension is matched without regard to case.
TEST(WelcomeTools, unavailableReasonTable) {
    const QString openFile = "Open a file in the editor first.";
    const QString openHTML = "Open an HTML page in the editor first.";
    const QString remote = "A remote file can't be previewed in the browser: open a local file.";
    using T = TRVWelcomeTool;
    struct Row {
        const char *what;
        std::optional<OpenFile> tab;
        // validateW3C, previewInBrowser, cssDesigner, inspector
        std::optional<QString> validate, preview, css, inspector;
    };
    const Row rows[] = {
        {"no tab", std::nullopt, openFile, openFile, openFile, openHTML},
        {"local image", welcomeTab("logo.png", TRVFileKind::image, false), openFile, std::nullopt, openFile, openHTML},
        {"local HTM in capitals", welcomeTab("INDEX.HTM", TRVFileKind::text, false), std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"local style sheet", welcomeTab("style.css", TRVFileKind::text, false), std::nullopt, std::nullopt,
         std::nullopt, openHTML},
        {"server page", welcomeTab("about.html", TRVFileKind::text, true), std::nullopt, remote, std::nullopt,
         std::nullopt},
        {"server binary", welcomeTab("site.zip", TRVFileKind::binary, true), openFile, remote, openFile, openHTML},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(TRVWelcomeTools::unavailableReason(row.tab, T::validateW3C), row.validate);
        EXPECT_EQ(TRVWelcomeTools::unavailableReason(row.tab, T::previewInBrowser), row.preview);
        EXPECT_EQ(TRVWelcomeTools::unavailableReason(row.tab, T::cssDesigner), row.css);
        EXPECT_EQ(TRVWelcomeTools::unavailableReason(row.tab, T::inspector), row.inspector);
        // These eight tools and the four above make up the twelve. They stay available in each
        // row, also with no tab at all.
        for (T tool : {T::findInFiles, T::findAndReplaceInFiles, T::aiChat, T::snippets, T::projects, T::transfer,
                       T::aiSettings, T::sendFeedback})
            EXPECT_EQ(TRVWelcomeTools::unavailableReason(row.tab, tool), std::nullopt);
    }
}

// The flag says whether a project folder is open. It changes only the first sentence of the two
// search tools' help, and the menu path after it stays the same.
TEST(WelcomeTools, helpTextOfTheProjectToolsFollowsTheFolder) {
    using T = TRVWelcomeTool;
    const QString findPath = QString::fromUtf8("Find \u25b8 Find in Files\u2026 (Ctrl+Shift+F)");
    EXPECT_EQ(TRVWelcomeTools::helpText(std::nullopt, false, T::findInFiles),
              "Asks for a project folder first. Same as " + findPath + ".");
    EXPECT_EQ(TRVWelcomeTools::helpText(std::nullopt, true, T::findInFiles),
              "Search every file of the project. Same as " + findPath + ".");
    EXPECT_EQ(TRVWelcomeTools::helpText(std::nullopt, false, T::findAndReplaceInFiles),
              QString::fromUtf8("Asks for a project folder first. Same as Find \u25b8 Find and Replace in Files\u2026."));
    EXPECT_EQ(TRVWelcomeTools::helpText(std::nullopt, true, T::findAndReplaceInFiles),
              QString::fromUtf8("Replace text across the project, with a preview. Same as Find \u25b8 Find and "
                                "Replace in Files\u2026."));
    // For an unavailable tool the help is the reason alone, with no menu path after it.
    EXPECT_EQ(TRVWelcomeTools::helpText(std::nullopt, false, T::inspector), "Open an HTML page in the editor first.");
    // Settings need no folder, so the text describes the tool even though the flag is false.
    EXPECT_EQ(TRVWelcomeTools::helpText(std::nullopt, false, T::aiSettings),
              QString::fromUtf8("Choose the AI engine and add its API key. Same as Edit \u25b8 Settings\u2026 \u25b8 AI "
                                "(Ctrl+,)."));
}
