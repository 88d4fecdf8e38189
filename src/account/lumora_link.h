#pragma once

#include <QString>
#include <QUrl>

// The application's own links: "lu-corvallo" (come forward, the Account pane,
// look for an update) and "corvallo-newsletter" (the web sign-in's return).
// Links come from any program on the desktop, so only the scheme, host and
// path are read, never the query (the sign-in return's query belongs to the
// web sign-in alone).

enum class LumoraLinkAction {
    none,          // not one of our links: nothing is done
    bringForward,  // activate the application
    account,       // the Account pane of the settings
    update,        // the user's check for updates
    signInReturn,  // "corvallo-newsletter://done": offered to a pending web sign-in
};

struct LumoraLink {
    bool handled = false;
    LumoraLinkAction action = LumoraLinkAction::none;
    // The word the "Opened from a Lumora link (<word>)" line names; empty for
    // the sign-in return's scheme, which logs no such line.
    QString loggedWord;

    bool operator==(const LumoraLink &) const = default;
};

// The longest link text that is read at all.
inline constexpr qsizetype kLumoraLinkMaxLength = 8 * 1024;

// Pure: what the link asks for. Text that is not a valid URL in strict mode,
// or longer than kLumoraLinkMaxLength, is not handled.
LumoraLink classifyLumoraLink(const QString &text);
LumoraLink classifyLumoraLink(const QUrl &url);
