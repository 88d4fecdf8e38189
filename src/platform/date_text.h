#pragma once

#include <QDateTime>
#include <QString>

// Dates for people, in English, as the account views show them.
namespace TRVDateText {

// The abbreviated date without the time, in the local time zone: "Jan 5, 2026".
QString abbreviatedDate(const QDateTime &date);

// The time from `now` to `date` in its largest whole calendar unit, naming
// the nearest ones: "now", "yesterday", "last week", "2 hours ago",
// "in 3 days", "next month".
QString relativeNamed(const QDateTime &date, const QDateTime &now);

} // namespace TRVDateText
