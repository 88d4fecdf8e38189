#include "account/lumora_link.h"

bool handleLumoraLink(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    // The sign-in and newsletter steps come with the account; until then a
    // link of ours is recognised and nothing more.
    return scheme == QLatin1String("lu-corvallo") || scheme == QLatin1String("corvallo-newsletter");
}
