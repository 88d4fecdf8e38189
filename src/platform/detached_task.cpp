/*
 * Runs coroutines whose results nobody waits for and routes their failures. Both start functions
 * end in runGuarded(), which awaits the body and turns an escaping exception into text for the
 * caller's handler, the shared sink or the debug output, in that order of preference.
 */
#include "platform/detached_task.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include <exception>

namespace {

std::function<void(const QString &)> &failureSink() {
    static std::function<void(const QString &)> sink;
    return sink;
}

// Taking the arguments by value keeps them in the coroutine frame, so a lambda body's captures
// stay alive while the task it returned is suspended.
QCoro::Task<> runGuarded(std::function<QCoro::Task<>()> body, std::function<void(const QString &)> onError) {
    QString failure;
    try {
        co_await body();
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("An unexpected error occurred.");
    }
    if (onError)
        onError(failure);
    else if (failureSink())
        failureSink()(failure);
    else
        qWarning().noquote() << "A detached task failed:" << failure;
}

} // namespace

void startDetached(std::function<QCoro::Task<>()> body, std::function<void(const QString &)> onError) {
    // The task runs on after its handle is dropped here.
    [[maybe_unused]] auto task = runGuarded(std::move(body), std::move(onError));
}

void startDetachedLater(std::function<QCoro::Task<>()> body, std::function<void(const QString &)> onError) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [body = std::move(body), onError = std::move(onError)]() mutable {
            startDetached(std::move(body), std::move(onError));
        },
        Qt::QueuedConnection);
}

void setDetachedFailureSink(std::function<void(const QString &)> sink) { failureSink() = std::move(sink); }
