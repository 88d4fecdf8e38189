#pragma once

#include <QObject>

// A window's AI assistant.
class AIService : public QObject {
    Q_OBJECT
public:
    explicit AIService(QObject *parent = nullptr);
};
