/*
 * Turns the items into one blocking ShowItems call on the session bus, and opens a folder through
 * QDesktopServices when the bus is down or the call brings no normal reply.
 */
#include "platform/file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

namespace TRVFileManager {

bool showItems(const QList<QUrl> &items) {
    if (items.isEmpty()) return false;
    QStringList uris;
    for (const QUrl &item : items) uris << item.toString(QUrl::FullyEncoded);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << uris << QString();
        // Blocks the caller for up to 5000 ms; an error reply or a timeout falls through to the
        // folder below.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
    }
    const QUrl &first = items.first();
    const QString path = first.toLocalFile();
    const bool isFolder = !path.isEmpty() && QFileInfo(path).isDir();
    // A first item that is itself a folder is opened directly, while /a/b.txt opens /a.
    return openFolder(isFolder ? first : QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

bool openFolder(const QUrl &folder) { return QDesktopServices::openUrl(folder); }

} // namespace TRVFileManager
