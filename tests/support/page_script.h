#pragma once

#include <QString>
#include <QVariant>
#include <QWebEngineScript>

class QWebEnginePage;

// Runs a script in the page and returns its value; a promise is awaited. Each
// call reads its own result slot, so a late answer to an earlier call's poll
// can't stand in for it. Fails the test when no value comes within 20 s.
// The page's own world unless another is named.
QVariant evaluateInPage(QWebEnginePage *page, const QString &script, quint32 world = QWebEngineScript::MainWorld);
