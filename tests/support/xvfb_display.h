#pragma once

#include <QProcess>
#include <QString>

// A private Xvfb server for tests that need a real X display: it takes the
// first free display number from `first` on (in steps of `step`) and ends
// with the object. With a window manager, openbox runs on it too, so windows
// are placed, decorated and kept inside the work area as on a desktop.
class XvfbDisplay {
public:
    enum class WindowManager { none, openbox };
    XvfbDisplay(int first, int step, const QString &screen, WindowManager manager = WindowManager::none);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // ":<n>", or empty when no server could start.
    const QString &name() const { return m_name; }
    // Why the display or its window manager could not start; empty when both run.
    const QString &failure() const { return m_failure; }

private:
    void startWindowManager();

    QProcess m_server;
    QProcess m_manager;
    QString m_failure;
    QString m_name;
};
