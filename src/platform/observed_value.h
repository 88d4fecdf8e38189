#pragma once

#include "platform/preferences.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

// Every assignment counts as a change: for types without equality (a client,
// a value whose every assignment must be heard).
struct AlwaysChanged {
    template <typename T>
    bool operator()(const T &, const T &) const {
        return false;
    }
};

// One observed field of a model: stores the value and calls `notify` (the
// model's change signal) only when an assigned value differs from the stored
// one, as `Equal` judges.
template <typename T, typename Equal = std::equal_to<T>>
class ObservedValue {
public:
    ObservedValue(T initial, std::function<void()> notify) : m_value(std::move(initial)), m_notify(std::move(notify)) {}

    const T &get() const { return m_value; }
    // For an edit in place; the caller announces it.
    T &raw() { return m_value; }
    // True when the value changed (and `notify` ran).
    bool set(T value) {
        if (Equal()(m_value, value)) return false;
        m_value = std::move(value);
        if (m_notify) m_notify();
        return true;
    }

private:
    T m_value;
    std::function<void()> m_notify;
};

// One persisted view setting: read from the standard preferences when made
// (`fallback` when the key holds nothing usable), written back on every
// assignment, and `notify` called only when the value changed.
template <typename T>
class PersistedValue {
public:
    using Read = std::function<std::optional<T>(const Preferences &, const QString &key)>;
    using Write = std::function<void(Preferences &, const QString &key, const T &)>;

    PersistedValue(QString key, T fallback, Read read, Write write, std::function<void()> notify)
        : m_key(std::move(key)), m_write(std::move(write)), m_notify(std::move(notify)) {
        m_value = read(Preferences::standard(), m_key).value_or(std::move(fallback));
    }

    const T &get() const { return m_value; }
    const QString &key() const { return m_key; }
    // True when the value changed (and `notify` ran).
    bool set(T value) {
        const bool changed = !(m_value == value);
        m_value = std::move(value);
        m_write(Preferences::standard(), m_key, m_value);
        if (changed && m_notify) m_notify();
        return changed;
    }

private:
    QString m_key;
    T m_value{};
    Write m_write;
    std::function<void()> m_notify;
};

// A Boolean setting.
inline PersistedValue<bool> persistedBool(QString key, bool fallback, std::function<void()> notify) {
    return PersistedValue<bool>(
        std::move(key), fallback, [](const Preferences &p, const QString &k) { return p.boolValue(k); },
        [](Preferences &p, const QString &k, const bool &v) { p.setBool(k, v); }, std::move(notify));
}

// A number setting.
inline PersistedValue<double> persistedDouble(QString key, double fallback, std::function<void()> notify) {
    return PersistedValue<double>(
        std::move(key), fallback, [](const Preferences &p, const QString &k) { return p.doubleValue(k); },
        [](Preferences &p, const QString &k, const double &v) { p.setDouble(k, v); }, std::move(notify));
}

// A setting stored as its raw text (`rawValue(value)`), read back through
// `fromRawValue`; text that names no case reads as the fallback.
template <typename E>
PersistedValue<E> persistedRawValue(QString key, E fallback, std::optional<E> (*fromRawValue)(const QString &),
                                    std::function<void()> notify) {
    return PersistedValue<E>(
        std::move(key), fallback,
        [fromRawValue](const Preferences &p, const QString &k) -> std::optional<E> {
            const auto text = p.stringValue(k);
            return text ? fromRawValue(*text) : std::nullopt;
        },
        [](Preferences &p, const QString &k, const E &v) { p.setString(k, rawValue(v)); }, std::move(notify));
}
