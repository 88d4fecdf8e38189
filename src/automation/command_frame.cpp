// The handlers' shared frame: argument readers, window and identifier
// lookups, the result forms and the error-text rule.

#include "automation/command_frame.h"

#include "platform/command_error.h"
#include "automation/error_text_watch.h"
#include "automation/whole_number_argument.h"
#include "platform/json_coding.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QRegularExpression>

namespace {

const QRegularExpression &identifierPattern() {
    // Static, so the expression is built on the first call and shared by the later ones.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return pattern;
}

// The `id` argument as an identifier; a malformed one is none (reported as not found).
std::pair<QString, std::optional<QUuid>> idArgument(const QJsonObject &arguments) {
    // An absent or blank id throws invalid_arguments here; only a malformed one reaches the
    // caller, whose not_found message quotes the returned text.
    const QString id = ToolFrame::requiredString(arguments, QStringLiteral("id"));
    return {id, ToolFrame::parseIdentifier(id)};
}

// Empty text passes too, since the loop meets no character to refuse; requiredString relies on
// that to turn "" away.
bool isWhiteSpaceOrNewline(const QString &text) {
    for (QChar c : text)
        if (!c.isSpace()) return false;
    return true;
}

} // namespace

// Returns the error without throwing it: the caller writes the throw, as optionalBool does.
TRVCommandError ToolFrame::invalidArguments(const QString &message) {
    return TRVCommandError(QStringLiteral("invalid_arguments"), message);
}

TRVCommandError ToolFrame::toolFailure(const QString &message) { return TRVCommandError(QStringLiteral("failed"), message); }

QString ToolFrame::requiredString(const QJsonObject &arguments, const QString &key, bool allowEmpty) {
    // An absent key gives an undefined value, so the one isString() test covers absent, null and
    // wrongly typed arguments.
    const QJsonValue value = arguments.value(key);
    if (!value.isString())
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("\"%1\" is required and must be a string.").arg(key));
    const QString text = value.toString();
    // White space is only tested for, not trimmed: " a " comes back with both its spaces.
    if (!allowEmpty && isWhiteSpaceOrNewline(text))
        throw TRVCommandError(QStringLiteral("invalid_arguments"), QStringLiteral("\"%1\" can't be empty.").arg(key));
    return text;
}

std::optional<QString> ToolFrame::optionalString(const QJsonObject &arguments, const QString &key) {
    const QJsonValue value = arguments.value(key);
    // A wrong type counts as absent here, whereas optionalBool throws for one.
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<qint64> ToolFrame::optionalInt(const QJsonObject &arguments, const QString &key) {
    return wholeNumberArgument(key, arguments.value(key));
}

std::optional<bool> ToolFrame::optionalBool(const QJsonObject &arguments, const QString &key) {
    const QJsonValue value = arguments.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    // Nothing is coerced: the number 1 and the string "true" both go on to the throw.
    if (value.isBool()) return value.toBool();
    throw invalidArguments(QStringLiteral("\"%1\" must be true or false.").arg(key));
}

void ToolFrame::requireConnected(const AppState &window) {
    if (!window.session().isConnected())
        throw TRVCommandError(QStringLiteral("not_connected"),
                              QStringLiteral("No active connection. Connect to a server before continuing."));
}

QString ToolFrame::tabPath(const OpenFile &tab) {
    return tab.source.isLocal() ? tab.source.url().toLocalFile() : tab.source.path();
}

std::optional<QUuid> ToolFrame::parseIdentifier(const QString &text) {
    // QUuid::fromString also accepts braces, so the pattern has to refuse such text first.
    if (!identifierPattern().match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}

QString ToolFrame::identifierText(const QUuid &id) { return json::uuidText(id); }

QString ToolFrame::dateText(const QDateTime &date) {
    // Converting comes before splitting because it can change the day: 00:30 on 1 January at UTC+2
    // is written as 22:30 on 31 December.
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    // Whole seconds, as ISODate writes them; formatted here since a listing
    // writes thousands of them.
    if (day.year() < 0 || day.year() > 9999) return utc.toString(Qt::ISODate);
    // The separators and the Z are already in place; the put calls overwrite only the zeros.
    char16_t text[] = u"0000-00-00T00:00:00Z";
    const auto put = [&text](int at, int value, int digits) {
        // Fills from the last digit backwards, so short values keep leading zeros: put(5, 3, 2)
        // writes '3' at 6, then '0' at 5. Digits beyond the width would be lost, hence the year
        // check above.
        for (int i = digits - 1; i >= 0; --i, value /= 10) text[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, day.year(), 4);
    put(5, day.month(), 2);
    put(8, day.day(), 2);
    put(11, time.hour(), 2);
    put(14, time.minute(), 2);
    put(17, time.second(), 2);
    // 20 is the text's length without its terminating null.
    return QString::fromUtf16(text, 20);
}

ConnectionConfig ToolFrame::connectionArgument(const QJsonObject &arguments) {
    const QString id = requiredString(arguments, QStringLiteral("id"));
    // A malformed id skips the search and ends in the same not_found as an unknown one.
    if (const std::optional<QUuid> uuid = parseIdentifier(id)) {
        for (const ConnectionConfig &config : ConnectionStore::shared().connections())
            if (config.id == *uuid) return config;
    }
    throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("There is no saved connection with id %1.").arg(id));
}

ProjectBookmark ToolFrame::projectArgument(const QJsonObject &arguments, const AppState &window) {
    const auto [id, uuid] = idArgument(arguments);
    if (uuid) {
        for (const ProjectBookmark &bookmark : window.projects().projects())
            if (bookmark.id == *uuid) return bookmark;
    }
    throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("There is no linked project with id %1.").arg(id));
}

// The tab is returned by value, as it stands at the time of the call.
OpenFile ToolFrame::tabArgument(const QJsonObject &arguments, const AppState &window) {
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
    // Clears what an earlier operation left, so that check() can't take it for this call's
    // failure.
    status.setErrorMessage(std::nullopt);
    // Keeps the latest non-empty text. A later clearing leaves m_lastSet alone, so an error that
    // was set and then wiped still counts.
    m_connection = QObject::connect(&status, &WindowStatus::errorMessageChanged, &status, [this, &status] {
        const auto &text = status.errorMessage();
        if (text && !text->isEmpty()) m_lastSet = *text;
    });
}

TRVErrorTextWatch::~TRVErrorTextWatch() {
    // The connected lambda uses this object, so it must be cut off before the object goes, even
    // when the window outlives it.
    QObject::disconnect(m_connection);
    // With the window gone there is no status left to restore.
    if (!m_window) return;
    WindowStatus &status = m_window->status();
    status.endReportingErrors();
    // The call's answer carried the text: the window shows no alert for it.
    if (!m_lastSet.isEmpty() && status.errorMessage() == m_lastSet) {
        status.setErrorMessage(std::nullopt);
        status.setErrorRecoveryPair(std::nullopt);
    }
}

// The window can close while an operation runs, so the pointer is tested at each use rather than
// once at the start.
AppState &TRVErrorTextWatch::requireWindow() const {
    if (!m_window)
        throw TRVCommandError(QStringLiteral("failed"), QStringLiteral("The window closed before the operation finished."));
    return *m_window;
}

// A closed window is reported first, then the text now set, then the last one recorded. If "Disk
// full" was set and cleared again, the current text is empty and "Disk full" is thrown from
// m_lastSet.
void TRVErrorTextWatch::check() const {
    const auto &now = requireWindow().status().errorMessage();
    if (now && !now->isEmpty()) throw TRVCommandError(QStringLiteral("failed"), *now);
    if (!m_lastSet.isEmpty()) throw TRVCommandError(QStringLiteral("failed"), m_lastSet);
}
