#pragma once

#include <QString>

// A byte count for people, in the file style of a file manager: decimal units
// ("512 bytes", "1 KB", "2.3 MB", "4.1 GB").
QString formatByteCount(qint64 bytes);
