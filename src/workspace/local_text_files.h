#pragma once

#include "platform/safe_files.h"
#include "workspace/open_file.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// Whole-file reads and writes of the project's local files, as the tabs use them.

// Writes bytes over a local file atomically (an existing file keeps its mode,
// links and attributes; a read-only one is refused); false when it can't,
// with the reason in `reason` when one is given. `links` says what becomes of
// a file with more than one hard link.
bool writeLocalBytes(const QUrl &url, const QByteArray &bytes, QString *reason = nullptr,
                     TRVHardLinks links = TRVHardLinks::writeThrough);

// The text of a local file, or none when it can't be read or is binary or
// over the editor's limit (kMaxTextFileBytes).
std::optional<DecodedText> readLocalText(const QUrl &url);
