/*
 * Wraps ICU's C matcher so that each run has a deadline and leaves no pointer to the caller's text
 * behind. A run goes begin(), then the ICU find calls, then finish(), and finish() must follow
 * every begin() that succeeded. While ICU works it calls back into the Guard, which may stop it;
 * the loops over many matches also ask the Guard themselves. The reason for stopping stays in the
 * Guard's flags, and finish() turns those and ICU's status into the Outcome. Replacement goes
 * through the same steps, with templates expanded by code here and not by ICU.
 */
#include "platform/regex.h"

#include <unicode/uregex.h>
#include <unicode/utypes.h>

#include <climits>

namespace {

using Clock = std::chrono::steady_clock;

// Borrows the string's own buffer without copying, so the pointer holds only while the QString
// lives unchanged.
const UChar *units(const QString &text) { return reinterpret_cast<const UChar *>(text.utf16()); }

// An empty text to leave bound between runs, so the matcher never points into
// a string its caller may free.
const UChar kEmpty[1] = {0};

bool isPatternSyntax(QChar c) {
    switch (c.unicode()) {
    case u'\\': case u'^': case u'$': case u'.': case u'|': case u'?': case u'*': case u'+':
    case u'(': case u')': case u'[': case u']': case u'{': case u'}':
        return true;
    default:
        return false;
    }
}

} // namespace

// What a run may do: how long it may take and whether its caller gave up.
// ICU calls back into it while matching (every few thousand backtracking steps,
// and at start positions of searches it can't skip ahead in).
struct Regex::Guard {
    // On the steady clock, so setting the system time neither shortens nor stretches a run.
    Clock::time_point deadline;
    // Borrowed from the caller for one run and null when there is no flag; it must outlive the
    // run, and finish() drops it.
    const std::atomic_bool *cancel = nullptr;
    unsigned ticks = 0;
    bool timedOut = false;
    bool cancelled = false;

    // Cancellation is looked at before the clock, so a run that is both cancelled and late counts
    // as cancelled. Relaxed order is enough because only the flag's own value matters here.
    bool keepGoing() {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            return false;
        }
        if (Clock::now() >= deadline) {
            timedOut = true;
            return false;
        }
        return true;
    }

    static UBool U_CALLCONV onSteps(const void *context, int32_t) {
        // ICU hands the context back as const, but install() gave it a Guard that isn't const, so
        // casting that away is allowed. Answering false makes ICU give up the match with an error
        // status.
        return static_cast<Guard *>(const_cast<void *>(context))->keepGoing();
    }

    static UBool U_CALLCONV onProgress(const void *context, int64_t) {
        auto *guard = static_cast<Guard *>(const_cast<void *>(context));
        // Called once per start position: look at the clock now and then only.
        if ((++guard->ticks & 0x3FF) != 0) return true;
        // Reached on ticks 1024, 2048 and so on, when the low ten bits are zero; begin() starts
        // the count again for each run.
        return guard->keepGoing();
    }

    // ICU keeps the raw address of this Guard. It therefore lives on the heap behind a unique_ptr:
    // moving a Regex moves the pointer while the Guard stays where ICU expects it.
    void install(URegularExpression *regex) {
        UErrorCode status = U_ZERO_ERROR;
        uregex_setMatchCallback(regex, &Guard::onSteps, this, &status);
        uregex_setFindProgressCallback(regex, &Guard::onProgress, this, &status);
    }
};

std::optional<Regex> Regex::make(const QString &pattern, Option options, QString *error) {
    // ICU takes lengths as int32_t, so a longer pattern would be cut by the cast below.
    if (pattern.size() > INT_MAX) {
        if (error) *error = QStringLiteral("The pattern is too long.");
        return std::nullopt;
    }
    uint32_t flags = 0;
    if (unsigned(options) & unsigned(Option::caseInsensitive)) flags |= UREGEX_CASE_INSENSITIVE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    URegularExpression *compiled = uregex_open(units(pattern), int32_t(pattern.size()), flags, &parseError, &status);
    // An empty pattern ends here too, since uregex_open accepts no zero length.
    if (U_FAILURE(status) || !compiled) {
        if (compiled) uregex_close(compiled);
        if (error) {
            *error = QStringLiteral("%1 at offset %2").arg(QString::fromLatin1(u_errorName(status))).arg(parseError.offset);
        }
        return std::nullopt;
    }
    Regex regex;
    regex.m_pattern = pattern;
    regex.m_options = options;
    // From here the object owns the matcher, and its destructor closes it on every way out.
    regex.m_regex = compiled;
    regex.m_captureCount = uregex_groupCount(compiled, &status);
    regex.m_guard = std::make_unique<Guard>();
    regex.m_guard->install(compiled);
    return regex;
}

// The clone gets a Guard of its own; with a shared one, a run of one copy would reset the deadline
// and flags of the other's. If cloning fails, m_regex stays null and every run of the copy reports
// failed.
Regex::Regex(const Regex &other)
    : m_pattern(other.m_pattern), m_options(other.m_options), m_captureCount(other.m_captureCount),
      m_limit(other.m_limit) {
    UErrorCode status = U_ZERO_ERROR;
    m_regex = uregex_clone(other.m_regex, &status);
    m_guard = std::make_unique<Guard>();
    if (m_regex) m_guard->install(m_regex);
}

Regex &Regex::operator=(const Regex &other) {
    // Makes the copy first and then moves it in, so the old matcher is closed in one place, the
    // move assignment.
    if (this != &other) *this = Regex(other);
    return *this;
}

Regex::Regex(Regex &&other) noexcept
    : m_pattern(std::move(other.m_pattern)), m_options(other.m_options), m_captureCount(other.m_captureCount),
      m_limit(other.m_limit), m_regex(other.m_regex), m_guard(std::move(other.m_guard)) {
    // Keeps the matcher from being closed twice; begin() refuses the emptied object, whose Guard
    // is gone as well.
    other.m_regex = nullptr;
}

Regex &Regex::operator=(Regex &&other) noexcept {
    if (this == &other) return *this;
    if (m_regex) uregex_close(m_regex);
    m_pattern = std::move(other.m_pattern);
    m_options = other.m_options;
    m_captureCount = other.m_captureCount;
    m_limit = other.m_limit;
    m_regex = other.m_regex;
    m_guard = std::move(other.m_guard);
    other.m_regex = nullptr;
    return *this;
}

Regex::~Regex() {
    if (m_regex) uregex_close(m_regex);
}

void Regex::setTimeLimit(std::chrono::milliseconds limit) {
    // Zero or a negative limit becomes 1 ms; otherwise the deadline would have passed before the
    // run began.
    m_limit = std::max(limit, std::chrono::milliseconds(1));
}

// Clears what the last run left in the Guard, then binds the text. ICU doesn't copy the text, so
// it must stay unchanged until finish(); binding also puts the search back at the start.
bool Regex::begin(const QString &text, const std::atomic_bool *cancel) {
    if (!m_regex || text.size() > INT_MAX) return false;
    m_guard->deadline = Clock::now() + m_limit;
    m_guard->cancel = cancel;
    m_guard->ticks = 0;
    m_guard->timedOut = false;
    m_guard->cancelled = false;
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(m_regex, units(text), int32_t(text.size()), &status);
    return U_SUCCESS(status);
}

Regex::Outcome Regex::finish(int status) {
    UErrorCode reset = U_ZERO_ERROR;
    // Uses a status of its own, so that unbinding can't disturb the run's status, judged below.
    uregex_setText(m_regex, kEmpty, 0, &reset);
    m_guard->cancel = nullptr;
    // The flags come before the status: a run stopped from a callback also leaves an ICU error,
    // and would otherwise be reported as failed.
    if (m_guard->cancelled) return Outcome::cancelled;
    if (m_guard->timedOut) return Outcome::timedOut;
    if (U_FAILURE(UErrorCode(status))) return Outcome::failed;
    return Outcome::completed;
}

std::vector<Regex::Range> Regex::matchRanges(const QString &text, const std::atomic_bool *cancel, Outcome *outcome) {
    std::vector<Range> ranges;
    if (!begin(text, cancel)) {
        if (outcome) *outcome = Outcome::failed;
        return ranges;
    }
    UErrorCode status = U_ZERO_ERROR;
    size_t found = 0;
    while (uregex_findNext(m_regex, &status)) {
        const int32_t start = uregex_start(m_regex, 0, &status);
        const int32_t end = uregex_end(m_regex, 0, &status);
        // ICU calls do nothing once the status holds an error, so one check covers both positions.
        if (U_FAILURE(status)) break;
        ranges.push_back({start, end - start});
        // A search that skips ahead never calls back: check between matches too.
        if ((++found & 0x3FF) == 0 && !m_guard->keepGoing()) break;
    }
    const Outcome result = finish(status);
    // Matches found before a stop are dropped, so a caller never takes a partial list for a full
    // one.
    if (result != Outcome::completed) ranges.clear();
    if (outcome) *outcome = result;
    return ranges;
}

// The visitor runs while the text is bound, so it must not start another run on this same object:
// that would rebind the text under the loop.
Regex::Outcome Regex::forEachMatch(const QString &text, const std::function<bool(Range)> &visit,
                                   const std::atomic_bool *cancel) {
    if (!begin(text, cancel)) return Outcome::failed;
    UErrorCode status = U_ZERO_ERROR;
    size_t found = 0;
    while (uregex_findNext(m_regex, &status)) {
        const int32_t start = uregex_start(m_regex, 0, &status);
        const int32_t end = uregex_end(m_regex, 0, &status);
        // The status is tested first, so the visitor never receives a range from a failed call.
        // Its false leaves status and flags untouched, which finish() reads as completed.
        if (U_FAILURE(status) || !visit({start, end - start})) break;
        if ((++found & 0x3FF) == 0 && !m_guard->keepGoing()) break;
    }
    return finish(status);
}

std::optional<Regex::Match> Regex::firstMatch(const QString &text, qsizetype from, Outcome *outcome) {
    if (!begin(text, nullptr)) {
        if (outcome) *outcome = Outcome::failed;
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::optional<Match> match;
    // A start outside the text is pulled to its nearest end: with ten units, -3 becomes 0 and 50
    // becomes 10, where only an empty match is possible.
    if (uregex_find(m_regex, int32_t(std::clamp<qsizetype>(from, 0, text.size())), &status)) {
        Match m;
        m.groups.reserve(size_t(m_captureCount) + 1);
        for (int32_t group = 0; group <= m_captureCount && U_SUCCESS(status); ++group) {
            const int32_t start = uregex_start(m_regex, group, &status);
            const int32_t end = uregex_end(m_regex, group, &status);
            // ICU gives -1 as the start of a group that took no part; the default Range says the
            // same.
            m.groups.push_back(start < 0 ? Range{} : Range{start, end - start});
        }
        if (U_SUCCESS(status)) match = std::move(m);
    }
    const Outcome result = finish(status);
    if (result != Outcome::completed) match.reset();
    if (outcome) *outcome = result;
    return match;
}

// Builds the result from the gaps between matches and the expanded templates. For "abc" with
// pattern "b" and template "[$0]", the loop appends "a" and "[b]" and sets `copied` to 2; the tail
// "c" comes after it.
std::optional<QString> Regex::replacingMatches(const QString &text, const QString &templ, qsizetype *count,
                                               Outcome *outcome) {
    if (count) *count = 0;
    if (!begin(text, nullptr)) {
        if (outcome) *outcome = Outcome::failed;
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    QString result;
    qsizetype copied = 0;
    qsizetype found = 0;
    Match match;
    while (uregex_findNext(m_regex, &status)) {
        match.groups.clear();
        for (int32_t group = 0; group <= m_captureCount && U_SUCCESS(status); ++group) {
            const int32_t start = uregex_start(m_regex, group, &status);
            const int32_t end = uregex_end(m_regex, group, &status);
            match.groups.push_back(start < 0 ? Range{} : Range{start, end - start});
        }
        if (U_FAILURE(status)) break;
        const Range &whole = match.range();
        result.append(QStringView(text).mid(copied, whole.location - copied));
        result.append(expandTemplate(templ, match, text));
        copied = whole.end();
        if ((++found & 0x3FF) == 0 && !m_guard->keepGoing()) break;
    }
    const Outcome ended = finish(status);
    if (outcome) *outcome = ended;
    // Leaves before the tail is added and `count` is set, so after a stopped run `count` is still
    // 0.
    if (ended != Outcome::completed) return std::nullopt;
    result.append(QStringView(text).mid(copied));
    if (count) *count = found;
    return result;
}

QString Regex::expandTemplate(const QString &templ, const Match &match, const QString &text) {
    const qsizetype groups = qsizetype(match.groups.size()) - 1;
    QString out;
    out.reserve(templ.size());
    const qsizetype n = templ.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = templ.at(i);
        if (c == QLatin1Char('\\')) {
            if (i + 1 < n) {
                out.append(templ.at(i + 1));
                i += 2;
            } else {
                // A backslash at the very end has nothing to escape and stands for itself.
                out.append(c);
                ++i;
            }
            continue;
        }
        const auto isDigit = [&templ](qsizetype at) {
            return templ.at(at) >= QLatin1Char('0') && templ.at(at) <= QLatin1Char('9');
        };
        if (c != QLatin1Char('$') || i + 1 >= n || !isDigit(i + 1)) {
            out.append(c);
            ++i;
            continue;
        }
        // The first digit always belongs to the reference; further digits only
        // while the number still names a group.
        qsizetype number = templ.at(i + 1).unicode() - u'0';
        qsizetype j = i + 2;
        while (j < n && isDigit(j)) {
            const qsizetype longer = number * 10 + (templ.at(j).unicode() - u'0');
            // With 12 groups, "$123" grows from 1 to 12 and stops before 123, giving group 12 and
            // then "3". Stopping here also keeps the number from overflowing on a long row of
            // digits.
            if (longer > groups) break;
            number = longer;
            ++j;
        }
        // The digits are used up even when no such group exists: with one group, "$5" gives
        // nothing and "$52" leaves "2".
        if (number <= groups) {
            const Range &group = match.groups[size_t(number)];
            if (group.location >= 0) out.append(QStringView(text).mid(group.location, group.length));
        }
        i = j;
    }
    return out;
}

// Puts a backslash before each syntax character, so "a.b" becomes "a\.b". Spaces and "#" need
// none, because make() never turns on ICU's comments mode.
QString Regex::escapedPattern(const QString &text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        if (isPatternSyntax(c)) out.append(QLatin1Char('\\'));
        out.append(c);
    }
    return out;
}

// Undoes in advance what expandTemplate() does: "$1" becomes "\$1", which expands to "$1" again.
QString Regex::escapedTemplate(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('$')) out.append(QLatin1Char('\\'));
        out.append(c);
    }
    return out;
}
