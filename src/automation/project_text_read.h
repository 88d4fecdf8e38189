#pragma once

#include "workspace/open_file.h"

#include <QString>

class AppState;

// A project file read as text for a tool.
struct ProjectTextFile {
    QString location;  // the resolved local path
    DecodedText decoded;
    qint64 utf8Bytes = 0; // the size of the text as UTF-8
};

// Reads the regular file at `path` in the window's project (resolveProjectPath)
// and decodes it. Throws TRVFileOpError: notFound (the path as passed) when it
// isn't a regular file or can't be read, notText for binary bytes, tooLarge
// above the text limit.
ProjectTextFile readProjectTextFile(const AppState &window, const QString &path);
