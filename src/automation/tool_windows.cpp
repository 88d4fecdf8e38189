/*
 * Turns the "window" argument of a tool call into the window to act on, or throws an error that
 * names what is lacking. withProject and connected both go through resolve first, so an unknown
 * window is reported before a missing folder or connection.
 */
#include "automation/tool_windows.h"

#include "automation/command_frame.h"
#include "automation/window_registry.h"
#include "platform/command_error.h"
#include "state/app_state.h"

AppState *TRVToolWindows::mainState() const { return m_main; }

void TRVToolWindows::setMainState(AppState *state) { m_main = state; }

AppState *TRVToolWindows::resolve(const QJsonObject &arguments) const {
    const QJsonValue value = arguments.value(QStringLiteral("window"));
    const QString key = value.isString() ? value.toString() : QString();
    if (key.isEmpty() || key == QLatin1String("main")) {
        // m_main is a QPointer, so it is null before setMainState and again once the window has
        // been destroyed.
        if (!m_main)
            throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("The app's main window isn't ready yet."));
        return m_main;
    }
    if (AppState *state = automation_windows::state(key)) return state;
    throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("There is no open window with key \"%1\".").arg(key));
}

AppState *TRVToolWindows::withProject(const QJsonObject &arguments) const {
    AppState *window = resolve(arguments);
    if (!window->localFolder()) throw TRVFileOpError::noProject();
    return window;
}

AppState *TRVToolWindows::connected(const QJsonObject &arguments) const {
    AppState *window = resolve(arguments);
    ToolFrame::requireConnected(*window);
    return window;
}
