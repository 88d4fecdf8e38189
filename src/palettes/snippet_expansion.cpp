/*
 * Turns a trigger typed before the caret into the snippet body that replaces it. The search runs
 * backwards from the caret for the prefix, checks the characters between prefix and caret, then
 * looks the trigger up in the store's library. The result gives the range to replace and the new
 * text; the document itself is not touched here. Nothing is kept between calls, so a changed
 * prefix preference or library counts from the next call on.
 */
#include "palettes/snippet_expansion.h"

#include "palettes/snippet_store.h"
#include "platform/preferences.h"

namespace {

constexpr qsizetype kMaxTriggerLength = 48;

QString languageFolderName(TRVCodeLanguage language) {
    switch (language) {
    case TRVCodeLanguage::html: return QStringLiteral("HTML");
    case TRVCodeLanguage::css: return QStringLiteral("CSS");
    case TRVCodeLanguage::javascript: return QStringLiteral("JavaScript");
    case TRVCodeLanguage::php: return QStringLiteral("PHP");
    }
    // An empty name selects no folder: snippetForTrigger leaves out matches with an empty folder
    // name before it compares.
    return {};
}

bool isTriggerCharacter(char32_t c) {
    if (c == U'-' || c == U'_') return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

bool isAsciiText(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// Whether the text, lower-cased with the full Unicode mapping, equals
// `lowered`; ASCII text is compared without making a lower-cased copy.
bool lowersTo(const QString &text, const QString &lowered, bool loweredIsAscii) {
    // Other scripts' letters can lower to ASCII, such as the Kelvin sign U+212A to "k", so this
    // test can't be skipped when `lowered` is ASCII.
    if (!isAsciiText(text)) return text.toLower() == lowered;
    if (!loweredIsAscii || text.size() != lowered.size()) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text.at(i).unicode();
        if (c >= u'A' && c <= u'Z') c += u'a' - u'A';
        if (c != lowered.at(i).unicode()) return false;
    }
    return true;
}

} // namespace

std::optional<QString> snippetTriggerPrefix() {
    const auto stored = Preferences::standard().stringValue(QStringLiteral("TRVSnippetTriggerPrefix"));
    if (!stored) {
        // A stored value that isn't a string turns expansion off; a missing one gives the default.
        if (Preferences::standard().contains(QStringLiteral("TRVSnippetTriggerPrefix"))) return std::nullopt;
        return QStringLiteral("//");
    }
    const QString prefix = stored->trimmed();
    if (prefix.isEmpty()) return std::nullopt;
    return prefix;
}

bool snippetTriggerHasInvalidCharacter(const QString &text) {
    for (const char32_t c : text.toUcs4())
        if (!isTriggerCharacter(c)) return true;
    return false;
}

std::optional<QString> snippetForTrigger(const QString &trigger, TRVCodeLanguage language,
                                         const TRVSnippetStore &store) {
    const QString typed = trigger.toLower();
    const bool typedIsAscii = isAsciiText(typed);
    struct Match {
        const TRVSnippet *snippet;
        QString folder; // empty for a root snippet
    };
    std::vector<Match> byTrigger;
    std::vector<Match> byName;
    const auto consider = [&](const TRVSnippet &snippet, const QString &folder) {
        // Dropped before matching, so an empty snippet can't hide a filled one with the same
        // trigger.
        if (snippet.body.isEmpty()) return;
        if (lowersTo(snippet.trigger, typed, typedIsAscii))
            byTrigger.push_back({&snippet, folder});
        else if (lowersTo(snippet.name, typed, typedIsAscii))
            byName.push_back({&snippet, folder});
    };
    const TRVSnippetLibrary &library = store.library();
    for (const TRVSnippetFolder &folder : library.folders)
        for (const TRVSnippet &snippet : folder.snippets) consider(snippet, folder.name);
    // Root snippets come last, so the fallback to the first candidate prefers a snippet in a
    // folder.
    for (const TRVSnippet &snippet : library.rootSnippets) consider(snippet, {});
    // A single trigger match sets aside all name matches, even one in the language's folder.
    const std::vector<Match> &candidates = byTrigger.empty() ? byName : byTrigger;
    if (candidates.empty()) return std::nullopt;
    const QString wanted = languageFolderName(language);
    for (const Match &match : candidates)
        if (!match.folder.isEmpty() && match.folder.compare(wanted, Qt::CaseInsensitive) == 0)
            return match.snippet->body;
    return candidates.front().snippet->body;
}

std::optional<TRVSnippetExpansion> snippetExpansion(const QString &text, qsizetype caret, TRVCodeLanguage language) {
    return snippetExpansion(text, caret, language, TRVSnippetStore::shared());
}

std::optional<TRVSnippetExpansion> snippetExpansion(const QString &text, qsizetype caret, TRVCodeLanguage language,
                                                    const TRVSnippetStore &store) {
    const auto prefix = snippetTriggerPrefix();
    if (!prefix) return std::nullopt;
    if (caret < 1 || caret > text.size()) return std::nullopt;
    const qsizetype p = prefix->size();
    // With the prefix "//" and the caret at 100, the window is 50 units, so a long document costs
    // no more than a short one.
    const qsizetype window = std::min(p + kMaxTriggerLength, caret);
    const QStringView searched = QStringView(text).mid(caret - window, window);
    const qsizetype found = searched.lastIndexOf(*prefix, -1, Qt::CaseSensitive);
    if (found < 0) return std::nullopt;
    // In "<p>//nav" with the caret at 8, the prefix is found at 3, the trigger length is 8 - (3 +
    // 2) = 3 and the range is 3 with length 5.
    const qsizetype location = caret - window + found;
    const qsizetype triggerLength = caret - (location + p);
    if (triggerLength < 1 || triggerLength > kMaxTriggerLength) return std::nullopt;
    const QString trigger = text.mid(location + p, triggerLength);
    // A space is refused too, so an ordinary comment such as "// see nav" expands nothing, and a
    // snippet name with spaces can't be typed as a trigger.
    if (snippetTriggerHasInvalidCharacter(trigger)) return std::nullopt;
    auto body = snippetForTrigger(trigger, language, store);
    if (!body) return std::nullopt;
    return TRVSnippetExpansion{{location, caret - location}, std::move(*body)};
}
