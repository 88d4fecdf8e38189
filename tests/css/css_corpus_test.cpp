// The parser's ranges and the write-back over the style sheets and pages of
// installed Debian packages (bootstrap 4 and 5, jQuery UI and its themes, and
// the HTML documentation of every installed package).

#include "css_corpus.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iostream>

namespace {

bool inside(TRVTextRange range, const QString &text) {
    return range.location >= 0 && range.length >= 0 && range.end() <= text.size();
}

// The first broken invariant of a parse, or empty.
std::string brokenInvariant(const QString &text, const std::vector<TRVCSSRule> &rules) {
    // Edits find their rule by key, so two rules with one key in a file would make an edit's
    // target ambiguous.
    std::set<QString> keys;
    for (const TRVCSSRule &rule : rules) {
        const std::string where = " (rule " + rule.key().toStdString() + ")";
        if (!inside(rule.bodyRange, text) || !inside(rule.selectorRange, text)) return "a range outside the text" + where;
        // The label (anonymous) is not in the text, so for an empty range only its place can be
        // checked: it must sit on the rule's brace. A range with length is compared like any other
        // selector.
        if (rule.selector == "(anonymous)" && rule.selectorRange.length == 0) {
            if (text.at(rule.selectorRange.location) != u'{') return "an empty selector not at its brace" + where;
        } else if (rangeText(text, rule.selectorRange) != rule.selector) {
            return "the selector range does not hold the selector" + where;
        }
        if (rule.selectorRange.end() > rule.bodyRange.location) return "the selector runs into the body" + where;
        if (!keys.insert(rule.key()).second) return "a key twice" + where;
        // Starts at the body and follows each declaration's end, so declarations may touch but not
        // overlap or run backwards.
        qsizetype previousEnd = rule.bodyRange.location;
        for (const TRVCSSDeclaration &d : rule.declarations) {
            if (!inside(d.declarationRange, text) || !inside(d.propertyRange, text) || !inside(d.valueRange, text))
                return "a declaration range outside the text" + where;
            if (rangeText(text, d.propertyRange) != d.property || d.property.isEmpty())
                return "the property range does not hold the property" + where;
            if (rangeText(text, d.valueRange) != d.value) return "the value range does not hold the value" + where;
            if (d.declarationRange.location < previousEnd || d.declarationRange.end() > rule.bodyRange.end())
                return "a declaration outside the body or out of order" + where;
            // The value starts at least one unit after the property's end, which leaves room for
            // the colon: in b:c the property is 0 to 1 and the value starts at 2. That also keeps
            // the look-back at location - 1 below inside the text.
            if (d.propertyRange.location != d.declarationRange.location ||
                d.valueRange.location <= d.propertyRange.end() || d.valueRange.end() > d.declarationRange.end())
                return "a declaration's parts out of place" + where;
            if (text.at(d.valueRange.location - 1) != u':' && d.value.isEmpty())
                return "an empty value not right after its colon" + where;
            previousEnd = d.declarationRange.end();
        }
    }
    return {};
}

// ADD_FAILURE marks the test as failed but doesn't return, so the test still runs over whatever
// files are there.
const std::vector<CSSCorpusFile> &corpusOrFail() {
    const QString missing = missingCorpusPackages();
    if (!missing.isEmpty())
        ADD_FAILURE() << "The CSS corpus needs these Debian packages: " << missing.toStdString()
                      << ". Run scripts/install-deps to install them.";
    return cssCorpus();
}

TEST(CSSCorpusTest, everyRangeHoldsWhatItNames) {
    const std::vector<CSSCorpusFile> &corpus = corpusOrFail();
    qsizetype files = 0, pages = 0, styledPages = 0, variants = 0, rules = 0, declarations = 0, bytes = 0;
    for (const CSSCorpusFile &file : corpus) {
        const std::vector<TRVCSSRule> parsed = parseCSSRules(file.text, file.name);
        const std::string broken = brokenInvariant(file.text, parsed);
        EXPECT_EQ(broken, "") << file.path.toStdString();
        const std::vector<TRVCSSRule> again = parseCSSRules(file.text, file.name);
        ASSERT_EQ(again.size(), parsed.size());
        for (size_t i = 0; i < parsed.size(); ++i) ASSERT_EQ(again[i].key(), parsed[i].key()) << file.path.toStdString();
        // A parse that stops at a rule gives that rule as the whole parse does.
        for (size_t i = 0; i < parsed.size(); i += 97) {
            // Samples rules 0, 97, 194 and so on, since each call parses the text again; a file
            // with 200 rules gets three of these checks.
            const std::optional<TRVCSSRule> one = parseCSSRule(file.text, file.name, parsed[i].key());
            ASSERT_TRUE(one) << file.path.toStdString();
            EXPECT_EQ(one->bodyRange, parsed[i].bodyRange);
            EXPECT_EQ(one->selectorRange, parsed[i].selectorRange);
            ASSERT_EQ(one->declarations.size(), parsed[i].declarations.size());
            for (size_t k = 0; k < one->declarations.size(); ++k)
                EXPECT_EQ(one->declarations[k].declarationRange, parsed[i].declarations[k].declarationRange);
        }
        // Variants go through the same checks but stay out of the totals, so the minimum below
        // rests on installed files alone.
        if (file.variant) {
            ++variants;
            continue;
        }
        ++(file.name.endsWith(".css") ? files : pages);
        if (!file.name.endsWith(".css") && !parsed.empty()) ++styledPages;
        bytes += file.text.size();
        rules += qsizetype(parsed.size());
        for (const TRVCSSRule &rule : parsed) declarations += qsizetype(rule.declarations.size());
    }
    // With no files found the loop would pass without checking anything; this minimum makes an
    // empty or thin corpus fail.
    EXPECT_GT(rules, 10000);
    std::cout << "corpus: " << files << " style sheets and " << pages << " pages (" << styledPages << " with rules; " << bytes << " UTF-16 units), "
              << rules << " rules, " << declarations << " declarations; and " << variants << " hostile variants\n";
}

// The constructs the parser reads poorly by design, as found in the corpus.
TEST(CSSCorpusTest, documentedLimitsAreCountedAndLeaveTheRangesExact) {
    static const QRegularExpression atRuleWithBreak(
        "^@(media|supports|document|keyframes|-webkit-keyframes|-moz-keyframes|-o-keyframes|container|layer|scope)"
        "[\\t\\n\\r\\f]",
        QRegularExpression::CaseInsensitiveOption);
    // Matches "@layer a, b;" but not "@layer a { }", because the class stops at a brace before any
    // ; is reached.
    static const QRegularExpression layerStatement("@layer[^{};]*;");
    static const QRegularExpression styleTag("<style", QRegularExpression::CaseInsensitiveOption);
    // Counts one construct. files holds distinct paths while count grows with each hit, and the
    // example is that of the first hit, with white space collapsed to fit one printed line.
    struct Tally {
        std::set<QString> files;
        int count = 0;
        QString example;
        void hit(const CSSCorpusFile &file, const QString &what) {
            files.insert(file.path);
            ++count;
            if (example.isEmpty()) example = what.left(60).simplified() + " in " + file.path.section('/', -3);
        }
    };
    std::map<std::string, Tally> tallies;
    const auto backslashOutsideStrings = [](const QString &text) {
        // Null while outside a string, else the quote that opened it. A backslash within quotes
        // therefore gives false, and .a\:b gives true.
        QChar quote;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (!quote.isNull()) {
                // Skips the escaped unit, so an escaped quote doesn't end the string.
                if (c == u'\\') ++i;
                else if (c == quote) quote = QChar();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'\\') {
                return true;
            }
        }
        return false;
    };
    for (const CSSCorpusFile &file : corpusOrFail()) {
        const std::vector<TRVCSSRule> rules = parseCSSRules(file.text, file.name);
        for (const TRVCSSRule &rule : rules) {
            if (backslashOutsideStrings(rule.selector)) tallies["a backslash outside strings"].hit(file, rule.selector);
            if (rule.selector.contains(atRuleWithBreak))
                tallies["an at-rule name followed by a line break or tab"].hit(file, rule.selector);
            for (const TRVCSSDeclaration &d : rule.declarations) {
                if (backslashOutsideStrings(d.property + d.value))
                    tallies["a backslash outside strings"].hit(file, d.property + ":" + d.value);
                // Braces inside comments are no sign of a nested rule, so complete comments are
                // removed first; one that is never closed stays in.
                static const QRegularExpression comment("/\\*.*?\\*/", QRegularExpression::DotMatchesEverythingOption);
                const QString code = QString(d.property + u':' + d.value).remove(comment);
                if (code.contains(u'{') || code.contains(u'}'))
                    tallies["a nested rule read as declarations"].hit(file, d.property + ":" + d.value);
            }
        }
        const bool isPage = !file.name.endsWith(".css");
        // Searches the raw text, because a dropped statement leaves no rule to look at.
        for (auto it = layerStatement.globalMatch(file.text); !isPage && it.hasNext();)
            tallies["a @layer statement dropped"].hit(file, it.next().captured());
        if (!isPage) continue;
        for (auto it = styleTag.globalMatch(file.text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const qsizetype after = match.capturedEnd();
            // The unit after the name decides: a > or white space makes it a style tag, a longer
            // word such as styles does not. At the end of the text it is a null character.
            const QChar next = after < file.text.size() ? file.text.at(after) : QChar();
            const qsizetype commentOpen = file.text.lastIndexOf("<!--", match.capturedStart());
            // The nearest comment opening before the tag counts when its end comes after the tag:
            // with the opening at 0, the tag at 5 and the end at 13, the tag is commented out. For
            // a comment that is never closed indexOf gives -1, and the tag counts as outside.
            const bool inComment = commentOpen >= 0 && file.text.indexOf("-->", commentOpen) > match.capturedStart();
            if (inComment || !(next == u'>' || isCSSWhitespace(next.unicode())))
                tallies["<style found outside a style tag"].hit(file, file.text.mid(match.capturedStart(), 40));
        }
    }
    std::cout << "documented limits the corpus hit (files, occurrences, example):\n";
    for (const auto &[name, tally] : tallies)
    {
        QStringList names;
        for (const QString &path : tally.files) names << path.section('/', -3);
        std::cout << "  " << name << ": " << tally.files.size() << ", " << tally.count << ", "
                  << tally.example.toStdString() << " (" << names.mid(0, 4).join(", ").toStdString() << ")\n";
    }
    // Bootstrap 4 and 5 use no construct the parser cannot read. (Bootstrap 3,
    // which another package may have installed beside them, uses the \9 hack.)
    for (const auto &[name, tally] : tallies)
        for (const QString &path : tally.files)
            for (const char *folder : {"/usr/share/javascript/bootstrap4/", "/usr/share/javascript/bootstrap5/"})
                EXPECT_FALSE(path.startsWith(QLatin1String(folder))) << name << " in " << path.toStdString();
}

// Random edits over the corpus, on the pure functions: every edit replaces
// the range its operation names and nothing else, and a re-parse reads it.
TEST(CSSWriteBackFuzzTest, editsChangeOnlyTheirRangeOverTheCorpus) {
    const std::vector<CSSCorpusFile> &corpus = corpusOrFail();
    // Indexes into the corpus. Files without rules can't feed the fuzzer, which needs a rule to
    // draw from, so they serve for the lookup that must fail.
    std::vector<size_t> withRules;
    std::vector<size_t> withoutRules;
    for (size_t i = 0; i < corpus.size(); ++i)
        (parseCSSRules(corpus[i].text, corpus[i].name).empty() ? withoutRules : withRules).push_back(i);
    ASSERT_FALSE(withRules.empty());
    const quint32 seeds[] = {20261217, 7, 424242};
    constexpr int stepsPerSeed = 1200;
    int edits = 0;
    for (const quint32 seed : seeds) {
        // Each seed starts again from the files as read; texts and parses are filled when a file
        // is first drawn.
        CSSFuzzer fuzzer(seed);
        std::map<size_t, QString> texts; // the files edited so far
        std::map<size_t, std::vector<TRVCSSRule>> parses;
        // Once a file is in here it stays for the rest of the seed, because what later parses of
        // it read can't be predicted.
        std::set<size_t> broken; // files where a hostile text was written
        for (int step = 0; step < stepsPerSeed; ++step) {
            if (!withoutRules.empty() && fuzzer.bounded(20) == 0) {
                const CSSCorpusFile &file = corpus[withoutRules[size_t(fuzzer.bounded(int(withoutRules.size())))]];
                // No rule exists in this text, so any key must go unfound and no edit may be
                // planned.
                const TRVCSSEditPlan none = cssSetProperty(file.text, file.name, "|a|0", "color", "red");
                ASSERT_FALSE(none.ruleFound || none.edit) << file.path.toStdString();
                continue;
            }
            const size_t index = withRules[size_t(fuzzer.bounded(int(withRules.size())))];
            const CSSCorpusFile &file = corpus[index];
            if (!texts.count(index)) {
                texts[index] = file.text;
                parses[index] = parseCSSRules(file.text, file.name);
            }
            const QString before = texts[index];
            const std::vector<TRVCSSRule> &rules = parses[index];
            if (rules.empty()) continue;
            const CSSFuzzStep s = fuzzer.step(rules);
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + s.describe() +
                         " in " + file.path.toStdString());
            // The key was taken from these very rules, so the lookup finds one. The reference
            // points into parses[index] and must not be used after that entry is replaced at the
            // end of the step.
            const TRVCSSRule &rule = *findCSSRule(rules, s.key);
            const TRVCSSEditPlan planned = plan(s, before, file.name);
            // Runs for hostile steps and broken files as well: the range must be right whatever
            // the text holds.
            ASSERT_EQ(checkPlannedEdit(s, before, rule, planned), "");
            QString after = before;
            if (planned.edit) {
                after.replace(planned.edit->range.location, planned.edit->range.length, planned.edit->replacement);
                ++edits;
            }
            // Every unit before and after the range is as it was.
            if (planned.edit) {
                const TRVTextRange r = planned.edit->range;
                ASSERT_TRUE(QStringView(after).left(r.location) == QStringView(before).left(r.location));
                // The tail has before.size() - r.end() units in both texts. If 2 units from 4 on
                // in a 10-unit text become 5, after has 13 units and its last 4 must equal the old
                // text from 6.
                ASSERT_TRUE(QStringView(after).right(before.size() - r.end()) == QStringView(before).mid(r.end()));
            }
            std::vector<TRVCSSRule> reparsed = parseCSSRules(after, file.name);
            const TRVCSSRule *again = findCSSRule(reparsed, s.key);
            ASSERT_NE(again, nullptr) << "a re-parse no longer finds the rule";
            // Marked before the checks below, so the step that writes the hostile text already
            // skips them. A hostile step without an edit leaves the text alone and marks nothing.
            if (s.hostile && planned.edit) broken.insert(index);
            if (!broken.count(index)) {
                ASSERT_EQ(brokenInvariant(after, reparsed), "");
                ASSERT_EQ(checkReparse(s, rule, *again), "");
            }
            // Text and parse must change together, as the next step's ranges are offsets into this
            // text.
            texts[index] = after;
            parses[index] = std::move(reparsed);
        }
    }
    std::cout << "write-back fuzz: " << std::size(seeds) * stepsPerSeed << " steps, " << edits << " edits\n";
}

} // namespace
