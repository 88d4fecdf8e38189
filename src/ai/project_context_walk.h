#pragma once

#include "ai/ai_reply.h"

#include <QString>

#include <optional>

// The project as the assistant sees it: every file that isn't hidden or in a
// tool's folder (".git", "node_modules", "dist", …), and the texts of the
// small UTF-8 text files up to a budget of characters. Links to folders are
// not followed; a linked file is read only when it resolves inside the
// project and not to a hidden name or into a tool's folder. Blocking: run it
// off the main thread.
namespace ProjectContextWalk {

constexpr qint64 fileSizeLimit = 40000;
constexpr qint64 characterBudget = 159999;
// The walk stops after this many entries and uses what it found.
constexpr qint64 entryLimit = 100000;

// None when the folder can't be listed or holds no file. `selectedLocalPath`
// is listed but not read (the turn sends the tab's own text).
std::optional<ProjectContext> build(const QString &folder, const std::optional<QString> &selectedLocalPath);

} // namespace ProjectContextWalk
