/*
 * Keeps one row of handlers per tool name and runs the right one for a call. Groups fill the rows
 * through addGroup, and the different kinds of handler are all wrapped so that a row has a plain
 * value handler. In-process callers use call, while requests go through answer, which picks the
 * raw-text or self-written form where one applies and otherwise falls back to call. Both look
 * names up in the rows and check arguments against the catalogue before a handler starts.
 */
#include "automation/tool_table.h"

#include "automation/tool_catalog_entry.h"
#include "automation/tool_group.h"

#include <QSet>

#include <algorithm>

TRVToolTable::TRVToolTable() = default;
// Defined here, where tool_group.h is included, because destroying the owned groups needs the
// complete type and the header only declares it.
TRVToolTable::~TRVToolTable() = default;

void TRVToolTable::addGroup(std::unique_ptr<TRVToolGroup> group) {
    // The handlers added here may point into the group. Moving the unique_ptr afterwards moves
    // only the pointer, so the group's address stays valid.
    group->addTools(*this);
    m_groups.push_back(std::move(group));
}

void TRVToolTable::addRow(const QString &name, Row row) {
    if (m_rows.contains(name)) {
        // The first handler stays in place, and a name added three times is still noted once.
        if (!m_handledTwice.contains(name)) m_handledTwice.append(name);
        return;
    }
    m_rows.insert(name, std::move(row));
}

void TRVToolTable::add(const QString &name, Handler handler) { addRow(name, Row{std::move(handler), {}, {}}); }

void TRVToolTable::addImmediate(const QString &name, ImmediateHandler handler) {
    // Wrapping the handler in a coroutine gives it the common type. An exception it throws is
    // stored in the task and comes out where the caller awaits it.
    add(name, [handler = std::move(handler)](QJsonObject arguments) -> QCoro::Task<QJsonValue> {
        co_return handler(arguments);
    });
}

void TRVToolTable::addRawText(const QString &name, RawTextHandler handler) {
    // The lambda takes a copy, because the original handler is moved into the same row on the next
    // line. Called this way it gets no raw text and must read "contentBase64" from the arguments.
    Handler parsed = [handler](QJsonObject arguments) { return handler(std::move(arguments), std::nullopt); };
    addRow(name, Row{std::move(parsed), std::move(handler), {}});
}

void TRVToolTable::addWritten(const QString &name, Handler value, WrittenHandler body) {
    addRow(name, Row{std::move(value), {}, std::move(body)});
}

QCoro::Task<QJsonValue> TRVToolTable::call(QString name, QJsonObject arguments) const {
    const auto it = m_rows.constFind(name);
    if (it == m_rows.constEnd()) throw TRVToolCatalog::unknownTool(name);
    // Nothing runs on an argument of the wrong type.
    if (const TRVToolCatalog::Tool *entry = TRVToolCatalog::tool(name)) TRVToolCatalog::checkArguments(*entry, arguments);
    // The call keeps its own copy: a group may add tools while it waits.
    const Handler handler = it->value;
    co_return co_await handler(std::move(arguments));
}

QCoro::Task<TRVToolTable::Answer> TRVToolTable::answer(QString name, QJsonObject arguments,
                                                       QList<TRVRawArgument> raw) const {
    Answer answer;
    const auto it = m_rows.constFind(name);
    const TRVToolCatalog::Tool *entry = TRVToolCatalog::tool(name);
    // The listener leaves raw only what the catalogue allows: the tool's one contentBase64.
    if (!raw.isEmpty()) {
        Q_ASSERT(raw.size() == 1 && TRVToolCatalog::takesRawArgument(name, raw.front().name));
        if (it == m_rows.constEnd() || !it->rawText) throw TRVToolCatalog::unknownTool(name);
        if (entry) TRVToolCatalog::checkArguments(*entry, arguments);
        // Copied out of the row before the await, as in call, so the iterator isn't used once the
        // handler may have suspended.
        const RawTextHandler handler = it->rawText;
        answer.value = co_await handler(std::move(arguments), raw.front().text);
        co_return answer;
    }
    // Each awaited into a local: a co_await inside a braced initializer isn't safe with GCC.
    if (it != m_rows.constEnd() && it->written) {
        if (entry) TRVToolCatalog::checkArguments(*entry, arguments);
        const WrittenHandler handler = it->written;
        answer.body = co_await handler(std::move(arguments));
    } else {
        // call does its own lookup and argument check, so an unknown name fails there and neither
        // step is repeated here.
        answer.value = co_await call(std::move(name), std::move(arguments));
    }
    co_return answer;
}

TRVToolTable::Mismatch TRVToolTable::mismatch() const {
    Mismatch found;
    QSet<QString> catalogued;
    for (const TRVToolCatalog::Tool &entry : TRVToolCatalog::tools()) {
        catalogued.insert(entry.name);
        const auto it = m_rows.constFind(entry.name);
        if (it == m_rows.constEnd()) {
            found.withoutHandler.append(entry.name);
            continue;
        }
        // The raw handler and the catalogue flag must agree both ways: having one without the
        // other lists the name.
        if (bool(it->rawText) != (entry.base64 == TRVToolCatalog::Base64::raw)) found.rawTextDiffers.append(entry.name);
    }
    for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it)
        if (!catalogued.contains(it.key())) found.withoutEntry.append(it.key());
    found.handledTwice = m_handledTwice;
    // QHash has no fixed order, so sorting is what makes two results comparable with ==.
    // handledTwice is sorted as a copy, leaving the member in the order of adding.
    for (QStringList *names : {&found.withoutHandler, &found.withoutEntry, &found.handledTwice, &found.rawTextDiffers})
        std::sort(names->begin(), names->end());
    return found;
}
