/*
 * Unless silent, the number after "/s" becomes the status, so "/s404" answers 404; 204 goes
 * without a body.
 */
#include "support/status_server.h"

StatusServer::StatusServer(bool silent) {
    setFallback([silent](const ScriptedHttpRequest &request) {
        if (silent) return ScriptedHttpAnswer::silence();
        if (request.path == "/moved") return ScriptedHttpAnswer::redirect(301, "/s200");
        const int status = request.path.startsWith("/s") ? request.path.mid(2).toInt() : 200;
        return ScriptedHttpAnswer::text(status, status == 204 ? QByteArray() : QByteArray("answer"));
    });
}
