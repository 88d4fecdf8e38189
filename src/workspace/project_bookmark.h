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
};
