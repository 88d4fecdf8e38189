#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct URegularExpression;

// A regular expression in ICU's dialect, matched over a QString's UTF-16 units
// in place, so every position it reports is a QString index.
//
// Every match run (finding all matches, one match, or replacing all) has a time
// limit; a run that reaches it, or is cancelled through its flag, ends as if
// nothing matched, so a catastrophic pattern never freezes its caller.
// Replacement templates are expanded here: "$n" takes the longest group number
// that exists (so "$12" with one group is group 1 followed by "2"), "$0" is the
// whole match, a number beyond the groups or a group that took no part gives
// nothing, a backslash makes the next character literal, and any other "$"
// stands for itself.
//
// One object serves one thread at a time; copies are independent (each has its
// own ICU matcher) and may be handed to other threads.
class Regex {
public:
    enum class Option : unsigned { none = 0, caseInsensitive = 1 };

    // A range of the text; `location` is -1 for a group that took no part.
    struct Range {
        qsizetype location = -1;
        qsizetype length = 0;
        qsizetype end() const { return location + length; }
        friend bool operator==(const Range &, const Range &) = default;
    };

    // One match: groups[0] is the whole match, then one entry per capture group.
    struct Match {
        std::vector<Range> groups;
        const Range &range() const { return groups.front(); }
    };

    // How a run ended.
    enum class Outcome { completed, timedOut, cancelled, failed };

    static constexpr std::chrono::milliseconds defaultTimeLimit{1000};

    // Compiles a pattern; none when it is not a valid expression, with ICU's
    // reason in `error` when asked for.
    static std::optional<Regex> make(const QString &pattern, Option options = Option::none, QString *error = nullptr);

    Regex(const Regex &other);
    Regex &operator=(const Regex &other);
    Regex(Regex &&other) noexcept;
    Regex &operator=(Regex &&other) noexcept;
    ~Regex();

    const QString &pattern() const { return m_pattern; }
    Option options() const { return m_options; }

    // The limit of each later run (at least 1 ms).
    void setTimeLimit(std::chrono::milliseconds limit);
    std::chrono::milliseconds timeLimit() const { return m_limit; }

    // The ranges of all matches, in text order, found as ICU steps through the
    // text (a zero-length match counts; the next search starts one unit after
    // it). Empty unless the run completed. A set `cancel` flag stops the run.
    std::vector<Range> matchRanges(const QString &text, const std::atomic_bool *cancel = nullptr,
                                   Outcome *outcome = nullptr);
    // Hands each match's range to `visit` in text order, as matchRanges finds
    // them, until `visit` answers false (which still counts as completed).
    Outcome forEachMatch(const QString &text, const std::function<bool(Range)> &visit,
                         const std::atomic_bool *cancel = nullptr);
    // The first match that starts at or after `from`, with its groups; the
    // text before `from` still counts for look-behind and word boundaries.
    std::optional<Match> firstMatch(const QString &text, qsizetype from, Outcome *outcome = nullptr);
    // The text with every match replaced by its expanded template; none when
    // the run did not complete. `count` receives the number of matches.
    std::optional<QString> replacingMatches(const QString &text, const QString &templ, qsizetype *count = nullptr,
                                            Outcome *outcome = nullptr);

    // The replacement for one match of `text`.
    static QString expandTemplate(const QString &templ, const Match &match, const QString &text);
    // A pattern that matches the text literally.
    static QString escapedPattern(const QString &text);
    // A template that stands for the text literally.
    static QString escapedTemplate(const QString &text);

private:
    struct Guard;
    Regex() = default;
    // Binds the text and arms the time limit; false when the text can't be matched.
    bool begin(const QString &text, const std::atomic_bool *cancel);
    Outcome finish(int status);

    QString m_pattern;
    Option m_options = Option::none;
    int m_captureCount = 0;
    std::chrono::milliseconds m_limit = defaultTimeLimit;
    URegularExpression *m_regex = nullptr;
    std::unique_ptr<Guard> m_guard;
};

constexpr Regex::Option operator|(Regex::Option a, Regex::Option b) {
    return Regex::Option(unsigned(a) | unsigned(b));
}
