#pragma once

#include <QCollatorSortKey>
#include <QLocale>
#include <QString>
#include <QStringView>

// The order a file manager lists names in: case-insensitive, digits compared
// by value ("file2" before "file10"), under the system's locale, or en_US
// when that is C or POSIX (whose collator ignores numeric mode). Names the
// collator finds equal are ordered by code point, so the order is strict and
// total. Safe on any thread (each thread keeps its own collator).
namespace NaturalOrder {

// The locale whose collation orders names, given the system's.
QLocale collationLocale(const QLocale &system);
// <0, 0 or >0 as a goes before, with or after b.
int compare(QStringView a, QStringView b);
inline bool less(QStringView a, QStringView b) { return compare(a, b) < 0; }
// Code-point order (UTF-16 surrogates placed above U+FFFF's neighbours).
int compareCodePoints(QStringView a, QStringView b);

// A precomputed key for sorting many names: comparing keys and then the names
// gives the same result as compare, at a fraction of the cost.
struct Key {
    QCollatorSortKey collation;
    QString name;
};
Key key(const QString &name);
int compare(const Key &a, const Key &b);

} // namespace NaturalOrder
