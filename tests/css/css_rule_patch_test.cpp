// The rules after a designer's edit, moved from the rules before it instead
// of read again: over random edits of installed style sheets and pages, the
// moved rules are those a fresh parse gives (identifiers aside), or none.

#include "css_corpus.h"

#include <gtest/gtest.h>

namespace {

// The rules without their identifiers, as text: one line per rule and declaration.
QStringList shape(const std::vector<TRVCSSRule> &rules) {
    // A range prints as location+length, so {11, 3} becomes "11+3". A rule moved to the wrong
    // offset therefore differs in the text even when its selector and declarations are right.
    const auto range = [](const TRVTextRange &r) { return QStringLiteral("%1+%2").arg(r.location).arg(r.length); };
    QStringList lines;
    for (const TRVCSSRule &rule : rules) {
        // Two strings, the ordinal and two ranges fill the five places in turn. A rule without a
        // context prints "-" in the first place.
        lines << QStringLiteral("%1|%2|%3 %4 %5").arg(rule.context.value_or("-"), rule.selector).arg(rule.ordinal)
                     .arg(range(rule.bodyRange), range(rule.selectorRange));
        // All three ranges of a declaration are written out, because a patch can get the value
        // right and still leave a later offset unshifted.
        for (const TRVCSSDeclaration &d : rule.declarations)
            lines << QStringLiteral("  %1: %2 %3 %4 %5").arg(d.property, d.value, range(d.propertyRange),
                                                            range(d.valueRange), range(d.declarationRange));
    }
    return lines;
}

TEST(CSSRulePatchTest, movedRulesAreAFreshParsesOrNone) {
    const QString missing = missingCorpusPackages();
    ASSERT_TRUE(missing.isEmpty()) << "The CSS corpus needs these Debian packages: " << missing.toStdString()
                                   << ". Run scripts/install-deps to install them.";
    const QStringList wanted{"redmond/jquery-ui.css", "redmond/jquery-ui.css (CR LF)",
                             "bootstrap5/css/bootstrap-reboot.min.css",
                             "libjs-jquery-ui-docs/examples/draggable/snap-to.html"};
    // The size check below ends the test if the lookup returns more or fewer files than the four
    // names asked for.
    const std::vector<const CSSCorpusFile *> files = cssCorpusFilesEndingWith(wanted);
    ASSERT_EQ(files.size(), size_t(wanted.size()));
    int moved = 0, refused = 0;
    // Two seeds, four files and 60 steps give at most 480 edits, of which more than 100 must be
    // moved for the test to pass.
    for (const quint32 seed : {7u, 2024u}) {
        for (const CSSCorpusFile *file : files) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " " + file->path.toStdString());
            CSSFuzzer fuzzer(seed);
            QString text = file->text;
            std::vector<TRVCSSRule> rules = parseCSSRules(text, file->name);
            for (int step = 0; step < 60; ++step) {
                ASSERT_FALSE(rules.empty());
                const CSSFuzzStep s = fuzzer.step(rules);
                SCOPED_TRACE("step " + std::to_string(step) + ": " + s.describe());
                const TRVCSSEditPlan planned = plan(s, text, file->name);
                // Without a planned edit the text and rules stay as they are, and the step counts
                // as neither moved nor refused.
                if (!planned.edit) continue;
                // The pointer leads into the vector itself. Its distance from rules.data() is the
                // index handed to patchCSSRules, so rules must not change before that call.
                const TRVCSSRule *rule = findCSSRule(rules, s.key);
                ASSERT_NE(rule, nullptr);
                QString after = text;
                after.replace(planned.edit->range.location, planned.edit->range.length, planned.edit->replacement);
                const std::vector<TRVCSSRule> fresh = parseCSSRules(after, file->name);
                const std::optional<std::vector<TRVCSSRule>> patched = patchCSSRules(
                    rules, size_t(rule - rules.data()), text, after, planned.edit->range, planned.edit->replacement);
                // A refusal is a valid answer here, and only a returned set of rules has to match
                // the fresh parse.
                if (patched) {
                    ++moved;
                    ASSERT_EQ(shape(*patched), shape(fresh));
                } else {
                    ++refused;
                }
                text = after;
                // The next step starts from the fresh parse, not from the patched rules, so one
                // step's result never rests on an earlier patch.
                rules = fresh;
            }
        }
    }
    // Without these two counts, a patch that refused everything would pass the loop above.
    EXPECT_GT(moved, 100) << "most edits are moved";
    EXPECT_GT(refused, 0) << "edits that could change the structure are read again";
}

TEST(CSSRulePatchTest, anEditThatCouldChangeMoreThanItsRuleIsRefused) {
    const QString text = QStringLiteral("a { color: red; }\nb/ { top: 0 }\n");
    const std::vector<TRVCSSRule> rules = parseCSSRules(text, "site.css");
    ASSERT_EQ(rules.size(), 2u);
    const struct {
        const char *what;
        TRVTextRange range;
        QString replacement;
        bool moved;
    } rows[] = {
        {"a plain value", rules[0].declarations[0].valueRange, "blue", true},
        {"a brace in the value", rules[0].declarations[0].valueRange, "blue }", false},
        {"a comment mark in the value", rules[0].declarations[0].valueRange, "/* x", false},
        {"a quotation mark", rules[0].declarations[0].valueRange, "\"x", false},
        {"outside the rule's body", {0, 1}, "i", false},
        {"beside a slash: it would make a comment mark", {rules[1].bodyRange.location - 2, 0}, "*", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        QString after = text;
        after.replace(row.range.location, row.range.length, row.replacement);
        // An edit belongs to the second rule from its selector onwards: offset 20 is past 18 and
        // gives index 1, while the value at 11 gives index 0.
        const size_t index = row.range.location >= rules[1].selectorRange.location ? 1 : 0;
        const auto patched = patchCSSRules(rules, index, text, after, row.range, row.replacement);
        EXPECT_EQ(patched.has_value(), row.moved);
        if (patched) {
            EXPECT_EQ(shape(*patched), shape(parseCSSRules(after, "site.css")));
        }
    }
    // A text that isn't the edit made: refused.
    QString other = text;
    // The edit passed on puts "red" over "red", but the new text holds "tan" at that place. Both
    // have the same length, so comparing sizes alone would not show the difference.
    other.replace(rules[0].declarations[0].valueRange.location, 3, "tan");
    EXPECT_FALSE(patchCSSRules(rules, 0, text, other, rules[0].declarations[0].valueRange, "red"));
}

} // namespace
