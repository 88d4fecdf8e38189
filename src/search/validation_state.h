#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// One message of a validation run.
struct TRVValidationMessage {
    QString severity;
    QString text;
    std::optional<int> line;
    std::optional<int> column;
    bool operator==(const TRVValidationMessage &) const = default;
};

// A window's validation result, shown in a sheet. Made not presented, with an
// empty title, not running, no messages and no failure text.
class TRVValidationState : public QObject {
    Q_OBJECT
public:
    explicit TRVValidationState(QObject *parent = nullptr);

    bool isPresented = false;
    QString title;
    bool isRunning = false;
    QList<TRVValidationMessage> messages;
    std::optional<QString> failureMessage;
};
