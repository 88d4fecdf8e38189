// The handlers' shared frame: argument readers, window and identifier
// lookups, the result forms and the error-text rule.

#include "platform/command_error.h"
#include "automation/command_server.h"
#include "automation/error_text_watch.h"
#include "automation/whole_number_argument.h"
#include "platform/json_coding.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QRegularExpression>

namespace {

TRVCommandError invalidArgument(const QString &message) {
    return TRVCommandError(QStringLiteral("invalid_arguments"), message);
}

const QRegularExpression &identifierPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return pattern;
}

// The `id` argument as an identifier; a malformed one is none (reported as not found).
std::pair<QString, std::optional<QUuid>> idArgument(const QJsonObject &arguments) {
    const QString id = TRVCommandServer::requiredString(arguments, QStringLiteral("id"));
    return {id, TRVCommandServer::parseIdentifier(id)};
}

} // namespace

std::optional<QString> TRVCommandServer::optionalString(const QJsonObject &arguments, const QString &key) {
    const QJsonValue value = arguments.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<qint64> TRVCommandServer::optionalInt(const QJsonObject &arguments, const QString &key) {
    return wholeNumberArgument(key, arguments.value(key));
}

std::optional<bool> TRVCommandServer::optionalBool(const QJsonObject &arguments, const QString &key) {
    const QJsonValue value = arguments.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (value.isBool()) return value.toBool();
    throw invalidArgument(QStringLiteral("\"%1\" must be true or false.").arg(key));
}

AppState *TRVCommandServer::projectWindow(const QJsonObject &arguments) const {
    AppState *window = resolveWindow(arguments);
    if (!window->localFolder()) throw TRVFileOpError::noProject();
    return window;
}

void TRVCommandServer::requireConnected(const AppState &window) {
    if (!window.session().isConnected())
        throw TRVCommandError(QStringLiteral("not_connected"),
                              QStringLiteral("No active connection. Connect to a server before continuing."));
}

std::optional<QUuid> TRVCommandServer::parseIdentifier(const QString &text) {
    if (!identifierPattern().match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}

QString TRVCommandServer::identifierText(const QUuid &id) { return json::uuidText(id); }

QString TRVCommandServer::dateText(const QDateTime &date) {
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    // Whole seconds, as ISODate writes them; formatted here since a listing
    // writes thousands of them.
    if (day.year() < 0 || day.year() > 9999) return utc.toString(Qt::ISODate);
    char16_t text[] = u"0000-00-00T00:00:00Z";
    const auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, day.year(), 4);
    put(5, day.month(), 2);
    put(8, day.day(), 2);
    put(11, time.hour(), 2);
    put(14, time.minute(), 2);
    put(17, time.second(), 2);
    return QString::fromUtf16(text, 20);
}

ProjectBookmark TRVCommandServer::projectArgument(const QJsonObject &arguments, const AppState &window) {
    const auto [id, uuid] = idArgument(arguments);
    if (uuid) {
        for (const ProjectBookmark &bookmark : window.projects().projects())
            if (bookmark.id == *uuid) return bookmark;
    }
    throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("There is no linked project with id %1.").arg(id));
}

OpenFile TRVCommandServer::tabArgument(const QJsonObject &arguments, const AppState &window) {
    const auto [id, uuid] = idArgument(arguments);
    if (uuid) {
        for (const OpenFile &tab : window.tabs().openFiles())
            if (tab.id == *uuid) return tab;
    }
    throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("There is no open tab with id %1.").arg(id));
}

TRVErrorTextWatch::TRVErrorTextWatch(AppState &window) : m_window(&window) {
    WindowStatus &status = window.status();
    status.beginReportingErrors();
    status.setErrorMessage(std::nullopt);
    m_connection = QObject::connect(&status, &WindowStatus::errorMessageChanged, &status, [this, &status] {
        const auto &text = status.errorMessage();
        if (text && !text->isEmpty()) m_lastSet = *text;
    });
}

TRVErrorTextWatch::~TRVErrorTextWatch() {
    QObject::disconnect(m_connection);
    if (!m_window) return;
    WindowStatus &status = m_window->status();
    status.endReportingErrors();
    // The call's answer carried the text: the window shows no alert for it.
    if (!m_lastSet.isEmpty() && status.errorMessage() == m_lastSet) {
        status.setErrorMessage(std::nullopt);
        status.setErrorRecoveryPair(std::nullopt);
    }
}

AppState &TRVErrorTextWatch::requireWindow() const {
    if (!m_window)
        throw TRVCommandError(QStringLiteral("failed"), QStringLiteral("The window closed before the operation finished."));
    return *m_window;
}

void TRVErrorTextWatch::check() const {
    const auto &now = requireWindow().status().errorMessage();
    if (now && !now->isEmpty()) throw TRVCommandError(QStringLiteral("failed"), *now);
    if (!m_lastSet.isEmpty()) throw TRVCommandError(QStringLiteral("failed"), m_lastSet);
}
