/*
 * Runs xdotool in a fresh process per try and returns its output lines once its error output shows
 * no X error. At least one try is made, and all tries share one deadline.
 */
#include "support/x_search.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>

QStringList xdotoolSearch(const QProcessEnvironment &environment, const QStringList &arguments, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    do {
        QProcess search;
        search.setProcessEnvironment(environment);
        search.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("search")} + arguments);
        // At least 1 ms, since a negative timeout would wait without end.
        if (!search.waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            search.kill();
            search.waitForFinished();
            break;
        }
        // Finding nothing exits with 1 too, without an error.
        if (!QString::fromUtf8(search.readAllStandardError()).contains(QLatin1String("X Error")))
            return QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    } while (!deadline.hasExpired());
    return {};
}
