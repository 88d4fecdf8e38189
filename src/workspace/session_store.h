#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUuid>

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

    // Stores the project's session and saves, unless an equal one is stored
    // already; an empty list of open paths removes the project's session
    // (saving only when there was one).
    void record(const QStringList &openPaths, const std::optional<QString> &selectedPath, const QUuid &projectID);
    // The project's session, looked up by the identifier's upper-case text.
    std::optional<TRVProjectSession> session(const QUuid &projectID) const;
    // Rewrites the project's paths under `fromFolder` to lie under `toFolder`
    // (its folder was moved or renamed); saves only when one changed.
    void moveProject(const QUuid &projectID, const QString &fromFolder, const QString &toFolder);
    // Removes the project's session; saves only when there was one.
    void forget(const QUuid &projectID);

    // Writes the whole map, members in key order.
    void save();
    static QHash<QString, TRVProjectSession> load(const Preferences &defaults);

private:
    Preferences &m_defaults;
    QHash<QString, TRVProjectSession> m_sessions;
};
