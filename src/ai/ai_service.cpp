#include "ai/ai_service.h"

AIService::AIService(QObject *parent) : QObject(parent) {}
