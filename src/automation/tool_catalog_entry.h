#pragma once

// The tool table: every tool's catalogue entry and its handler in one row.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class TRVCommandError;
class TRVCommandServer;

namespace TRVToolCatalog {

enum class Need { optional, required };
enum class Window { none, taken };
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

using Handler = QCoro::Task<QJsonValue> (*)(TRVCommandServer &, QString name, QJsonObject arguments);
// A tool that can decode "contentBase64" straight from the request's body.
using RawTextHandler = QCoro::Task<QJsonValue> (TRVCommandServer::*)(QJsonObject, std::optional<QByteArrayView>);
// A tool that writes its whole answer body itself.
using WrittenHandler = QCoro::Task<QByteArray> (TRVCommandServer::*)(QJsonObject);

struct Tool {
    QString name;
    QString description;
    QList<Argument> arguments;
    Window window = Window::none;
    Handler handler = nullptr; // null: catalogued, not available in this version yet
    RawTextHandler rawText = nullptr;
    WrittenHandler written = nullptr;
    Group group = Group::core;
};

// Every tool in listing order.
const QList<Tool> &tools();
// The row of that name, or null.
const Tool *tool(QStringView name);

// The shared description of the optional "window" argument.
QString windowDescription();

QJsonObject stringArgument(const QString &description);
QJsonObject integerArgument(const QString &description);
QJsonObject booleanArgument(const QString &description);

// {"name", "description", "inputSchema"}: the arguments in order, then
// "window" when taken; "required" lists the required names in argument
// order and is left out when there are none.
QJsonObject entry(const Tool &tool);
// The entries of the rows of one group, in order.
QJsonArray entries(Group group);

// Fails with invalid_arguments when an argument the tool lists has a value of
// another type than its schema's, or a text longer than its bound. An absent
// or null value passes: the handler decides whether it may be left out.
void checkArguments(const Tool &tool, const QJsonObject &arguments);

TRVCommandError unknownTool(const QString &name);

} // namespace TRVToolCatalog
