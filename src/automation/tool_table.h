#pragma once

// The tool table: each tool's handler by its name, added by the tool groups
// that own them (see tool_group.h). A call checks its arguments against the
// tool's catalogue entry (tool_catalog_entry.h), then runs the handler; the
// catalogue and the table are held to each other by mismatch().

#include "automation/call_body.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TRVToolGroup;

class TRVToolTable {
public:
    using Handler = std::function<QCoro::Task<QJsonValue>(QJsonObject arguments)>;
    // A handler whose answer needs no waiting.
    using ImmediateHandler = std::function<QJsonValue(const QJsonObject &arguments)>;
    // A handler that may take "contentBase64" straight from the request's
    // body; none when the call's arguments hold it.
    using RawTextHandler =
        std::function<QCoro::Task<QJsonValue>(QJsonObject arguments, std::optional<QByteArrayView> contentBase64)>;
    // A handler that writes its whole answer body, {"ok":true,"result":…}.
    using WrittenHandler = std::function<QCoro::Task<QByteArray>(QJsonObject arguments)>;

    TRVToolTable();
    ~TRVToolTable();
    TRVToolTable(const TRVToolTable &) = delete;
    TRVToolTable &operator=(const TRVToolTable &) = delete;

    // Keeps the group, which adds its tools.
    void addGroup(std::unique_ptr<TRVToolGroup> group);

    // The tool's handler. A second one for the same name is not taken: the
    // name is kept among mismatch().handledTwice.
    void add(const QString &name, Handler handler);
    template <typename Group>
    void add(const QString &name, Group *group, QCoro::Task<QJsonValue> (Group::*handler)(QJsonObject)) {
        add(name, [group, handler](QJsonObject arguments) { return (group->*handler)(std::move(arguments)); });
    }
    void addImmediate(const QString &name, ImmediateHandler handler);
    void addRawText(const QString &name, RawTextHandler handler);
    // A tool whose answer can be its value (for calls in this process) or a
    // body it writes itself (for a request).
    void addWritten(const QString &name, Handler value, WrittenHandler body);

    // The tool's value. Nothing runs on an argument of the wrong type; a name
    // without a handler fails with unknown_tool.
    QCoro::Task<QJsonValue> call(QString name, QJsonObject arguments) const;

    // What a request's call answers: the tool's value, or the whole body of a
    // tool that writes its own.
    struct Answer {
        QJsonValue value;
        QByteArray body;
    };
    // `raw` holds the arguments the call left in its body (see
    // TRVToolCatalog::takesRawArgument): at most the tool's one "contentBase64".
    QCoro::Task<Answer> answer(QString name, QJsonObject arguments, QList<TRVRawArgument> raw = {}) const;

    // Where the table and the catalogue disagree, by tool name, sorted; all
    // empty when every catalogued tool has exactly one handler, every handler
    // a catalogue entry, and a handler takes "contentBase64" raw exactly where
    // its entry says so.
    struct Mismatch {
        QStringList withoutHandler;
        QStringList withoutEntry;
        QStringList handledTwice;
        QStringList rawTextDiffers;
        bool operator==(const Mismatch &) const = default;
    };
    Mismatch mismatch() const;

private:
    struct Row {
        Handler value;
        RawTextHandler rawText;
        WrittenHandler written;
    };
    void addRow(const QString &name, Row row);

    QHash<QString, Row> m_rows;
    QStringList m_handledTwice;
    std::vector<std::unique_ptr<TRVToolGroup>> m_groups;
};
