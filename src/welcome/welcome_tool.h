#pragma once

#include <QList>
#include <QString>

#include <optional>

struct OpenFile;

// The twelve tools the welcome card offers, in the order of the full list.
enum class TRVWelcomeTool {
    findInFiles,
    findAndReplaceInFiles,
    validateW3C,
    previewInBrowser,
    cssDesigner,
    inspector,
    aiChat,
    snippets,
    projects,
    transfer,
    aiSettings,
    sendFeedback,
};

namespace TRVWelcomeTools {

struct Section {
    QString name;
    QList<TRVWelcomeTool> tools;
};

// Every tool, in order.
const QList<TRVWelcomeTool> &all();
// "Project", "Current Document", "Panels", "App" with their tools.
const QList<Section> &sections();

QString title(TRVWelcomeTool tool);
QString description(TRVWelcomeTool tool);
QString symbolName(TRVWelcomeTool tool);
// Where the same command lives in the menus, with its shortcut.
QString menuPath(TRVWelcomeTool tool);
// The palette a tool shows; empty for the tools that are not palettes.
QString paletteName(TRVWelcomeTool tool);

// Why the tool can't run for the selected tab now; none when it can.
std::optional<QString> unavailableReason(const std::optional<OpenFile> &selected, TRVWelcomeTool tool);
// The tile's tooltip.
QString helpText(const std::optional<OpenFile> &selected, bool hasLocalFolder, TRVWelcomeTool tool);

} // namespace TRVWelcomeTools
