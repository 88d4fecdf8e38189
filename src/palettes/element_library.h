#pragma once

#include <QList>
#include <QString>

#include <optional>

// An element of the element library.
struct TRVElement {
    QString id;
    QString name;
    QString symbol;
    QString snippet;
    QString tag;
    bool isVoid = false;

    friend bool operator==(const TRVElement &, const TRVElement &) = default;
};

struct TRVElementGroup {
    QString id;
    QString title;
    QList<TRVElement> elements;
};

// One of the six categories of the built-in, read-only element library, with
// its groups. The library is read from its data file on first use; each
// category's groups are built once per process (safe from any thread).
struct TRVElementCategory {
    enum class Kind { html, form, css, jqueryMobile, php, markdown };
    Kind kind = Kind::html;
    QList<TRVElementGroup> groups;

    // The six categories in their order, with their groups.
    static const QList<TRVElementCategory> &all();
    // The first element with the identifier, walking categories, groups and
    // elements in order; none when the library has no such element.
    static const TRVElement *find(const QList<TRVElementCategory> &library, const QString &id);

    // "HTML", "Form", "CSS", "jQuery Mobile", "PHP", "Markdown": the name shown and the identity.
    static QString rawValue(Kind kind);
    QString rawValue() const { return rawValue(kind); }
    QString id() const { return rawValue(kind); }
    // The category whose raw value is exactly the text (whole, case-sensitive).
    static std::optional<Kind> fromRawValue(const QString &text);
    // The library's groups of a category.
    static const QList<TRVElementGroup> &groupsOf(Kind kind);
    // The elements of all its groups.
    qsizetype elementCount() const;

    // Reads a library document: {"categories": [{"category", "groups": [{"id",
    // "title", "elements": [{"id", "name", "symbol", "snippet"}]}]}]}, the six
    // categories in their order. Tags and void flags follow from the ids. None,
    // with the reason in `error`, when the document is not such a library.
    static std::optional<QList<QList<TRVElementGroup>>> parseLibrary(const QByteArray &json, QString *error = nullptr);
    // The element's tag and void flag as the library's rule makes them.
    static QString tagFor(Kind kind, const QString &elementId);
    static bool isVoidFor(Kind kind, const QString &elementId);

    friend bool operator==(const TRVElementCategory &a, const TRVElementCategory &b) { return a.kind == b.kind; }
};
