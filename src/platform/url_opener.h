#pragma once

#include <QUrl>

// Opens a page in the user's browser (or whatever the desktop opens the
// address with). Models take one so tests can record what would open.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const QUrl &url) = 0;
};

// QDesktopServices::openUrl.
class DesktopUrlOpener final : public UrlOpener {
public:
    void open(const QUrl &url) override;
};
