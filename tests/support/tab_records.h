#pragma once

// Setting up a window's tabs in tests through the tabs' and the documents'
// own operations: records added as tabs, tabs closed, a tab's text edited as
// a writer would.

#include "workspace/open_document.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QList>
#include <optional>
#include <QString>
#include <QUuid>

inline void closeAllTabs(Tabs &tabs) {
    QList<QUuid> ids;
    for (const OpenFile &tab : tabs.openFiles()) ids.append(tab.id);
    tabs.closeTabs(ids);
}

// The tabs become these records (each a new document holding the record's
// text and saved text), in this order.
inline void setTabs(Tabs &tabs, const QList<TRVNewTab> &records) {
    closeAllTabs(tabs);
    for (const TRVNewTab &record : records) tabs.addTab(record);
}

// A tab's record with its document's text and saved text as they are now.
inline TRVNewTab withText(const Tabs &tabs, const OpenFile &record) {
    const OpenDocument *document = tabs.document(record.id);
    return document ? TRVNewTab(document->record(), document->text(), document->savedText()) : TRVNewTab(record);
}

// The tabs as they are now, in order, each with its document's text.
inline QList<TRVNewTab> tabsNow(const Tabs &tabs) {
    QList<TRVNewTab> list;
    for (const OpenFile &record : tabs.openFiles()) list.append(withText(tabs, record));
    return list;
}

// A tab as it is now: its record with its document's text and saved text.
inline std::optional<TRVNewTab> tabNow(const Tabs &tabs, const QUuid &id) {
    const OpenDocument *document = tabs.document(id);
    if (!document) return std::nullopt;
    return TRVNewTab(document->record(), document->text(), document->savedText());
}

// The tab's text becomes `text` as one undo step of its document, the saved
// text staying (or following).
inline void editTabText(Tabs &tabs, const QUuid &id, const QString &text, TRVSavedText saved = TRVSavedText::stays) {
    if (OpenDocument *document = tabs.document(id)) document->write(text, saved);
}

// A text tab's record of that text, saved as it is: for a document of its own
// (an editor shown without a window, say).
inline TRVNewTab textRecord(const QString &text, const QString &name = QStringLiteral("page.html")) {
    TRVNewTab record;
    record.id = QUuid::createUuid();
    record.name = name;
    record.source = FileSource::local(QUrl::fromLocalFile(QStringLiteral("/nowhere/") + name));
    record.kind = TRVFileKind::text;
    record.text = text;
    record.savedText = text;
    return record;
}
