/*
 * Checks the two ways a date is put into English words: as an abbreviated date, and as a distance
 * from a given moment. The tables build their dates in local time and pass "now" in, so the
 * relative results don't depend on when the tests run.
 */
#include "platform/date_text.h"

#include <gtest/gtest.h>

namespace {

// The default hour is noon, well away from both ends of the day.
QDateTime dateTextLocal(int y, int m, int d, int h = 12, int min = 0, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}

TEST(DateText, AbbreviatedDateIsMonthDayYearInEnglish) {
    const struct {
        QDateTime date;
        const char *expected;
    } cases[] = {
        {dateTextLocal(2026, 1, 5), "Jan 5, 2026"},
        {dateTextLocal(2024, 12, 31, 23, 59), "Dec 31, 2024"},
        {dateTextLocal(2025, 5, 17, 0, 0), "May 17, 2025"},
        {dateTextLocal(2000, 2, 29), "Feb 29, 2000"},
    };
    for (const auto &c : cases) EXPECT_EQ(TRVDateText::abbreviatedDate(c.date), c.expected) << c.expected;
    // A UTC date is shown in local time.
    const QDateTime utc = dateTextLocal(2026, 1, 5, 12).toUTC();
    // In a zone 13 hours ahead of UTC, this noon is 23:00 on January 4 in UTC, so printing the UTC
    // day would give the wrong date.
    EXPECT_EQ(TRVDateText::abbreviatedDate(utc), "Jan 5, 2026");
}

TEST(DateText, RelativeNamedTakesTheLargestWholeUnitAndNamesTheNearest) {
    const QDateTime now = dateTextLocal(2026, 3, 18, 15, 30, 0);
    // Remainders are dropped, not rounded: 90 seconds is "in 1 minute", 36 hours is "yesterday"
    // and 15 days is "2 weeks ago". A count of one gets a name only from days upwards; shorter
    // units keep the number, as in "1 minute ago".
    const struct {
        QDateTime date;
        const char *expected;
    } cases[] = {
        {now, "now"},
        {now.addSecs(-1), "1 second ago"},
        {now.addSecs(-45), "45 seconds ago"},
        {now.addSecs(-60), "1 minute ago"},
        {now.addSecs(-59 * 60), "59 minutes ago"},
        {now.addSecs(-2 * 3600), "2 hours ago"},
        {now.addSecs(-23 * 3600 - 59 * 60), "23 hours ago"},
        {now.addDays(-1), "yesterday"},
        {now.addSecs(-36 * 3600), "yesterday"},
        {now.addDays(-2), "2 days ago"},
        {now.addDays(-6), "6 days ago"},
        {now.addDays(-7), "last week"},
        {now.addDays(-15), "2 weeks ago"},
        {now.addMonths(-1), "last month"},
        {now.addMonths(-5), "5 months ago"},
        {now.addYears(-1), "last year"},
        {now.addYears(-3).addDays(-20), "3 years ago"},
        {now.addSecs(90), "in 1 minute"},
        {now.addSecs(5 * 3600), "in 5 hours"},
        {now.addDays(1), "tomorrow"},
        {now.addDays(7), "next week"},
        {now.addMonths(1), "next month"},
        {now.addYears(2), "in 2 years"},
    };
    for (const auto &c : cases) EXPECT_EQ(TRVDateText::relativeNamed(c.date, now), c.expected) << c.expected;
}

} // namespace
