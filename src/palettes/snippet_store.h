#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <optional>

class Preferences;
class QTimer;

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

// What the Snippets palette selects: a folder or a snippet, by identifier.
struct TRVSnippetSelection {
    enum class Kind { folder, snippet };
    Kind kind = Kind::folder;
    QUuid id;
    static TRVSnippetSelection folder(const QUuid &id) { return {Kind::folder, id}; }
    static TRVSnippetSelection snippet(const QUuid &id) { return {Kind::snippet, id}; }
    bool operator==(const TRVSnippetSelection &) const = default;
};

inline size_t qHash(const TRVSnippetSelection &selection, size_t seed = 0) {
    return qHashMulti(seed, selection.kind == TRVSnippetSelection::Kind::snippet, selection.id);
}

// The process-wide snippet library, saved as JSON in the preference
// "TRVSnippets" after every change made through its operations. Names,
// triggers and bodies are stored exactly as given. Main thread only, but for
// the saves: the library is encoded on the store's own thread (a library of
// 100,000 snippets takes longer than a frame) and handed to the preferences
// from there, the latest library first, so no change waits for it.
class TRVSnippetStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(TRVSnippetLibrary library READ library WRITE setLibrary NOTIFY libraryChanged)
public:
    static constexpr const char *preferenceKey = "TRVSnippets";
    static constexpr const char *seededKey = "TRVSnippetsSeeded";
    // Where a stored library that can't be read is kept before anything replaces it.
    static constexpr const char *unreadableKey = "TRVSnippets.unreadable";
    static constexpr const char *myFolderName = "My Snippets";

    // Import refuses documents over these sizes.
    static constexpr qsizetype maxImportBytes = 16 * 1024 * 1024;
    static constexpr qsizetype maxImportFolders = 10'000;
    static constexpr qsizetype maxImportSnippets = 100'000;

    // Loads the library from the preferences (an unreadable value gives an
    // empty library, its value kept aside), then merges the starter folders once.
    explicit TRVSnippetStore(Preferences &defaults, QObject *parent = nullptr);
    // Writes a library still waiting for its later save.
    ~TRVSnippetStore() override;

    // The store on the standard preferences, made on first use.
    static TRVSnippetStore &shared();
    // Starts reading the stored library on a worker thread, so that the
    // first use of shared() finds it read (a large one takes longer than a
    // frame). Called at launch; does nothing once the store is made.
    static void preload();
    // Tests: forgets the shared store, so the next use reads the preferences again.
    static void resetShared();

    const TRVSnippetLibrary &library() const { return m_library; }
    // Replaces the library in memory (notifies only on change; saves nothing).
    void setLibrary(TRVSnippetLibrary library);

    // Saves the whole library: encoded and handed to the preferences off
    // the main thread, right away.
    void save();
    // The same a moment later, with the changes made meanwhile: for edits
    // typed key by key.
    void saveSoon();
    // Returns once the preferences file holds the library as it is now.
    void flush();
    // The same without holding the main thread: ends once the file holds the
    // library as it is now, or once saving it failed, with the preferences'
    // sentence saying why (the file keeps what it held).
    QCoro::Task<std::optional<QString>> saved();

    // Every operation below saves at once when it changes something.
    // Appends a folder with a new identifier.
    QUuid addFolder(const QString &name);
    // Appends a snippet to the folder "My Snippets" (made when missing).
    QUuid addSnippet(const QString &name, const QString &trigger, const QString &body);
    // Appends an empty snippet to the folder, or to the root snippets when no folder has that id.
    QUuid newSnippet(const QString &name, const std::optional<QUuid> &folderID = std::nullopt);
    // Change the first folder or snippet with that id (root snippets first);
    // an id that is nowhere changes and saves nothing.
    void renameFolder(const QUuid &folderID, const QString &name);
    void renameSnippet(const QUuid &snippetID, const QString &name);
    void setTrigger(const QUuid &snippetID, const QString &trigger);
    void setBody(const QUuid &snippetID, const QString &body);
    // Removes every folder, or every snippet, with the selected id; always saves.
    void deleteSelection(const TRVSnippetSelection &selection);

    // Copies of the first snippet or folder with that id (root snippets first).
    std::optional<TRVSnippet> snippet(const QUuid &snippetID) const;
    std::optional<TRVSnippetFolder> folder(const QUuid &folderID) const;
    // The first folder holding that snippet; none for a root snippet or an unknown id.
    std::optional<QUuid> folderIDContaining(const QUuid &snippetID) const;

    // The library as indented JSON with sorted keys; empty when it can't be encoded.
    QByteArray exportData() const;
    // Appends every folder and root snippet of the document with new ids,
    // merging nothing; false, changing nothing, when it can't be read.
    bool importData(const QByteArray &data);
    // Merges the starter folders by name, once per preferences file.
    void seedStarterLibrary();

    // A name for a snippet made from the body: its first line that is not
    // blank, trimmed, cut to 40 characters and "…"; "Snippet" when there is none.
    static QString defaultSnippetName(const QString &body);

    // The JSON form ("folders", "rootSnippets"; snippets "id", "name", "trigger",
    // "body"); reading refuses the whole document when a key is missing or of
    // the wrong type, or an id isn't upper-case 8-4-4-4-12 hexadecimal text.
    static QByteArray encode(const TRVSnippetLibrary &library);
    static std::optional<TRVSnippetLibrary> decode(const QByteArray &data);
    // The same, refusing documents over the import limits.
    static std::optional<TRVSnippetLibrary> decodeImport(const QByteArray &data);

    // The snippets' JSON as last written, to copy what hasn't changed since.
    struct EncodedSnippets {
        QHash<QUuid, std::pair<TRVSnippet, QByteArray>> snippets;
        qsizetype bytes = 0;
    };

signals:
    void libraryChanged();

private:
    // The stored library as read off the main thread, when it was.
    struct Decoded {
        std::optional<TRVSnippetLibrary> library;
    };
    TRVSnippetStore(Preferences &defaults, std::optional<Decoded> decoded, QObject *parent);
    void keepUnreadableValue();
    void changeLibrary(const std::function<bool(TRVSnippetLibrary &)> &change);
    // Encoder thread: encodes the latest library waiting and stores it.
    void encodeWaiting();

    Preferences &m_defaults;
    TRVSnippetLibrary m_library;
    QTimer *m_soonTimer = nullptr;
    QMutex m_waitingLock;
    // The latest library asked to be saved and not yet taken by the encoder.
    std::optional<TRVSnippetLibrary> m_waiting;
    // The encoder's own: the snippets as it last encoded them.
    EncodedSnippets m_encoded;
    // One thread, so the libraries reach the preferences in order; declared
    // last so it ends first.
    QThreadPool m_encoder;
};
