#pragma once

#include "support/scripted_http_server.h"

// A scripted HTTP peer that answers "/sNNN" with status NNN and "/moved" with
// a 301 to "/s200"; a silent one reads and never answers.
class StatusServer : public ScriptedHttpServer {
public:
    explicit StatusServer(bool silent = false);
};
