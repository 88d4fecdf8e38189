#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>

class AppState;

// The rule for window operations that report failure through the window's
// error text: the text is cleared when the watch starts; check() fails with
// the text found at the end, else with the last non-empty text set while the
// watch ran (another call or the user may clear it meanwhile), else does
// nothing. A window that went away fails with "The window closed before the
// operation finished.".
class TRVErrorTextWatch {
public:
    explicit TRVErrorTextWatch(AppState &window);
    ~TRVErrorTextWatch();
    TRVErrorTextWatch(const TRVErrorTextWatch &) = delete;
    TRVErrorTextWatch &operator=(const TRVErrorTextWatch &) = delete;

    // The window, when it still exists.
    AppState *window() const { return m_window; }
    // Throws the window-closed failure when the window has gone.
    AppState &requireWindow() const;
    void check() const;

private:
    QPointer<AppState> m_window;
    QMetaObject::Connection m_connection;
    QString m_lastSet;
};
