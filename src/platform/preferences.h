#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QVariant>

#include <optional>

// The user's preferences: a typed key-value store saved as JSON in
// Ferrowick/preferences.json under the user's config folder.
//
// Every value keeps its type across a restart: a Boolean, an integer, a double,
// a text, data, a date, an array or a dictionary (arrays and dictionaries hold
// values of the same kinds). A key holding the text "false" is not a Boolean.
//
// Writes are saved atomically at once, with mode 0600, like every other file
// of the user's (each write checked, synced, then renamed over the file); a
// write marked for a later save is kept at once and reaches the disk within a
// moment, with the writes made meanwhile, or when the store ends. A save that
// fails leaves the file as it was and is announced (saveFailed). A file that
// can't be read is moved aside under another name before anything is saved,
// and never written over; values of kinds this version doesn't know are
// written back as they were read.
class Preferences : public QObject {
    Q_OBJECT
public:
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

    // Whether the last save reached the disk.
    bool lastSaveSucceeded() const;
    // Why the last save failed, as the user reads it; none after one that worked.
    std::optional<QString> lastSaveError() const;
    // When the file couldn't be read at the last load: the sentence telling
    // the user what happened and where the file was kept.
    std::optional<QString> unreadableFileNotice() const;
    // The same, once: for telling the user (none after the first call).
    std::optional<QString> takeUnreadableFileNotice();
    // Saves a write still waiting for its later save now.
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
    // Saves the values, under the lock; the failure to announce, if any.
    std::optional<QString> save();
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
    bool m_savePending = false;
    class QTimer *m_saveTimer = nullptr;
};
