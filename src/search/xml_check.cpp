#include "search/xml_check.h"

#include <QThreadPool>
#include <QXmlStreamReader>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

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

QCoro::Task<TRVValidationMessage> xmlWellFormednessMessageAwaited(QString text) {
    if (text.size() <= kXMLCheckInlineLimit) co_return xmlWellFormednessMessage(text);
    // (Awaited as a named future: GCC 12 destroys a lambda temporary twice
    // inside a co_await expression.)
    QFuture<TRVValidationMessage> checking =
        QtConcurrent::run(QThreadPool::globalInstance(), [text = std::move(text)] { return xmlWellFormednessMessage(text); });
    co_return co_await checking;
}
