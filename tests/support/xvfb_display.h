#pragma once

#include <QProcess>
#include <QString>

// A private Xvfb server for tests that need a real X display: it takes the
// first free display number from `first` on (in steps of `step`) and ends
// with the object.
class XvfbDisplay {
public:
    XvfbDisplay(int first, int step, const QString &screen);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    // ":<n>", or empty when no server could start.
    const QString &name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};
