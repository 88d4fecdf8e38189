#pragma once

#include <QString>
#include <QUrl>

// What a local preview serves: the site root folder and the document's path
// relative to it.
struct TRVLocalPreviewContext {
    QUrl root;
    QString documentPath;
    bool operator==(const TRVLocalPreviewContext &) const = default;
};
