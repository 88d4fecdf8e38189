#pragma once

// The tool catalogue: every tool's entry (name, description, arguments) in
// listing order. The handlers are the tool groups', in the tool table.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

class TRVCommandError;

namespace TRVToolCatalog {

enum class Need { optional, required };
enum class Window { none, taken };
// Whether a large "contentBase64" may stay in the request's body, decoded
// from there by the handler, instead of being parsed into the arguments.
enum class Base64 { parsed, raw };
// The longest text an argument takes, in UTF-8 bytes: a name, an identifier
// or a path; a search query or its replacement; a file's or a message's body.
enum class Bound { name, query, body };

qsizetype maxBytes(Bound bound);

struct Argument {
    QString name;
    QJsonObject schema;
    Need need = Need::optional;
    Bound bound = Bound::name;
};

// A catalogued tool's part of the listing: the core tools, then the groups.
enum class Group { core, editor, find, snippets, assistant, view, remote, account };

struct Tool {
    QString name;
    QString description;
    QList<Argument> arguments;
    Window window = Window::none;
    Base64 base64 = Base64::parsed;
    Group group = Group::core;
};

// Every tool in listing order.
const QList<Tool> &tools();
// The row of that name, or null.
const Tool *tool(QStringView name);
// The names of one group's rows, in order.
QStringList names(Group group);
// Whether the tool reads that argument straight from the request's body
// (called on the server's thread).
bool takesRawArgument(QStringView tool, QStringView member);

// The shared description of the optional "window" argument.
QString windowDescription();

QJsonObject stringArgument(const QString &description);
QJsonObject integerArgument(const QString &description);
QJsonObject booleanArgument(const QString &description);
// The schema of a string argument with a fixed list of values.
QJsonObject stringEnumSchema(const QString &description, const QStringList &values);
// The values of the snippet tools' "category", in order.
const QStringList &snippetCategoryNames();

// {"name", "description", "inputSchema"}: the arguments in order, then
// "window" when taken; "required" lists the required names in argument
// order and is left out when there are none.
QJsonObject entry(const Tool &tool);
// The entries of the rows of one group, in order.
QJsonArray entries(Group group);
// Every entry, in listing order: what GET /mcp/tools lists.
QJsonArray listing();

// Fails with invalid_arguments when an argument the tool lists has a value of
// another type than its schema's, or a text longer than its bound. An absent
// or null value passes: the handler decides whether it may be left out.
void checkArguments(const Tool &tool, const QJsonObject &arguments);

TRVCommandError unknownTool(const QString &name);

} // namespace TRVToolCatalog
