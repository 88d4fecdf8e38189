// Gives a palette page window.webkit.messageHandlers.<name>.postMessage over
// the application's channel; messages wait until the channel is up.
(function () {
    "use strict";
    if (window.webkit && window.webkit.messageHandlers) return;
    var handler = null, queue = [];
    function send(name, body) {
        try { handler.post(name, body); } catch (e) { /* a lost message changes nothing */ }
    }
    if (typeof QWebChannel === "function" && window.qt && qt.webChannelTransport) {
        new QWebChannel(qt.webChannelTransport, function (channel) {
            handler = channel.objects.trvPalette;
            var waiting = queue;
            queue = [];
            waiting.forEach(function (m) { send(m[0], m[1]); });
        });
    }
    function messageHandler(name) {
        return Object.freeze({
            postMessage: function (body) {
                if (handler) send(name, body);
                else queue.push([name, body]);
            }
        });
    }
    window.webkit = Object.freeze({
        messageHandlers: Object.freeze({ trvInspectorSelect: messageHandler("trvInspectorSelect") })
    });
})();
