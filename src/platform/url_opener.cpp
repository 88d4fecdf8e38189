/*
 * Hands the address to the desktop's own handler and ignores the returned flag.
 */
#include "platform/url_opener.h"

#include <QDesktopServices>

void DesktopUrlOpener::open(const QUrl &url) { QDesktopServices::openUrl(url); }
