#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The one table of file extensions and MIME types, with what each row is used
// for: the preview serves files by it, the feedback composer names pasted
// data and picks the pictures it sends as they are, and the file menu looks
// a default application up by it where the system has no MIME database.
enum class TRVMimeUse : unsigned {
    served = 1,        // the preview servers' Content-Type
    pastedData = 2,    // a pasted or dropped type's file extension
    sentPicture = 4,   // a picture the feedback composer sends unchanged
    pictureApp = 8,    // a picture type for looking up a default application
};

// The type of the lower-case extension for the use; empty when it has none.
// The extension is compared exactly: "PNG" has no type.
QString mimeTypeForExtension(QStringView extension, TRVMimeUse use);
// The usual extension of the type (in any case) for the use; none when it
// has none.
std::optional<QString> extensionForMimeType(const QString &type, TRVMimeUse use);
