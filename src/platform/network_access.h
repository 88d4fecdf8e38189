#pragma once

class QNetworkAccessManager;

// The process's one HTTP client, made on the main thread on first use and
// kept until the application object goes.
QNetworkAccessManager &sharedNetworkAccess();
