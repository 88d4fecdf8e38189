#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QThreadPool>
#include <QVariant>

#include <optional>

// The user's preferences: a typed key-value store saved as JSON in
// Ferrowick/preferences.json under the user's config folder.
//
// Every value keeps its type across a restart: a Boolean, an integer, a double,
// a text, data, a date, an array or a dictionary (arrays and dictionaries hold
// values of the same kinds). A key holding the text "false" is not a Boolean.
//
// The file is read once, when the store is made. A write takes effect in the
// store at once and is saved on the store's own writer thread, so no write
// ever waits for the disk: the writes of one turn of the event loop go in one
// save, and those made while a save runs in the next one; a write marked for
// a later save waits a moment for the ones after it. Each save writes the
// whole file atomically, with mode 0600, like every other file of the user's
// (checked, synced, then renamed over the file), and flush() (or the store's
// end) saves what still waits. A save that fails leaves the file as it was
// and is announced (saveFailed). A file that can't be read (or is no regular
// file, or is larger than kMaxFileBytes) is moved aside
// under another name before anything is saved, and never written over; values
// of kinds this version doesn't know are written back as they were read.
class Preferences : public QObject {
    Q_OBJECT
public:
    // A file larger than this is not read (a large snippet library takes some
    // ten megabytes, and data are stored in Base64).
    static constexpr qint64 kMaxFileBytes = qint64(256) * 1024 * 1024;
    // A store over the given file; reads it once now. A missing or unreadable
    // file gives an empty store; an unreadable one is moved aside first
    // (unreadableFileNotice tells where).
    explicit Preferences(QString filePath, QObject *parent = nullptr);
    ~Preferences() override;

    // The process-wide store over the standard file, made on first use.
    static Preferences &standard();
    // Makes the standard store read the file again, from the current config
    // folder (tests point XDG_CONFIG_HOME elsewhere first). The store stays
    // the same object, so references to it stay good; what listened to its
    // changes no longer does.
    static void resetStandard();
    static QString standardFilePath();

    QString filePath() const { return m_filePath; }

    // The stored value, or an invalid QVariant when the key is missing.
    // Types: bool, qint64, double, QString, QByteArray, QDateTime, QVariantList, QVariantMap.
    QVariant object(const QString &key) const;
    bool contains(const QString &key) const;

    // Typed reads: a value only when the key holds exactly that type
    // (doubleValue also accepts an integer).
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integerValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;
    std::optional<QDateTime> dateValue(const QString &key) const;
    std::optional<QVariantList> arrayValue(const QString &key) const;
    std::optional<QVariantMap> dictionaryValue(const QString &key) const;

    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setData(const QString &key, const QByteArray &value);
    // Stores the value at once and saves it shortly after, together with any
    // other such writes: for values that change at every key press.
    void setDataSoon(const QString &key, const QByteArray &value);
    void setStringSoon(const QString &key, const QString &value);
    void setDate(const QString &key, const QDateTime &value);
    void setArray(const QString &key, const QVariantList &value);
    void setDictionary(const QString &key, const QVariantMap &value);
    // Stores a value of one of the supported types (int and uint count as
    // integers); returns false, storing nothing, for any other type.
    bool setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Whether the last save reached the disk, once what waits is saved.
    bool lastSaveSucceeded();
    // Why the last save failed, as the user reads it; none after one that
    // worked. Saves what waits first.
    std::optional<QString> lastSaveError();
    // When the file couldn't be read at the last load: the sentence telling
    // the user what happened and where the file was kept.
    std::optional<QString> unreadableFileNotice() const;
    // The same, once: for telling the user (none after the first call).
    std::optional<QString> takeUnreadableFileNotice();
    // Saves what waits now, on the calling thread, after a save under way;
    // returns once the file holds every write made before the call.
    void flush();

signals:
    void changed(const QString &key);
    // A save failed and the file keeps what it held before: `message` says
    // so in a whole sentence. Announced once per failure in a row (again
    // when the reason changes), from the thread that saved.
    void saveFailed(const QString &message);

private:
    void store(const QString &key, QVariant value);
    void storeSoon(const QString &key, QVariant value);
    void load();
    // Saves the values when they changed since the last save; the failure to
    // announce, if any. Any thread; one save at a time.
    std::optional<QString> saveIfChanged();
    // A save once this turn is over (0) or after `delayMs`, on the writer.
    void saveSoon(int delayMs);
    void queueWrite();
    void announce(const std::optional<QString> &failure);
    void setAside(const QString &reason);

    QString m_filePath;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    // Entries of the file that this version can't read, written back as they were.
    QJsonObject m_unknownValues;
    bool m_lastSaveOk = true;
    std::optional<QString> m_lastSaveError;
    std::optional<QString> m_unreadableNotice;
    bool m_unreadableNoticeTaken = false;
    // An unreadable file that couldn't be moved aside is never written over.
    bool m_saveRefused = false;
    // Changes made, and the change the last save took.
    quint64 m_generation = 0;
    quint64 m_savedGeneration = 0;
    // A save waits on the writer (it takes everything changed before it starts).
    bool m_writeQueued = false;
    // A save is asked for once the present turn is over (main thread only).
    bool m_turnPending = false;
    bool m_quitHooked = false;
    class QTimer *m_soonTimer = nullptr;
    // Held by the save under way: saves run one at a time, in order.
    QMutex m_saveMutex;
    // The writer thread; declared last so it ends first.
    QThreadPool m_writer;
};
