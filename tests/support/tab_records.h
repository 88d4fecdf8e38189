#pragma once

// Setting up a window's tabs in tests through the tabs' and the documents'
// own operations: records added as tabs, tabs closed, a tab's text edited as
// a writer would.

#include "workspace/open_document.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QList>
#include <QString>
#include <QUuid>

inline void closeAllTabs(Tabs &tabs) {
    QList<QUuid> ids;
    for (const OpenFile &tab : tabs.openFiles()) ids.append(tab.id);
    tabs.closeTabs(ids);
}

// The tabs become these records (each a new document holding the record's
// text and saved text), in this order.
inline void setTabs(Tabs &tabs, const OpenFileList &records) {
    closeAllTabs(tabs);
    for (const OpenFile &record : records) tabs.addTab(record);
}

// The tab's text becomes `text` as one undo step of its document, the saved
// text staying (or following).
inline void editTabText(Tabs &tabs, const QUuid &id, const QString &text, TRVSavedText saved = TRVSavedText::stays) {
    if (OpenDocument *document = tabs.document(id)) document->write(text, saved);
}

// A text tab's record of that text, saved as it is: for a document of its own
// (an editor shown without a window, say).
inline OpenFile textRecord(const QString &text, const QString &name = QStringLiteral("page.html")) {
    OpenFile record;
    record.id = QUuid::createUuid();
    record.name = name;
    record.source = FileSource::local(QUrl::fromLocalFile(QStringLiteral("/nowhere/") + name));
    record.kind = TRVFileKind::text;
    record.text = text;
    record.savedText = text;
    return record;
}
