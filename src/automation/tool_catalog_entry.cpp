/*
 * Turns the rows that tools() supplies into the JSON of the tool listing, and checks a call's
 * arguments against those same rows. An argument's schema serves both ends: entry() copies it into
 * "inputSchema", and checkArguments() reads its "type" back to choose the check. Rows are found by
 * name through an index of pointers built on the first lookup, so the list behind tools() has to
 * stay in place and unchanged from then on. Bad arguments are reported by throwing, whereas
 * unknownTool() only builds the error for its caller.
 */
#include "automation/tool_catalog_entry.h"

#include "platform/command_error.h"
#include "automation/command_listener.h"
#include "automation/whole_number_argument.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace TRVToolCatalog {

namespace {

QJsonObject typed(const QString &type, const QString &description) {
    return QJsonObject{{u"type"_s, type}, {u"description"_s, description}};
}

// The text's length in UTF-8, counted only as far as `limit` matters.
qsizetype utf8Length(QStringView text, qsizetype limit) {
    // The result is only good for comparing with the limit, since both shortcuts return UTF-16
    // units, not bytes. With a limit of 4096, 5000 units are already too many, and 1365 units fit
    // because 1365 * 3 = 4095; 1366 units could reach 4098 bytes, so they are counted.
    if (text.size() > limit) return text.size(); // never fewer bytes than UTF-16 units
    if (text.size() * 3 <= limit) return text.size();
    qsizetype bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Each half of a surrogate pair counts 2, which gives the pair its 4 bytes.
        bytes += u < 0x80 ? 1 : u < 0x800 || QChar::isSurrogate(u) ? 2 : 3;
    }
    return bytes;
}

TRVCommandError invalid(const QString &message) { return TRVCommandError(u"invalid_arguments"_s, message); }

void checkValue(const QString &key, const QString &type, Need need, Bound bound, const QJsonValue &value) {
    if (value.isUndefined() || value.isNull()) return;
    const qsizetype limit = maxBytes(bound);
    // A schema type other than the three handled here passes unchecked, so a new kind of argument
    // needs its own branch.
    if (type == u"string") {
        if (!value.isString())
            throw invalid(need == Need::required ? u"\"%1\" is required and must be a string."_s.arg(key)
                                                 : u"\"%1\" must be a string."_s.arg(key));
        if (utf8Length(value.toString(), limit) > limit)
            throw invalid(u"\"%1\" is too long: it may hold at most %2 bytes."_s.arg(key).arg(limit));
    } else if (type == u"integer") {
        wholeNumberArgument(key, value);
    } else if (type == u"boolean") {
        if (!value.isBool()) throw invalid(u"\"%1\" must be true or false."_s.arg(key));
    }
}

} // namespace

qsizetype maxBytes(Bound bound) {
    switch (bound) {
    case Bound::name: return 4096;
    case Bound::query: return 16384;
    case Bound::body: return TRVCommandListener::maxIncompleteBytes;
    }
    return 4096;
}

const Tool *tool(QStringView name) {
    // Built once, on the first call, and the language makes that safe across threads, which
    // matters because takesRawArgument() runs on the server's thread. Of two rows with the same
    // name the later one wins.
    static const QHash<QString, const Tool *> byName = [] {
        QHash<QString, const Tool *> map;
        for (const Tool &row : tools()) map.insert(row.name, &row);
        return map;
    }();
    const auto it = byName.constFind(name.toString());
    return it == byName.constEnd() ? nullptr : *it;
}

QStringList names(Group group) {
    QStringList list;
    for (const Tool &row : tools())
        if (row.group == group) list.append(row.name);
    return list;
}

bool takesRawArgument(QStringView tool, QStringView member) {
    const Tool *row = TRVToolCatalog::tool(tool);
    return member == QLatin1String("contentBase64") && row && row->base64 == Base64::raw;
}

QString windowDescription() { return u"Window to act on, from windows.list. Defaults to the main window."_s; }

QJsonObject stringArgument(const QString &description) { return typed(u"string"_s, description); }
QJsonObject integerArgument(const QString &description) { return typed(u"integer"_s, description); }
QJsonObject booleanArgument(const QString &description) { return typed(u"boolean"_s, description); }

QJsonObject entry(const Tool &tool) {
    QJsonObject properties;
    QJsonArray required;
    for (const Argument &argument : tool.arguments) {
        properties.insert(argument.name, argument.schema);
        if (argument.need == Need::required) required.append(argument.name);
    }
    // The shared argument is not in the row's list and never becomes required.
    if (tool.window == Window::taken) properties.insert(u"window"_s, stringArgument(windowDescription()));
    QJsonObject schema{{u"type"_s, u"object"_s}, {u"properties"_s, properties}};
    if (!required.isEmpty()) schema.insert(u"required"_s, required);
    return QJsonObject{{u"name"_s, tool.name}, {u"description"_s, tool.description}, {u"inputSchema"_s, schema}};
}

QJsonArray entries(Group group) {
    QJsonArray list;
    for (const Tool &row : tools())
        if (row.group == group) list.append(entry(row));
    return list;
}

QJsonArray listing() {
    QJsonArray list;
    for (const Tool &row : tools()) list.append(entry(row));
    return list;
}

void checkArguments(const Tool &tool, const QJsonObject &arguments) {
    for (const Argument &argument : tool.arguments)
        checkValue(argument.name, argument.schema.value(u"type"_s).toString(), argument.need, argument.bound,
                   arguments.value(argument.name));
    // Mirrors the "window" that entry() adds by itself: the loop above sees only the row's own
    // arguments.
    if (tool.window == Window::taken)
        checkValue(u"window"_s, u"string"_s, Need::optional, Bound::name, arguments.value(u"window"_s));
}

TRVCommandError unknownTool(const QString &name) {
    return TRVCommandError(u"unknown_tool"_s, u"There is no tool named \"%1\"."_s.arg(quotedExcerpt(name)));
}

// The list of values informs the client; checkValue() looks at type and length, not at membership.
QJsonObject stringEnumSchema(const QString &description, const QStringList &values) {
    return QJsonObject{{u"type"_s, u"string"_s},
                       {u"description"_s, description},
                       {u"enum"_s, QJsonArray::fromStringList(values)}};
}

} // namespace TRVToolCatalog
