#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Every regular file under a folder, walked by the bytes of its names (so
// names that aren't UTF-8 are there too), links not followed: each file's
// raw path and its bytes.
QMap<QByteArray, QByteArray> rawFilesUnder(const QString &folder);
