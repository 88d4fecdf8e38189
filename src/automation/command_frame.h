#pragma once

// The handlers' shared frame: argument readers, lookups by identifier and
// the result forms.

#include "transfer/connection_config.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

class AppState;
class TRVCommandError;

namespace ToolFrame {

// The failures a handler gives: a bad argument (invalid_arguments) and an
// operation that didn't happen (failed), each with its whole sentence.
TRVCommandError invalidArguments(const QString &message);
TRVCommandError toolFailure(const QString &message);

// A JSON string; fails with invalid_arguments when it is absent, not a
// string, or (unless `allowEmpty`) only white space.
QString requiredString(const QJsonObject &arguments, const QString &key, bool allowEmpty = false);
// A JSON string, else nothing (never fails).
std::optional<QString> optionalString(const QJsonObject &arguments, const QString &key);
// A whole number (wholeNumberArgument); absent or null gives nothing.
std::optional<qint64> optionalInt(const QJsonObject &arguments, const QString &key);
// JSON true or false; absent or null gives nothing.
std::optional<bool> optionalBool(const QJsonObject &arguments, const QString &key);

// Fails with not_connected unless the window's session is connected.
void requireConnected(const AppState &window);
// The saved connection, the window's linked project and its open tab named by
// the "id" argument; not_found when there is none.
ConnectionConfig connectionArgument(const QJsonObject &arguments);
ProjectBookmark projectArgument(const QJsonObject &arguments, const AppState &window);
OpenFile tabArgument(const QJsonObject &arguments, const AppState &window);

// A local tab's file path, or a server tab's path on the server.
QString tabPath(const OpenFile &tab);
// The identifier in the 8-4-4-4-12 form (either case, no braces), else none.
std::optional<QUuid> parseIdentifier(const QString &text);
// Result forms: identifiers in upper case, dates as UTC with whole seconds and "Z".
QString identifierText(const QUuid &id);
QString dateText(const QDateTime &date);

} // namespace ToolFrame
