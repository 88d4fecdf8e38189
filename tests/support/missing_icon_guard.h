#pragma once

#include <QString>
#include <QStringList>

// Fails the running test when the icons log that a symbol has no icon
// ("No icon for the symbol ..." in the trv.icons category). Every other
// message goes on to the handler that was installed before.
void installMissingIconGuard();

// While alive, the icons' missing-symbol warnings are collected here instead
// of failing the test. Scopes nest; the innermost one collects.
class ExpectMissingIcon {
public:
    ExpectMissingIcon();
    ~ExpectMissingIcon();
    ExpectMissingIcon(const ExpectMissingIcon &) = delete;
    ExpectMissingIcon &operator=(const ExpectMissingIcon &) = delete;

    // The warnings' texts, oldest first.
    const QStringList &warnings() const { return m_warnings; }

private:
    friend void recordMissingIcon(const QString &text);
    QStringList m_warnings;
    ExpectMissingIcon *m_outer = nullptr;
};
