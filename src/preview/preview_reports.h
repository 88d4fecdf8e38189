#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// An element the user picked in the preview with inspect on.
struct TRVInspectHit {
    QString tag;          // lower case
    QList<qint64> path;   // indices among element children, from the document
    std::optional<qint64> selStart; // a text selection inside the element, in UTF-16 units
    std::optional<qint64> selEnd;
    std::optional<QJsonObject> panel; // the inspector palette's details

    friend bool operator==(const TRVInspectHit &, const TRVInspectHit &) = default;
};

// Text the user retyped in the preview, or an element refused for editing.
struct TRVEditCommit {
    QString tag;
    QList<qint64> path;
    QString text;           // the element's new text content; empty when refused
    bool refused = false;   // the element holds other elements
    std::optional<QString> before; // its text content when the edit began

    friend bool operator==(const TRVEditCommit &, const TRVEditCommit &) = default;
};
