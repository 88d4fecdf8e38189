#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

class Preferences;

// A reusable piece of code: its trigger may be empty.
struct TRVSnippet {
    QUuid id;
    QString name;
    QString trigger;
    QString body;
    bool operator==(const TRVSnippet &) const = default;
};

struct TRVSnippetFolder {
    QUuid id;
    QString name;
    QList<TRVSnippet> snippets;
    bool operator==(const TRVSnippetFolder &) const = default;
};

// The folders, in order, and the snippets that belong to no folder.
struct TRVSnippetLibrary {
    QList<TRVSnippetFolder> folders;
    QList<TRVSnippet> rootSnippets;
    bool operator==(const TRVSnippetLibrary &) const = default;
};

// The process-wide snippet library, saved as JSON in the preference
// "TRVSnippets" after every change made through its operations. Names,
// triggers and bodies are stored exactly as given. Main thread only.
class TRVSnippetStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(TRVSnippetLibrary library READ library WRITE setLibrary NOTIFY libraryChanged)
public:
    static constexpr const char *preferenceKey = "TRVSnippets";
    static constexpr const char *myFolderName = "My Snippets";

    // Loads the library from the preferences (an unreadable value gives an empty library).
    explicit TRVSnippetStore(Preferences &defaults, QObject *parent = nullptr);

    // The store on the standard preferences, made on first use.
    static TRVSnippetStore &shared();
    // Tests: forgets the shared store, so the next use reads the preferences again.
    static void resetShared();

    const TRVSnippetLibrary &library() const { return m_library; }
    // Replaces the library in memory (notifies only on change; saves nothing).
    void setLibrary(TRVSnippetLibrary library);

    // Writes the whole library.
    void save();
    // Appends a folder with a new identifier and saves.
    QUuid addFolder(const QString &name);
    // Appends a snippet to the folder "My Snippets" (made when missing) and saves.
    QUuid addSnippet(const QString &name, const QString &trigger, const QString &body);

    // A name for a snippet made from the body: its first line that is not
    // blank, trimmed, cut to 40 characters and "…"; "Snippet" when there is none.
    static QString defaultSnippetName(const QString &body);

    // The JSON form ("folders", "rootSnippets"; snippets "id", "name", "trigger",
    // "body"); reading refuses the whole document when a key is missing or of the wrong type.
    static QByteArray encode(const TRVSnippetLibrary &library);
    static std::optional<TRVSnippetLibrary> decode(const QByteArray &data);

signals:
    void libraryChanged();

private:
    Preferences &m_defaults;
    TRVSnippetLibrary m_library;
};
