#include "automation/tool_catalog_entry.h"

#include "automation/command_server.h"

using namespace Qt::StringLiterals;

namespace TRVToolCatalog {

namespace {

QJsonObject typed(const QString &type, const QString &description) {
    return QJsonObject{{u"type"_s, type}, {u"description"_s, description}};
}

} // namespace

QString windowDescription() { return u"Window to act on, from windows.list. Defaults to the main window."_s; }

QJsonObject stringArgument(const QString &description) { return typed(u"string"_s, description); }
QJsonObject integerArgument(const QString &description) { return typed(u"integer"_s, description); }
QJsonObject booleanArgument(const QString &description) { return typed(u"boolean"_s, description); }

QJsonObject entry(const QString &name, const QString &description, const QList<Argument> &arguments, Window window) {
    QJsonObject properties;
    QJsonArray required;
    for (const Argument &argument : arguments) {
        properties.insert(argument.name, argument.schema);
        if (argument.need == Need::required) required.append(argument.name);
    }
    if (window == Window::taken) properties.insert(u"window"_s, stringArgument(windowDescription()));
    QJsonObject schema{{u"type"_s, u"object"_s}, {u"properties"_s, properties}};
    if (!required.isEmpty()) schema.insert(u"required"_s, required);
    return QJsonObject{{u"name"_s, name}, {u"description"_s, description}, {u"inputSchema"_s, schema}};
}

} // namespace TRVToolCatalog

QJsonObject TRVCommandServer::stringEnumSchema(const QString &description, const QStringList &values) {
    return QJsonObject{{u"type"_s, u"string"_s},
                       {u"description"_s, description},
                       {u"enum"_s, QJsonArray::fromStringList(values)}};
}
