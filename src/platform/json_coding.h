#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

// The stored JSON form of records ("the platform coder's form"): compact UTF-8,
// keys in the record's declared order, "/" escaped as "\/", dates as seconds
// since 2001-01-01T00:00:00Z, data as standard Base64, UUIDs as upper-case text,
// absent optionals left out. QJsonDocument sorts keys and doesn't escape "/",
// so records are written with this small encoder and read with QJsonDocument.
namespace json {

class Value;
using Array = std::vector<Value>;

struct Member;
using Object = std::vector<Member>;

class Value {
public:
    Value() = default; // null
    Value(std::nullptr_t) {}
    Value(bool b) : m_v(b) {}
    Value(int i) : m_v(static_cast<qint64>(i)) {}
    Value(qint64 i) : m_v(i) {}
    Value(double d) : m_v(d) {}
    Value(const char *s) : m_v(QString::fromUtf8(s)) {}
    Value(QString s) : m_v(std::move(s)) {}
    Value(Array a) : m_v(std::move(a)) {}
    Value(Object o) : m_v(std::move(o)) {}

    using Storage = std::variant<std::monostate, bool, qint64, double, QString, Array, Object>;
    const Storage &storage() const { return m_v; }

private:
    Storage m_v;
};

struct Member {
    QString key;
    Value value;
};

// Compact encoding as the platform coder writes it.
QByteArray encode(const Value &value);

// Seconds since 2001-01-01T00:00:00Z (fractions kept to the millisecond).
double secondsSinceReferenceDate(const QDateTime &date);
QDateTime dateFromReferenceSeconds(double seconds);
Value date(const QDateTime &date);
// A date read from a JSON number of seconds since 2001; none for any other JSON type.
std::optional<QDateTime> readDate(const QJsonValue &value);

// UUIDs: 36 characters, upper-case, no braces.
QString uuidText(const QUuid &uuid);
// Reads the standard 36-character form (either letter case); none otherwise.
std::optional<QUuid> readUuid(const QString &text);
std::optional<QUuid> readUuid(const QJsonValue &value);

// Data: standard Base64 with padding.
Value data(const QByteArray &bytes);
std::optional<QByteArray> readData(const QJsonValue &value);

} // namespace json
