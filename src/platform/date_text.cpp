/*
 * Turns dates into English text for display. For relative text the two times are put in order, the
 * gap is counted in whole calendar units by the helpers, and the largest unit that isn't zero is
 * worded as past or future. Each helper starts from the difference of the calendar fields and
 * steps back while that overshoots.
 */
#include "platform/date_text.h"

#include <QLocale>

#include <array>
#include <utility>

namespace {

// Whole years, then months, from `from` to `to` (from <= to), in local time.
int dateTextWholeYears(const QDateTime &from, const QDateTime &to) {
    // From 15 June 2024 to 1 March 2026 the year numbers differ by 2, but two years on is past the
    // end, so the result is 1.
    int years = to.date().year() - from.date().year();
    while (years > 0 && from.addYears(years) > to) --years;
    return years;
}

int dateTextWholeMonths(const QDateTime &from, const QDateTime &to) {
    int months = (to.date().year() - from.date().year()) * 12 + (to.date().month() - from.date().month());
    while (months > 0 && from.addMonths(months) > to) --months;
    return months;
}

qint64 dateTextWholeDays(const QDateTime &from, const QDateTime &to) {
    qint64 days = from.date().daysTo(to.date());
    while (days > 0 && from.addDays(days) > to) --days;
    return days;
}

struct DateTextUnit {
    const char *name;
    const char *last;
    const char *next;
};

} // namespace

namespace TRVDateText {

QString abbreviatedDate(const QDateTime &date) {
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(date.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
}

QString relativeNamed(const QDateTime &date, const QDateTime &now) {
    const bool past = date < now;
    const QDateTime from = (past ? date : now).toLocalTime();
    const QDateTime to = (past ? now : date).toLocalTime();

    const qint64 days = dateTextWholeDays(from, to);
    // This is what remains after the whole days; the hours, minutes and seconds made from it are
    // reached only when days is 0.
    const qint64 seconds = from.addDays(days).secsTo(to);
    const std::array<std::pair<qint64, DateTextUnit>, 7> units{{
        {dateTextWholeYears(from, to), {"year", "last year", "next year"}},
        {dateTextWholeMonths(from, to), {"month", "last month", "next month"}},
        {days / 7, {"week", "last week", "next week"}},
        {days, {"day", "yesterday", "tomorrow"}},
        {seconds / 3600, {"hour", nullptr, nullptr}},
        {seconds / 60, {"minute", nullptr, nullptr}},
        {seconds, {"second", nullptr, nullptr}},
    }};
    for (const auto &[count, unit] : units) {
        if (count == 0) continue;
        // Hours, minutes and seconds have no special names, so a count of 1 there gives "1 hour
        // ago".
        if (count == 1 && unit.last) return QString::fromLatin1(past ? unit.last : unit.next);
        const QString amount =
            QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(unit.name), count == 1 ? QString() : QStringLiteral("s"));
        return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
    }
    return QStringLiteral("now");
}

} // namespace TRVDateText
