#pragma once

#include "support/scoped_env.h"
#include "support/test_environment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>

// A stand-in `claude` in a folder of its own. It records each call's
// arguments and keeps one registration: `mcp add` makes it, `mcp get` checks
// it, `mcp remove` drops it (or fails, naming the label, when there is none).
// A file "script" beside it replaces that behaviour for one test.
class FakeClaude {
public:
    explicit FakeClaude(const QString &folder) : m_folder(folder) {
        QDir().mkpath(folder);
        QFile file(program());
        file.open(QIODevice::WriteOnly);
        file.write(R"SH(#!/bin/bash
dir="$(cd "$(dirname "$0")" && pwd)"
{ for a in "$@"; do printf '%s\037' "$a"; done; printf '\036'; } >> "$dir/calls"
if [ -f "$dir/script" ]; then . "$dir/script"; fi
case "$1 $2" in
  "mcp get") if [ -f "$dir/registered" ]; then echo "corvallo: $(cat "$dir/registered")"; exit 0; fi
             echo "No MCP server found with name: corvallo"; exit 1 ;;
  "mcp add") shift 6; printf '%s' "$1" > "$dir/registered"; echo "Added stdio MCP server corvallo"; exit 0 ;;
  "mcp remove") if [ -f "$dir/registered" ]; then rm "$dir/registered"; echo "Removed"; exit 0; fi
                echo "No user-scoped MCP server found with name: corvallo" >&2; exit 1 ;;
esac
exit 2
)SH");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString folder() const { return m_folder; }
    QString program() const { return m_folder + "/claude"; }

    // Each call's arguments, in order.
    QList<QStringList> calls() const {
        QFile file(m_folder + "/calls");
        if (!file.open(QIODevice::ReadOnly)) return {};
        QList<QStringList> result;
        QList<QByteArray> all = file.readAll().split('\036');
        all.removeLast(); // after the last call's end mark
        for (const QByteArray &call : all) {
            QStringList arguments;
            const QList<QByteArray> parts = call.split('\037');
            for (qsizetype i = 0; i + 1 < parts.size(); ++i) arguments.append(QString::fromUtf8(parts[i]));
            result.append(arguments);
        }
        return result;
    }
    // The path registered, when there is one.
    std::optional<QString> registeredPath() const {
        QFile file(m_folder + "/registered");
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return QString::fromUtf8(file.readAll());
    }
    void setScript(const QByteArray &script) const {
        QFile file(m_folder + "/script");
        file.open(QIODevice::WriteOnly);
        file.write(script);
    }

private:
    QString m_folder;
};
