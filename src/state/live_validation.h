#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class TRVValidationState;
class WindowStatus;

// Validating the document the window's live view holds now, as the page has
// it rather than as the tab's text says. Made and owned by the window's
// model; main thread.
class LiveValidation : public QObject {
    Q_OBJECT
public:
    // The document as the live view's page holds it now, as the window holds
    // that provider now (none: no live view).
    using LiveDocument = std::function<std::function<QCoro::Task<std::optional<QString>>()>()>;

    LiveValidation(WindowStatus &status, TRVValidationState &validation, LiveDocument liveDocument,
                   QObject *parent = nullptr);

    // Sends the document the live preview holds now to the W3C checker and
    // waits for the outcome; false, with the reason as the window's error
    // text and the validation state untouched, when there is no live view or
    // it has no document yet.
    QCoro::Task<bool> validateLiveDocument();

private:
    WindowStatus &m_status;
    TRVValidationState &m_validation;
    LiveDocument m_liveDocument;
};
