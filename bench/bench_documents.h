#pragma once

// A text document of its own (as a tab's, without a window), for an editor to show.

#include "support/tab_records.h"
#include "workspace/open_document.h"

#include <QString>

#include <memory>

inline std::unique_ptr<OpenDocument> documentOf(const QString &text, const QString &name = QStringLiteral("page.html")) {
    return std::make_unique<OpenDocument>(textRecord(text, name));
}
