#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <limits>
#include <optional>
#include <stdexcept>

// Strict readers over a JSON object, for answers from outside whose shape
// must be exactly right: a member is absent (missing or null: a null counts as
// absent), of the wrong type, or present with a value of the asked type. The
// integer readers take only integral numbers within the given range, so 2.5
// or 1e300 where an integer belongs is the wrong type, never a rounded value.
namespace JsonStrict {

// A member of the wrong type, or a required member that is absent. `what()`
// is a whole sentence naming the member.
class Error : public std::runtime_error {
public:
    Error(QString key, const QString &sentence);
    const QString &key() const { return m_key; }

private:
    QString m_key;
};

enum class Presence { absent, wrongType, present };

// One member as read: how it was found and, when present, its value.
template <typename T>
struct Field {
    Presence presence = Presence::absent;
    T value{};

    bool isAbsent() const { return presence == Presence::absent; }
    bool isWrongType() const { return presence == Presence::wrongType; }
    bool isPresent() const { return presence == Presence::present; }
};

Field<QString> stringField(const QJsonObject &object, const QString &key);
Field<bool> boolField(const QJsonObject &object, const QString &key);
Field<double> numberField(const QJsonObject &object, const QString &key);
Field<qint64> integerField(const QJsonObject &object, const QString &key,
                           qint64 minimum = std::numeric_limits<qint64>::min(),
                           qint64 maximum = std::numeric_limits<qint64>::max());
Field<QJsonArray> arrayField(const QJsonObject &object, const QString &key);
Field<QJsonObject> objectField(const QJsonObject &object, const QString &key);

// The value of a present member; none when absent; Error when of the wrong type.
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
std::optional<bool> optionalBool(const QJsonObject &object, const QString &key);
std::optional<qint64> optionalInteger(const QJsonObject &object, const QString &key,
                                      qint64 minimum = std::numeric_limits<qint64>::min(),
                                      qint64 maximum = std::numeric_limits<qint64>::max());
std::optional<QJsonArray> optionalArray(const QJsonObject &object, const QString &key);
std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key);

// The value of a present member; Error when absent or of the wrong type.
QString requiredString(const QJsonObject &object, const QString &key);
QJsonArray requiredArray(const QJsonObject &object, const QString &key);

// An element of an array that must be an object; Error (naming the array's
// key and the index) otherwise.
QJsonObject objectElement(const QJsonArray &array, qsizetype index, const QString &arrayKey);

} // namespace JsonStrict
