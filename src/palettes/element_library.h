#pragma once

#include <QList>
#include <QString>

// An element of the element library.
struct TRVElement {
    QString id;
    QString name;
    QString symbol;
    QString snippet;
    QString tag;
    bool isVoid = false;
};

struct TRVElementGroup {
    QString id;
    QString title;
    QList<TRVElement> elements;
};

struct TRVElementCategory {
    enum class Kind { html, form, css, jqueryMobile, php, markdown };
    Kind kind = Kind::html;
    QList<TRVElementGroup> groups;

    // The six categories in their order. Their groups are not filled yet.
    static const QList<TRVElementCategory> &all();
    // The first element with the identifier, walking categories, groups and
    // elements in order; none when the library has no such element.
    static const TRVElement *find(const QList<TRVElementCategory> &library, const QString &id);
};
