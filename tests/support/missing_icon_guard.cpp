/*
 * Turns a logged missing-icon warning into a test failure, unless a scope is there to collect it.
 * The installed handler sorts the messages; the scopes form a stack linked through m_outer, and
 * one mutex guards its top and the collecting.
 */
#include "support/missing_icon_guard.h"

#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <cstring>

// Declared outside the unnamed namespace because the class befriends the global function.
void recordMissingIcon(const QString &text);

namespace {

QtMessageHandler previousHandler = nullptr;
QMutex scopeMutex;
ExpectMissingIcon *innermostScope = nullptr;

bool isMissingIconWarning(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    return type == QtWarningMsg && context.category && std::strcmp(context.category, "trv.icons") == 0 &&
           text.startsWith(QLatin1String("No icon for the symbol"));
}

void guardHandler(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (isMissingIconWarning(type, context, text)) {
        recordMissingIcon(text);
        return;
    }
    if (previousHandler) previousHandler(type, context, text);
}

} // namespace

void recordMissingIcon(const QString &text) {
    {
        const QMutexLocker lock(&scopeMutex);
        if (innermostScope) {
            innermostScope->m_warnings.append(text);
            return;
        }
    }
    // Reported after the lock is released: the mutex isn't recursive, so a warning logged while
    // reporting would otherwise deadlock.
    ADD_FAILURE() << "An unmapped symbol was drawn: " << text.toStdString();
}

void installMissingIconGuard() {
    const QtMessageHandler previous = qInstallMessageHandler(guardHandler);
    // On a repeated install the previous handler is guardHandler itself; storing it would make the
    // handler call itself without end.
    if (previous != guardHandler) previousHandler = previous;
}

ExpectMissingIcon::ExpectMissingIcon() {
    const QMutexLocker lock(&scopeMutex);
    m_outer = innermostScope;
    innermostScope = this;
}

ExpectMissingIcon::~ExpectMissingIcon() {
    const QMutexLocker lock(&scopeMutex);
    // Right only when scopes end in the reverse order of their making, as local variables do.
    innermostScope = m_outer;
}
