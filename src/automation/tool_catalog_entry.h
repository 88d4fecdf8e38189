#pragma once

// Building blocks of the tool catalogue's entries.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace TRVToolCatalog {

enum class Need { optional, required };
enum class Window { none, taken };

struct Argument {
    QString name;
    QJsonObject schema;
    Need need = Need::optional;
};

// The shared description of the optional "window" argument.
QString windowDescription();

QJsonObject stringArgument(const QString &description);
QJsonObject integerArgument(const QString &description);
QJsonObject booleanArgument(const QString &description);

// {"name", "description", "inputSchema"}: the arguments in order, then
// "window" when taken; "required" lists the required names in argument
// order and is left out when there are none.
QJsonObject entry(const QString &name, const QString &description, const QList<Argument> &arguments, Window window);

} // namespace TRVToolCatalog
