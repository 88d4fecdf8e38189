#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

#include <optional>

class Preferences;

// The open tabs of one linked project.
struct TRVProjectSession {
    QStringList openPaths;
    std::optional<QString> selectedPath;
    bool operator==(const TRVProjectSession &) const = default;
};

// The open tabs remembered per project (by the project's upper-case
// identifier), saved as JSON in "TRVEditorSessions". One store for the process.
class TRVSessionStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char *preferenceKey = "TRVEditorSessions";

    explicit TRVSessionStore(Preferences &defaults, QObject *parent = nullptr);

    static TRVSessionStore &shared();
    static void resetShared();

    const QHash<QString, TRVProjectSession> &sessions() const { return m_sessions; }

    static QHash<QString, TRVProjectSession> load(const Preferences &defaults);

private:
    Preferences &m_defaults;
    QHash<QString, TRVProjectSession> m_sessions;
};
