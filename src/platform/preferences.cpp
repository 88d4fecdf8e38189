/*
 * Keeps typed settings in memory by key and mirrors them to a JSON file. Construction loads the
 * file; setters change the map under m_mutex, raise m_generation, then schedule a save and emit
 * changed. Scheduled saves run on a single writer thread, while flush saves on the caller's
 * thread; both go through saveIfChanged, which copies the state under m_mutex and writes the file
 * without holding it. Where both locks are needed, m_saveMutex is taken before m_mutex. Entries
 * that can't be decoded are kept aside and written back unchanged.
 */
#include "platform/preferences.h"

#include "platform/app_paths.h"
#include "platform/regular_file.h"
#include "platform/safe_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <sys/stat.h>

namespace {

// On disk: {"format": 1, "values": {key: tagged}} where tagged is
// {"type": "<kind>", "value": <json>}; arrays and dictionaries hold tagged values.
constexpr int kFormat = 1;
// How long a write marked for a later save waits for the ones after it.
constexpr int kSoonMs = 250;

QJsonValue encodeValue(const QVariant &value);

QJsonObject tagged(const char *type, const QJsonValue &v) {
    QJsonObject o;
    o.insert(QStringLiteral("type"), QString::fromLatin1(type));
    o.insert(QStringLiteral("value"), v);
    return o;
}

// Recursive for lists and maps, whose items carry tags of their own. The types handled here must
// match those isSupported accepts, as an unsupported one ends up as Undefined.
QJsonValue encodeValue(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return tagged("bool", value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    // The three integer types share one tag, so they all come back from the file as qint64.
    case QMetaType::LongLong:
        return tagged("integer", QJsonValue(value.toLongLong()));
    case QMetaType::Double:
        return tagged("double", value.toDouble());
    case QMetaType::QString:
        return tagged("string", value.toString());
    case QMetaType::QByteArray:
        return tagged("data", QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QDateTime:
        return tagged("date", value.toDateTime().toUTC().toString(Qt::ISODateWithMs));
    case QMetaType::QVariantList: {
        QJsonArray a;
        for (const QVariant &item : value.toList()) a.append(encodeValue(item));
        return tagged("array", a);
    }
    case QMetaType::QVariantMap: {
        QJsonObject o;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) o.insert(it.key(), encodeValue(it.value()));
        return tagged("dictionary", o);
    }
    default:
        return QJsonValue(QJsonValue::Undefined);
    }
}

// The reverse of encodeValue. An invalid QVariant means the entry wasn't understood: not an
// object, an unknown tag, or a value whose JSON type doesn't fit its tag. An empty array or
// dictionary is still a valid result.
QVariant decodeValue(const QJsonValue &json) {
    if (!json.isObject()) return {};
    const QJsonObject o = json.toObject();
    const QString type = o.value(QStringLiteral("type")).toString();
    const QJsonValue v = o.value(QStringLiteral("value"));
    if (type == QLatin1String("bool") && v.isBool()) return v.toBool();
    // JSON has one number type, so the tag decides: 5 tagged "integer" gives a qint64, tagged
    // "double" it gives 5.0.
    if (type == QLatin1String("integer") && v.isDouble()) return QVariant::fromValue<qint64>(v.toInteger());
    if (type == QLatin1String("double") && v.isDouble()) return v.toDouble();
    if (type == QLatin1String("string") && v.isString()) return v.toString();
    if (type == QLatin1String("data") && v.isString()) {
        auto result = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!result) return {};
        return *result;
    }
    if (type == QLatin1String("date") && v.isString()) {
        QDateTime d = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!d.isValid()) return {};
        return d.toUTC();
    }
    if (type == QLatin1String("array") && v.isArray()) {
        QVariantList list;
        for (const QJsonValue &item : v.toArray()) {
            QVariant decoded = decodeValue(item);
            // One item that can't be decoded refuses the whole array. load then keeps the raw
            // entry, where a shortened list would overwrite it at the next save.
            if (!decoded.isValid()) return {};
            list.append(decoded);
        }
        return list;
    }
    if (type == QLatin1String("dictionary") && v.isObject()) {
        QVariantMap map;
        const QJsonObject inner = v.toObject();
        for (auto it = inner.begin(); it != inner.end(); ++it) {
            QVariant decoded = decodeValue(it.value());
            if (!decoded.isValid()) return {};
            map.insert(it.key(), decoded);
        }
        return map;
    }
    return {};
}

// Looks through nested lists and maps too, so a single unsupported item deep inside refuses the
// whole value before anything is stored.
bool isSupported(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant &item : value.toList())
            if (!isSupported(item)) return false;
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (!isSupported(it.value())) return false;
        return true;
    }
    default:
        return false;
    }
}

// Brings a value into the form decodeValue would give after a reload. An int 5 is stored as
// qint64, for instance, because integerValue accepts only LongLong and would otherwise find
// nothing until the next start.
QVariant normalised(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
        return QVariant::fromValue<qint64>(value.toLongLong());
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC();
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant &item : value.toList()) list.append(normalised(item));
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        const QVariantMap in = value.toMap();
        for (auto it = in.begin(); it != in.end(); ++it) map.insert(it.key(), normalised(it.value()));
        return map;
    }
    default:
        return value;
    }
}

std::unique_ptr<Preferences> &standardInstance() {
    static std::unique_ptr<Preferences> instance;
    return instance;
}

} // namespace

Preferences::Preferences(QString filePath, QObject *parent) : QObject(parent), m_filePath(std::move(filePath)) {
    // With one thread, queued saves run one after another.
    m_writer.setMaxThreadCount(1);
    // A negative timeout keeps that thread alive between saves.
    m_writer.setExpiryTimeout(-1);
    m_writer.setObjectName(QStringLiteral("it.ferrowick.preferences"));
    load();
}

Preferences::~Preferences() {
    // What waits is written before the store goes.
    m_writer.waitForDone();
    // Changes still waiting for the timer or the end of the turn haven't reached the writer, so
    // they are written here.
    flush();
}

QString Preferences::standardFilePath() {
    return QDir(appConfigFolder()).filePath(QStringLiteral("preferences.json"));
}

Preferences &Preferences::standard() {
    auto &instance = standardInstance();
    if (!instance) instance = std::make_unique<Preferences>(standardFilePath());
    return *instance;
}

// Writes what is pending, then empties the existing object and loads it again from the current
// standard path. Does nothing if the store was never created.
void Preferences::resetStandard() {
    auto &instance = standardInstance();
    if (!instance) return;
    // Read again in place: the process-wide stores keep a reference to it.
    // Its listeners go, as they would with a new store.
    QObject::disconnect(instance.get(), &Preferences::changed, nullptr, nullptr);
    instance->m_writer.waitForDone();
    // Must come before the path and the maps are replaced, or changes not yet saved would be lost.
    instance->flush();
    // Held until load has returned, so other threads don't see the store half filled.
    QMutexLocker locker(&instance->m_mutex);
    instance->m_filePath = standardFilePath();
    instance->m_values.clear();
    instance->m_unknownValues = QJsonObject();
    instance->m_lastSaveOk = true;
    instance->m_lastSaveError.reset();
    instance->m_unreadableNotice.reset();
    instance->m_unreadableNoticeTaken = false;
    instance->m_saveRefused = false;
    // What is loaded next counts as saved; nothing is written until a setting changes.
    instance->m_savedGeneration = instance->m_generation;
    instance->load();
}

// Fills the maps from the file, or hands an unreadable file to setAside. Takes no lock itself: in
// the constructor nobody else has the object yet, and resetStandard already holds m_mutex, which
// locking again would block.
void Preferences::load() {
    // Looked at before it is opened: only a regular file of a settings file's
    // size is read (a FIFO would wait for a writer, a device never end).
    const QByteArray encoded = QFile::encodeName(m_filePath);
    struct stat entry {};
    // With no entry at the path, as on a first start, the store begins empty and leaves no notice.
    if (::lstat(encoded.constData(), &entry) != 0) return;
    QByteArray bytes;
    QString problem;
    struct stat target {};
    if (::stat(encoded.constData(), &target) != 0) {
        // A link to nothing is no file yet.
        if (errno == ENOENT) return;
        problem = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(target.st_mode)) {
        problem = QStringLiteral("it isn't a regular file");
    } else if (target.st_size > kMaxFileBytes) {
        problem = QStringLiteral("it is larger than %1 MB").arg(kMaxFileBytes / (1024 * 1024));
    } else {
        // The read reports its own outcome, which is checked again below because the file may
        // change between the stat and the read.
        RegularFileRead read = readRegularFile(m_filePath, kMaxFileBytes);
        if (read.outcome == RegularFileRead::Outcome::read)
            bytes = std::move(read.bytes);
        else if (read.notRegular)
            problem = QStringLiteral("it isn't a regular file");
        else if (read.outcome == RegularFileRead::Outcome::tooLarge)
            problem = QStringLiteral("it is larger than %1 MB").arg(kMaxFileBytes / (1024 * 1024));
        else
            problem = read.error;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = problem.isEmpty() ? QJsonDocument::fromJson(bytes, &parse) : QJsonDocument();
    // Valid JSON of another shape, such as a top-level array, has no parse error to quote and gets
    // the general reason.
    if (problem.isEmpty() && !doc.isObject())
        problem = parse.error != QJsonParseError::NoError ? parse.errorString() : QStringLiteral("not a settings file");
    if (!problem.isEmpty()) {
        setAside(problem);
        return;
    }
    // Without a "values" object this is empty, and the store simply starts with no settings.
    const QJsonObject values = doc.object().value(QStringLiteral("values")).toObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        QVariant v = decodeValue(it.value());
        // An entry that can't be decoded keeps its raw JSON, so saving doesn't drop it.
        if (v.isValid())
            m_values.insert(it.key(), v);
        else
            m_unknownValues.insert(it.key(), it.value());
    }
}

// Renames the unreadable file beside itself, which keeps its bytes and frees the path for new
// saves. If that fails, saving is refused instead, so the file isn't overwritten.
void Preferences::setAside(const QString &reason) {
    const QFileInfo info(m_filePath);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside;
    // The first try has no number; the second within the same second gets "-2" after the stamp,
    // and so on up to "-99".
    for (int n = 1; n < 100; ++n) {
        const QString candidate = info.dir().filePath(QStringLiteral("%1.unreadable-%2%3.%4")
                                                          .arg(info.completeBaseName(), stamp,
                                                               n == 1 ? QString() : QStringLiteral("-%1").arg(n),
                                                               info.suffix()));
        // exists() follows links and reports a dangling one as absent, while rename would replace
        // it; hence the second test.
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) {
            aside = candidate;
            break;
        }
    }
    if (!aside.isEmpty() && ::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(aside).constData()) == 0) {
        m_unreadableNotice = QStringLiteral("Your settings file couldn't be read (%1), so Corvallo started with default "
                                            "settings. The file was kept as %2.")
                                 .arg(reason, aside);
        return;
    }
    const QString why = aside.isEmpty() ? QStringLiteral("no free name was found beside it")
                                        : QString::fromLocal8Bit(std::strerror(errno));
    // Stays set until resetStandard; until then changes live in memory only, and saveIfChanged
    // reports the refusal as a failed save.
    m_saveRefused = true;
    m_unreadableNotice = QStringLiteral("Your settings file %1 couldn't be read (%2) or moved aside (%3), so Corvallo "
                                        "started with default settings and won't save settings over it.")
                             .arg(m_filePath, reason, why);
}

// Writes the current state if it changed since the last attempt. Returns a message only for a
// failure not already reported; success, nothing to do and a repeated failure all give none.
std::optional<QString> Preferences::saveIfChanged() {
    // One save at a time, each from a later state than the one before.
    QMutexLocker saving(&m_saveMutex);
    QVariantMap values;
    QJsonObject unknown;
    QString path;
    quint64 generation = 0;
    bool refused = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_generation == m_savedGeneration) return std::nullopt;
        // Shared copies: the store goes on changing its own.
        values = m_values;
        unknown = m_unknownValues;
        path = m_filePath;
        // Taken under the same lock as the copies, so the number belongs to exactly this state.
        generation = m_generation;
        refused = m_saveRefused;
    }
    QString reason;
    bool written = false;
    if (refused) {
        reason = QStringLiteral("the file there couldn't be read, and it is kept as it is");
    } else {
        // Starts from the entries that weren't understood and adds the known ones; store removes a
        // key from the first group, so no old entry hides a new value.
        QJsonObject encoded = unknown;
        for (auto it = values.begin(); it != values.end(); ++it) encoded.insert(it.key(), encodeValue(it.value()));
        QJsonObject root;
        root.insert(QStringLiteral("format"), kFormat);
        root.insert(QStringLiteral("values"), encoded);
        const QFileInfo info(path);
        // mkpath also succeeds when the folder already exists.
        if (!QDir().mkpath(info.absolutePath())) {
            reason = QStringLiteral("its folder can't be created");
        } else {
            // A link the user made to the file elsewhere is written through, as before.
            const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
            written = writeFileAtomically(target, QJsonDocument(root).toJson(QJsonDocument::Indented), 0600, &reason);
        }
    }
    QMutexLocker lock(&m_mutex);
    // The number of the copy, not the present one: if 7 was copied and a setter made it 8 during
    // the write, 7 is recorded and the next call still sees a change. It is recorded after a
    // failure too, so the same state isn't tried again until something changes.
    m_savedGeneration = generation;
    if (written) {
        m_lastSaveOk = true;
        m_lastSaveError.reset();
        return std::nullopt;
    }
    m_lastSaveOk = false;
    while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
    // The sentence supplies its own full stop, which is why those ending the reason were cut off.
    const QString message =
        QStringLiteral("Your settings couldn't be saved to %1: %2. The file keeps the settings saved before.").arg(path, reason);
    // A failure repeated on later saves is reported once. Success clears m_lastSaveError, so the
    // same failure after it is reported again.
    const bool repeated = m_lastSaveError == message;
    m_lastSaveError = message;
    return repeated ? std::nullopt : std::optional<QString>(message);
}

// Schedules a write in one of three ways: at once from another thread, after delayMs through a
// timer, or at the end of the present event loop turn when delayMs is 0.
void Preferences::saveSoon(int delayMs) {
    // The event loop may end before a waiting save starts: it is made then.
    if (!m_quitHooked && QThread::currentThread() == thread()) {
        // Without an application object yet, the hook is tried again at the next save.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            connect(app, &QCoreApplication::aboutToQuit, this, &Preferences::flush);
            m_quitHooked = true;
        }
    }
    // From another thread the write is queued at once.
    if (QThread::currentThread() != thread()) {
        queueWrite();
        return;
    }
    if (delayMs > 0) {
        if (!m_soonTimer) {
            m_soonTimer = new QTimer(this);
            m_soonTimer->setSingleShot(true);
            connect(m_soonTimer, &QTimer::timeout, this, &Preferences::queueWrite);
        }
        // A running timer isn't restarted, so a steady stream of changes can't put the write off:
        // with a delay of 250 ms, changes at 0, 100 and 200 ms are queued together at 250 ms.
        if (!m_soonTimer->isActive()) m_soonTimer->start(delayMs);
        return;
    }
    // Once the present turn of the event loop is over: the writes it made go in one save.
    if (m_turnPending) return;
    m_turnPending = true;
    // Having this as context drops the call if the store is destroyed before the loop gets to it.
    QMetaObject::invokeMethod(
        this, [this] {
            m_turnPending = false;
            queueWrite();
        },
        Qt::QueuedConnection);
}

// Hands one save to the writer thread. However many calls arrive before it starts, m_writeQueued
// lets only the first through.
void Preferences::queueWrite() {
    {
        QMutexLocker lock(&m_mutex);
        // A save already waiting takes whatever changed meanwhile.
        if (m_writeQueued) return;
        m_writeQueued = true;
    }
    m_writer.start([this] {
        {
            QMutexLocker lock(&m_mutex);
            // Cleared before the state is copied. Cleared after the save, a change made during the
            // write would find the flag still set and be left without a save of its own.
            m_writeQueued = false;
        }
        announce(saveIfChanged());
    });
}

// Emits on the thread that made the save: the writer for queued saves, the caller for flush.
// Called with no lock held, so a slot may use the store.
void Preferences::announce(const std::optional<QString> &failure) {
    if (failure) emit saveFailed(*failure);
}

// Returns a copy taken under the lock. A missing key gives an invalid QVariant, whose type matches
// none of the typed getters, so they return none for it.
QVariant Preferences::object(const QString &key) const {
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

bool Preferences::contains(const QString &key) const {
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

// The typed getters compare the stored type and don't convert: a string "true" isn't a bool here.
std::optional<bool> Preferences::boolValue(const QString &key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

std::optional<qint64> Preferences::integerValue(const QString &key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::LongLong) return std::nullopt;
    return v.toLongLong();
}

std::optional<double> Preferences::doubleValue(const QString &key) const {
    const QVariant v = object(key);
    // A whole number is accepted as a double, so a stored integer 3 reads as 3.0; integerValue
    // doesn't accept a double in turn.
    if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::LongLong) return std::nullopt;
    return v.toDouble();
}

std::optional<QString> Preferences::stringValue(const QString &key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> Preferences::dataValue(const QString &key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    return v.toByteArray();
}

std::optional<QDateTime> Preferences::dateValue(const QString &key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QDateTime) return std::nullopt;
    return v.toDateTime();
}

std::optional<QVariantList> Preferences::arrayValue(const QString &key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> Preferences::dictionaryValue(const QString &key) const {
    const QVariant v = object(key);
    if (v.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return v.toMap();
}

// The setters for single values go straight to store, as their types are already in normalised
// form; only a date has to be turned to UTC first.
void Preferences::setBool(const QString &key, bool value) { store(key, value); }
void Preferences::setInteger(const QString &key, qint64 value) { store(key, QVariant::fromValue<qint64>(value)); }
void Preferences::setDouble(const QString &key, double value) { store(key, value); }
void Preferences::setString(const QString &key, const QString &value) { store(key, value); }
void Preferences::setData(const QString &key, const QByteArray &value) { store(key, value); }
void Preferences::setDate(const QString &key, const QDateTime &value) { store(key, value.toUTC()); }
// Lists and maps can hold items of any type, so they take the checked way; an unsupported item
// leaves the stored setting as it was.
void Preferences::setArray(const QString &key, const QVariantList &value) { setValue(key, value); }
void Preferences::setDictionary(const QString &key, const QVariantMap &value) { setValue(key, value); }

// Returns false, with nothing stored, saved or signalled, when the value or something inside it
// can't be written to the file.
bool Preferences::setValue(const QString &key, const QVariant &value) {
    if (!isSupported(value)) return false;
    store(key, normalised(value));
    return true;
}

// The new value can be read as soon as the lock is released; the file follows later.
void Preferences::store(const QString &key, QVariant value) {
    {
        QMutexLocker lock(&m_mutex);
        m_values.insert(key, std::move(value));
        // Keeps a key in one of the two maps only, so an entry once unreadable is replaced for
        // good.
        m_unknownValues.remove(key);
        ++m_generation;
    }
    // Outside the lock, like the signal: queueWrite locks m_mutex itself, and a directly connected
    // slot will often read the setting back.
    saveSoon(0);
    emit changed(key);
}

void Preferences::setDataSoon(const QString &key, const QByteArray &value) { storeSoon(key, value); }

void Preferences::setStringSoon(const QString &key, const QString &value) { storeSoon(key, value); }

// Differs from store only in the delay, which suits values that change in quick succession.
// Readers and listeners get the new value at once here too.
void Preferences::storeSoon(const QString &key, QVariant value) {
    {
        QMutexLocker lock(&m_mutex);
        m_values.insert(key, std::move(value));
        m_unknownValues.remove(key);
        ++m_generation;
    }
    saveSoon(kSoonMs);
    emit changed(key);
}

// Saves on the calling thread and returns when the write is done; a save already running on the
// writer is waited for through m_saveMutex.
void Preferences::flush() { announce(saveIfChanged()); }

void Preferences::remove(const QString &key) {
    {
        QMutexLocker lock(&m_mutex);
        // An entry that couldn't be decoded can be removed as well, though contains doesn't report
        // it. If the key is in neither map, no save or signal follows.
        const bool known = m_values.remove(key) > 0;
        const bool unknown = m_unknownValues.contains(key);
        if (!known && !unknown) return;
        m_unknownValues.remove(key);
        ++m_generation;
    }
    saveSoon(0);
    emit changed(key);
}

// Flushes first, so the answer covers the changes made up to now and may wait for the disk.
bool Preferences::lastSaveSucceeded() {
    flush();
    QMutexLocker lock(&m_mutex);
    return m_lastSaveOk;
}

std::optional<QString> Preferences::lastSaveError() {
    flush();
    QMutexLocker lock(&m_mutex);
    return m_lastSaveError;
}

// Can be asked repeatedly and doesn't use up the notice, unlike takeUnreadableFileNotice.
std::optional<QString> Preferences::unreadableFileNotice() const {
    QMutexLocker lock(&m_mutex);
    return m_unreadableNotice;
}

std::optional<QString> Preferences::takeUnreadableFileNotice() {
    QMutexLocker lock(&m_mutex);
    // The first call marks the notice as taken even if there is none; later calls get nothing
    // until resetStandard clears the mark.
    if (std::exchange(m_unreadableNoticeTaken, true)) return std::nullopt;
    return m_unreadableNotice;
}
