#pragma once

#include "ai/ai_file_apply.h"

#include <QList>

#include <qcoro/qcorotask.h>

class AppState;

// Writes the files of an assistant's reply into the window's project, in
// order: a text file open in a text tab changes only that tab (one undo step,
// left modified and selected); other text files are written to disk; pictures
// are drawn from their SVG by the installed rasteriser, or their SVG is
// written beside them as .svg when that gives nothing. Every path must
// resolve inside the project folder, links included, for the file and every
// folder made for it; others are skipped and named in the warning. So are
// paths the assistant may not write, since it can't read them: a folder that
// the project walks leave out (hidden, or a tool's such as .git or
// node_modules) on the way, a hidden file name or a control character
// anywhere; and pictures whose SVG passes the rasteriser's limit. A hard link
// is replaced, never written through. The disk is written and the tree's
// listings read on a worker thread; tabs change on this one. Then the written
// files are revealed in the tree, the most useful one is opened, and the
// summary becomes the status text. Without a project folder only the selected
// text tab takes the first text file's content. A write that fails ends it
// with "Couldn't write <path>. <reason>" (and the log's "✗" line); what was
// written before stays. Main thread; never throws.
QCoro::Task<AIFileWriteOutcome> applyAIFileWrites(AppState &window, QList<AIFileWrite> edits);
