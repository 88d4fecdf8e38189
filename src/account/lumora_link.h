#pragma once

#include <QUrl>

// The application's own links ("lu-corvallo" and "corvallo-newsletter"):
// true when the URL has one of those schemes, false for any other (nothing is
// done then). Main thread.
bool handleLumoraLink(const QUrl &url);
