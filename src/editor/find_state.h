#pragma once

#include <QObject>

// The in-editor find and replace state of a window, bound to its visible text view.
class TRVFindState : public QObject {
    Q_OBJECT
public:
    explicit TRVFindState(QObject *parent = nullptr);
};
