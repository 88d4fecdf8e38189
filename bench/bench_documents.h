#pragma once

// A text document of its own (as a tab's, without a window), for an editor to show.

#include "workspace/open_document.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>

inline std::unique_ptr<OpenDocument> documentOf(const QString &text, const QString &name = QStringLiteral("page.html")) {
    OpenFile record;
    record.id = QUuid::createUuid();
    record.name = name;
    record.source = FileSource::local(QUrl::fromLocalFile(QStringLiteral("/nowhere/") + name));
    record.kind = TRVFileKind::text;
    record.text = text;
    record.savedText = text;
    return std::make_unique<OpenDocument>(std::move(record));
}
