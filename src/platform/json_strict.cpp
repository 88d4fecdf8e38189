/*
 * Reads members of a parsed JSON object in two layers. The Field functions each pass a type test
 * to the shared read template, which sorts the member into absent, wrong type or present. The
 * optional and required functions call them and turn the Field into a value, nullopt or a thrown
 * Error, differing only in how they treat an absent member. JSON types are not converted into one
 * another, so the string "5" is no number. No state is kept between calls.
 */
#include "platform/json_strict.h"

#include <cmath>
#include <utility>

namespace JsonStrict {

// The sentence goes to the base class for what(); the key is kept apart so a handler can tell
// which member failed without parsing the text.
Error::Error(QString key, const QString &sentence) : std::runtime_error(sentence.toStdString()), m_key(std::move(key)) {}

namespace {

// The member, or an undefined value for a missing member and a null one alike.
QJsonValue member(const QJsonObject &object, const QString &key) {
    // value() already gives Undefined for a missing key, so turning null into Undefined leaves
    // read with a single test for absence.
    const QJsonValue value = object.value(key);
    return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
}

// accept sees only members that exist and aren't null, and its nullopt is the one sign of a wrong
// type. For stringField, {"a": null} gives absent, while {"a": 1} gives wrongType with value left
// at its default.
template <typename T, typename Accept>
Field<T> read(const QJsonObject &object, const QString &key, Accept accept) {
    const QJsonValue value = member(object, key);
    if (value.isUndefined()) return {};
    Field<T> field;
    if (std::optional<T> taken = accept(value)) {
        field.presence = Presence::present;
        field.value = std::move(*taken);
    } else {
        field.presence = Presence::wrongType;
    }
    return field;
}

QString typeName(const char *kind) { return QString::fromLatin1(kind); }

Error wrongType(const QString &key, const char *kind) {
    // The two-argument arg fills both places in one pass, so a key that itself contains "%2" is
    // not substituted again.
    return Error(key, QStringLiteral("The member \"%1\" must be %2.").arg(key, typeName(kind)));
}

Error missing(const QString &key) { return Error(key, QStringLiteral("The member \"%1\" is missing.").arg(key)); }

template <typename T>
std::optional<T> optionalOf(const Field<T> &field, const QString &key, const char *kind) {
    // A wrong type throws instead of giving none, so callers can't mistake a malformed member for
    // one left out.
    if (field.isWrongType()) throw wrongType(key, kind);
    if (field.isAbsent()) return std::nullopt;
    return field.value;
}

template <typename T>
T requiredOf(const Field<T> &field, const QString &key, const char *kind) {
    // Both checks come before the return, because value holds only a default T unless the member
    // is present.
    if (field.isAbsent()) throw missing(key);
    if (field.isWrongType()) throw wrongType(key, kind);
    return field.value;
}

const char *integerKind(qint64 minimum, qint64 maximum) {
    // The message mentions a range once either bound is narrower than qint64, even if the number
    // failed for having a fraction.
    return minimum == std::numeric_limits<qint64>::min() && maximum == std::numeric_limits<qint64>::max()
               ? "a whole number"
               : "a whole number within its range";
}

} // namespace

Field<QString> stringField(const QJsonObject &object, const QString &key) {
    return read<QString>(object, key, [](const QJsonValue &v) -> std::optional<QString> {
        if (!v.isString()) return std::nullopt;
        return v.toString();
    });
}

Field<bool> boolField(const QJsonObject &object, const QString &key) {
    return read<bool>(object, key, [](const QJsonValue &v) -> std::optional<bool> {
        if (!v.isBool()) return std::nullopt;
        return v.toBool();
    });
}

// Whole numbers are taken too, since isDouble is true for every JSON number: both 3 and 3.5 are
// present.
Field<double> numberField(const QJsonObject &object, const QString &key) {
    return read<double>(object, key, [](const QJsonValue &v) -> std::optional<double> {
        if (!v.isDouble()) return std::nullopt;
        return v.toDouble();
    });
}

Field<qint64> integerField(const QJsonObject &object, const QString &key, qint64 minimum, qint64 maximum) {
    return read<qint64>(object, key, [minimum, maximum](const QJsonValue &v) -> std::optional<qint64> {
        if (!v.isDouble()) return std::nullopt;
        // toInteger gives its default for a number that is not whole or not a
        // qint64; two different defaults tell that apart from a real value.
        const qint64 a = v.toInteger(0);
        const qint64 b = v.toInteger(1);
        // For 2.5 the two calls give 0 and 1 and the value is refused; for 7 both give 7.
        if (a != b) return std::nullopt;
        const double asDouble = v.toDouble();
        if (!std::isfinite(asDouble) || std::trunc(asDouble) != asDouble) return std::nullopt;
        // Both bounds are inclusive and nothing is clamped: with a range of 1 to 10, 10 is present
        // and 11 is the wrong type.
        if (a < minimum || a > maximum) return std::nullopt;
        // Returns the integer, not asDouble, because a double can't hold every qint64 beyond 2^53.
        return a;
    });
}

// An empty array counts as present, so callers that need elements must check the size themselves.
Field<QJsonArray> arrayField(const QJsonObject &object, const QString &key) {
    return read<QJsonArray>(object, key, [](const QJsonValue &v) -> std::optional<QJsonArray> {
        if (!v.isArray()) return std::nullopt;
        return v.toArray();
    });
}

Field<QJsonObject> objectField(const QJsonObject &object, const QString &key) {
    return read<QJsonObject>(object, key, [](const QJsonValue &v) -> std::optional<QJsonObject> {
        if (!v.isObject()) return std::nullopt;
        return v.toObject();
    });
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key) {
    return optionalOf(stringField(object, key), key, "a string");
}
std::optional<bool> optionalBool(const QJsonObject &object, const QString &key) {
    return optionalOf(boolField(object, key), key, "true or false");
}
std::optional<qint64> optionalInteger(const QJsonObject &object, const QString &key, qint64 minimum, qint64 maximum) {
    // The range is passed twice: to integerField for the test and to integerKind for the wording
    // of the error.
    return optionalOf(integerField(object, key, minimum, maximum), key, integerKind(minimum, maximum));
}
std::optional<QJsonArray> optionalArray(const QJsonObject &object, const QString &key) {
    return optionalOf(arrayField(object, key), key, "an array");
}
std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key) {
    return optionalOf(objectField(object, key), key, "an object");
}

QString requiredString(const QJsonObject &object, const QString &key) {
    return requiredOf(stringField(object, key), key, "a string");
}
QJsonArray requiredArray(const QJsonObject &object, const QString &key) {
    return requiredOf(arrayField(object, key), key, "an array");
}

QJsonObject objectElement(const QJsonArray &array, qsizetype index, const QString &arrayKey) {
    // at() gives Undefined for an index out of bounds, so that ends in the same Error as an
    // element of another type. A null element is refused as well, unlike a null member, which
    // counts as absent. The index in the message is zero-based.
    const QJsonValue value = array.at(index);
    if (!value.isObject())
        throw Error(arrayKey, QStringLiteral("Element %1 of \"%2\" must be an object.").arg(index).arg(arrayKey));
    return value.toObject();
}

} // namespace JsonStrict
