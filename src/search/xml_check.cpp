#include "search/xml_check.h"

#include <QXmlStreamReader>

TRVValidationMessage xmlWellFormednessMessage(const QString &text) {
    QXmlStreamReader reader(text.toUtf8());
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) reader.readNext();
    TRVValidationMessage message;
    if (!reader.hasError()) {
        message.severity = TRVValidationSeverity::info;
        message.text = QStringLiteral("The document is well-formed XML.");
        return message;
    }
    message.severity = TRVValidationSeverity::error;
    message.text = reader.errorString().isEmpty() ? QStringLiteral("The document is not well-formed XML.")
                                                  : reader.errorString();
    if (reader.lineNumber() >= 1) message.line = int(reader.lineNumber());
    // The reader counts columns from 0.
    if (reader.columnNumber() + 1 >= 1) message.column = int(reader.columnNumber() + 1);
    return message;
}
