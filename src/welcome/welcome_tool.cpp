/*
 * Supplies the texts, grouping and availability of the welcome tools. One constant table holds the
 * texts, and the small accessors look a tool up in it by its enum value. Availability is worked
 * out on each call from the file selected in the editor, and the help text puts that answer before
 * the tool's description and menu path. Nothing here changes after it is first built.
 */
#include "welcome/welcome_tool.h"

#include "workspace/open_file.h"

#include <QFileInfo>

namespace TRVWelcomeTools {

namespace {
// The text of one tool, held as pointers to string literals, so a row owns nothing and needs no
// cleanup.
struct ToolRow {
    TRVWelcomeTool tool;
    const char *title;
    const char *symbol;
    const char *description;
    const char *menuPath;
    // Can differ from the title: the projects row has "Links" here and the aiChat row has "Chat".
    const char *palette;
};

// Menu paths name the menus and keys of this application on Linux.
const ToolRow toolRows[] = {
    {TRVWelcomeTool::findInFiles, "Find in Files\u2026", "text.magnifyingglass", "Search every file of the project.",
     "Find \u25b8 Find in Files\u2026 (Ctrl+Shift+F)", ""},
    {TRVWelcomeTool::findAndReplaceInFiles, "Find and Replace in Files\u2026", "rectangle.and.text.magnifyingglass",
     "Replace text across the project, with a preview.", "Find \u25b8 Find and Replace in Files\u2026", ""},
    {TRVWelcomeTool::validateW3C, "Validate HTML (W3C)", "checkmark.seal",
     "Check the open document with the W3C validator.",
     "Tools \u25b8 Validate \u25b8 Current Document (W3C) (Ctrl+Alt+Shift+W)", ""},
    {TRVWelcomeTool::previewInBrowser, "Preview in Browser", "safari", "Open the page in your web browser.",
     "File \u25b8 Preview in Browser (Ctrl+Shift+B)", ""},
    {TRVWelcomeTool::cssDesigner, "CSS Designer", "paintbrush", "Edit the selectors and properties of the open file.",
     "Window \u25b8 CSS (Ctrl+6)", "CSS"},
    {TRVWelcomeTool::inspector, "Inspector", "rectangle.righthalf.inset.filled",
     "Inspect the elements of the page preview.", "Window \u25b8 Inspector (Ctrl+7)", "Inspector"},
    {TRVWelcomeTool::aiChat, "AI Chat", "bubble.left.and.text.bubble.right", "Ask the assistant about your code.",
     "Window \u25b8 Chat (Ctrl+8)", "Chat"},
    {TRVWelcomeTool::snippets, "Snippets", "text.badge.plus", "Reusable pieces of code, ready to insert.",
     "Window \u25b8 Snippets (Ctrl+4)", "Snippets"},
    {TRVWelcomeTool::projects, "Projects", "globe", "Your project folders and their sites.",
     "Window \u25b8 Projects (F8)", "Links"},
    {TRVWelcomeTool::transfer, "Transfer", "arrow.up.arrow.down", "FTP and SFTP uploads and downloads.",
     "Window \u25b8 Transfer (Ctrl+9)", "Transfer"},
    {TRVWelcomeTool::aiSettings, "AI Settings\u2026", "sparkles", "Choose the AI engine and add its API key.",
     "Edit \u25b8 Settings\u2026 \u25b8 AI (Ctrl+,)", ""},
    {TRVWelcomeTool::sendFeedback, "Send Feedback\u2026", "bubble.left", "Tell us what works and what doesn't.",
     "Help \u25b8 Send Feedback\u2026", "Feedback"},
};

// The enum value is the array index, so the table must keep the order of the enumerators, with one
// row for each. A tool inserted in the enum but not at the same place in the table would shift the
// texts of those after it.
const ToolRow &rowOf(TRVWelcomeTool tool) { return toolRows[int(tool)]; }
} // namespace

const QList<TRVWelcomeTool> &all() {
    // Built from the table on the first call and kept for the life of the program, so the returned
    // reference stays valid and the tools come in table order.
    static const QList<TRVWelcomeTool> tools = [] {
        QList<TRVWelcomeTool> list;
        for (const ToolRow &row : toolRows) list.append(row.tool);
        return list;
    }();
    return tools;
}

const QList<Section> &sections() {
    // Written by hand, apart from the table: a new row shows up in all() by itself, but in a
    // section only once it is added here.
    static const QList<Section> list{
        {QStringLiteral("Project"), {TRVWelcomeTool::findInFiles, TRVWelcomeTool::findAndReplaceInFiles}},
        {QStringLiteral("Current Document"),
         {TRVWelcomeTool::validateW3C, TRVWelcomeTool::previewInBrowser, TRVWelcomeTool::cssDesigner,
          TRVWelcomeTool::inspector}},
        {QStringLiteral("Panels"),
         {TRVWelcomeTool::aiChat, TRVWelcomeTool::snippets, TRVWelcomeTool::projects, TRVWelcomeTool::transfer}},
        {QStringLiteral("App"), {TRVWelcomeTool::aiSettings, TRVWelcomeTool::sendFeedback}},
    };
    return list;
}

// The literals hold characters beyond ASCII, such as the ellipsis, which takes three bytes in
// UTF-8 and would come out as three characters if read as Latin-1.
QString title(TRVWelcomeTool tool) { return QString::fromUtf8(rowOf(tool).title); }
QString description(TRVWelcomeTool tool) { return QString::fromUtf8(rowOf(tool).description); }
QString symbolName(TRVWelcomeTool tool) { return QString::fromUtf8(rowOf(tool).symbol); }
QString menuPath(TRVWelcomeTool tool) { return QString::fromUtf8(rowOf(tool).menuPath); }
QString paletteName(TRVWelcomeTool tool) { return QString::fromUtf8(rowOf(tool).palette); }

// Gives the sentence that explains why a tool can't be used now, or nullopt when it can. Only the
// selected file counts; a missing project folder is left to helpText.
std::optional<QString> unavailableReason(const std::optional<OpenFile> &selected, TRVWelcomeTool tool) {
    const QString openFirst = QStringLiteral("Open a file in the editor first.");
    switch (tool) {
    case TRVWelcomeTool::validateW3C:
    case TRVWelcomeTool::cssDesigner:
        // The empty case is tested first, since reading the kind of an absent file would be
        // undefined.
        if (!selected || selected->kind != TRVFileKind::text) return openFirst;
        return std::nullopt;
    case TRVWelcomeTool::previewInBrowser:
        if (!selected) return openFirst;
        // The file's kind doesn't matter here, only where it comes from.
        if (selected->source.isRemote())
            return QStringLiteral("A remote file can't be previewed in the browser: open a local file.");
        return std::nullopt;
    case TRVWelcomeTool::inspector: {
        // Takes the text after the last dot, in lower case: "Index.HTML" passes as "html", while
        // "page.html.txt" gives "txt" and is refused.
        const QString extension = selected ? QFileInfo(selected->name).suffix().toLower() : QString();
        if (!selected || selected->kind != TRVFileKind::text ||
            (extension != QLatin1String("html") && extension != QLatin1String("htm")))
            return QStringLiteral("Open an HTML page in the editor first.");
        return std::nullopt;
    }
    // The other tools need no open file. An enumerator added later also lands here and counts as
    // available until it gets its own case.
    default:
        return std::nullopt;
    }
}

QString helpText(const std::optional<OpenFile> &selected, bool hasLocalFolder, TRVWelcomeTool tool) {
    // A reason replaces the whole help text, so the menu path isn't shown for a tool that can't be
    // used.
    if (std::optional<QString> reason = unavailableReason(selected, tool)) return *reason;
    // These two tools stay available without a local folder; only their help text changes.
    const bool projectTool = tool == TRVWelcomeTool::findInFiles || tool == TRVWelcomeTool::findAndReplaceInFiles;
    if (!projectTool || hasLocalFolder)
        return description(tool) + QStringLiteral(" Same as ") + menuPath(tool) + QLatin1Char('.');
    // For findInFiles this gives "Asks for a project folder first. Same as ", then its menu path
    // with the shortcut, and a closing full stop that the table's paths leave out.
    return QStringLiteral("Asks for a project folder first. Same as ") + menuPath(tool) + QLatin1Char('.');
}

} // namespace TRVWelcomeTools
