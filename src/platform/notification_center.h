#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// The process's default notification centre: anything may post a named
// notification with an optional object and optional user info; every window
// observes `posted` and reacts to the names it knows. Main thread only.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter &shared();

    void post(const QString &name, const QVariant &object = {}, const QVariantMap &userInfo = {});

signals:
    void posted(const QString &name, const QVariant &object, const QVariantMap &userInfo);

private:
    using QObject::QObject;
};
