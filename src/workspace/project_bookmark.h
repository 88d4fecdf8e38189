#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

// A project folder the user linked.
struct ProjectBookmark {
    QUuid id;
    QString name;
    QString path;
    QByteArray data;
    QDateTime addedAt;

    bool operator==(const ProjectBookmark &) const = default;

    // The date that sorts before every other: -63114076800 s since 2001
    // (0000-12-30T00:00:00Z); the sample site's bookmark carries it.
    static QDateTime distantPast();
};
