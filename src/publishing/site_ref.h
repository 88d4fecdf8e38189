#pragma once

#include <QString>

// A site for lists and window titles: its key, display name and location.
struct TRVSiteRef {
    QString key;
    QString name;
    QString location;
    const QString &id() const { return key; }
    bool operator==(const TRVSiteRef &) const = default;
};
