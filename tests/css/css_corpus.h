/*
 * Gathers CSS input, draws random declaration edits for it and judges the planned results. Files
 * come from cssCorpus, which builds its list once and shares it. CSSFuzzer::step then draws an
 * edit from a parse, plan hands it to the matching edit function, and checkPlannedEdit compares
 * the planned range with that same parse. After the caller applies the edit and parses again,
 * checkReparse compares the rule before and after. Text, parse and step must belong together,
 * since the ranges are offsets into that exact text. Both checkers return an empty string for a
 * right result.
 */
#pragma once

// The style sheets and pages of installed Debian packages, and random
// declaration edits over them, for the CSS parser's and write-back's tests.

#include "css/css_edits.h"
#include "css/css_rules.h"
#include "css/css_values.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

struct CSSCorpusFile {
    QString path; // where it was read, or a made-up name for a hostile variant
    QString name; // the file name the parser is given
    QString text;
    bool variant = false; // made here from a real file
};

// UTF-8, else ISO 8859-1, as the editor decodes files.
inline QString decodedText(const QByteArray &bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoding happens when the result is converted to QString, so the type must stay spelled
    // out: with auto, hasError would be asked before a byte had been read.
    QString text = utf8(bytes);
    // One malformed sequence sends the whole file to Latin-1, which maps each byte to one
    // character and so can't fail.
    if (utf8.hasError()) return QString::fromLatin1(bytes);
    return text;
}

// Every *.css under /usr/share/javascript and /usr/share/doc and every HTML
// page under /usr/share/doc (links followed, each file once), sorted by path;
// then hostile variants of a few: CR LF line breaks, bytes that are not UTF-8,
// lone surrogates, and names with blanks at their ends.
inline const std::vector<CSSCorpusFile> &cssCorpus() {
    static const std::vector<CSSCorpusFile> corpus = [] {
        // Keyed by the canonical path so that links to one file collapse into one entry; the map's
        // order also makes the corpus order independent of how the directory walk runs.
        std::map<QString, QString> found; // canonical path -> path
        const auto walk = [&](const QString &root, const QStringList &patterns) {
            QDirIterator it(root, patterns, QDir::Files | QDir::Readable,
                            QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                if (info.size() > 4 * 1024 * 1024) continue;
                // emplace keeps the first entry for a canonical path. A style sheet under doc that
                // links into javascript therefore keeps its javascript path, because that root is
                // walked first.
                found.emplace(info.canonicalFilePath(), info.filePath());
            }
        };
        walk("/usr/share/javascript", {"*.css"});
        walk("/usr/share/doc", {"*.css", "*.html", "*.htm"});
        std::vector<CSSCorpusFile> files;
        for (const auto &[canonical, path] : found) {
            QFile file(canonical);
            if (!file.open(QIODevice::ReadOnly)) continue;
            files.push_back({path, QFileInfo(path).fileName(), decodedText(file.readAll())});
        }
        std::vector<CSSCorpusFile> hostile;
        for (const CSSCorpusFile &file : files) {
            if (file.path.endsWith("jquery-ui-themes/redmond/jquery-ui.css")) {
                hostile.push_back({file.path + " (CR LF)", file.name, QString(file.text).replace("\n", "\r\n"), true});
                hostile.push_back({file.path + " (blank at the start)", "  " + file.name, file.text, true});
                hostile.push_back({file.path + " (blank at the end)", file.name + " ", file.text, true});
                QByteArray bytes = file.text.toUtf8();
                // The bytes FF and FE never occur in UTF-8, so decodedText falls back to Latin-1
                // and every opening brace is followed by the two characters U+00FF and U+00FE.
                bytes.replace("{", "{\xff\xfe");
                hostile.push_back({file.path + " (not UTF-8)", file.name, decodedText(bytes), true});
                QString surrogates = file.text;
                // With a space after it, U+D800 lacks the second half of its surrogate pair.
                surrogates.replace(": ", QString(":") + QChar(0xD800) + " ");
                hostile.push_back({file.path + " (lone surrogates)", file.name, surrogates, true});
            }
        }
        files.insert(files.end(), hostile.begin(), hostile.end());
        return files;
    }();
    return corpus;
}

// The first corpus file whose path ends with each of the endings, in their
// order; an ending nothing matches is left out (compare the sizes).
inline std::vector<const CSSCorpusFile *> cssCorpusFilesEndingWith(const QStringList &endings) {
    // Points into the static corpus, so the pointers stay valid. Since unmatched endings leave no
    // gap, position i belongs to endings[i] only when both sizes agree.
    std::vector<const CSSCorpusFile *> files;
    for (const QString &end : endings)
        for (const CSSCorpusFile &file : cssCorpus())
            if (file.path.endsWith(end)) {
                files.push_back(&file);
                break;
            }
    return files;
}

// Whether the corpus packages are there (scripts/install-deps installs them).
inline QString missingCorpusPackages() {
    QStringList missing;
    const std::pair<const char *, const char *> needed[] = {
        {"/usr/share/javascript/bootstrap5/css/bootstrap.css", "libjs-bootstrap5"},
        {"/usr/share/javascript/bootstrap4/css/bootstrap.min.css", "libjs-bootstrap4"},
        {"/usr/share/javascript/jquery-ui/themes/base/jquery-ui.css", "libjs-jquery-ui"},
        {"/usr/share/javascript/jquery-ui-themes/redmond/jquery-ui.css", "libjs-jquery-ui-theme-redmond"},
        {"/usr/share/doc/libjs-jquery-ui-docs", "libjs-jquery-ui-docs"},
    };
    for (const auto &[path, package] : needed)
        if (!QFileInfo::exists(QString::fromLatin1(path))) missing << QString::fromLatin1(package);
    return missing.join(", ");
}

// ---- Random edits ----

enum class CSSFuzzOperation { setValue, rename, remove, add, setExisting, setNew, setEmpty };

inline const char *operationName(CSSFuzzOperation op) {
    switch (op) {
    case CSSFuzzOperation::setValue: return "set value";
    case CSSFuzzOperation::rename: return "rename";
    case CSSFuzzOperation::remove: return "remove";
    case CSSFuzzOperation::add: return "add";
    case CSSFuzzOperation::setExisting: return "setProperty (existing)";
    case CSSFuzzOperation::setNew: return "setProperty (new)";
    case CSSFuzzOperation::setEmpty: return "setProperty (empty)";
    }
    return "?";
}

// One drawn edit. The key selects the rule; setValue, rename and remove then go by index, while
// add and the setProperty operations go by name and leave the index unused.
struct CSSFuzzStep {
    CSSFuzzOperation operation = CSSFuzzOperation::setValue;
    QString key;
    qsizetype index = 0;
    QString name;
    QString value;
    // Whether the text can break the rule's parse (";", "}", an open quote…):
    // then only the ranges are checked, not what a re-parse reads.
    bool hostile = false;

    std::string describe() const {
        return std::string(operationName(operation)) + " on " + key.toStdString() + " #" + std::to_string(index) +
               " name '" + name.toStdString() + "' value '" + value.toStdString() + "'";
    }
};

// Draws edits from a seeded generator. The same seed gives the same steps only while the sequence
// of calls and the sizes of the rule lists stay the same, since both steer what is drawn.
class CSSFuzzer {
public:
    explicit CSSFuzzer(quint32 seed) : m_random(seed) {}

    // Gives 0 to n - 1, and 0 for n of zero or less. The result is no valid index into an empty
    // list, so step needs at least one rule.
    int bounded(int n) { return n <= 0 ? 0 : int(m_random.bounded(n)); }

    // A random edit of a random rule of the parse.
    CSSFuzzStep step(const std::vector<TRVCSSRule> &rules) {
        // checkReparse expects each of these to read back whole, including the one with a ; inside
        // url(). A value that can end or open something in the rule belongs in the hostile list
        // instead.
        static const QStringList clean{
            "red", "12px", "#FF0000AA", "1px solid rgba(0, 0, 0, .5)", "\"Noto Sans\", 'serif'",
            QString::fromUtf8("\U0001F600 and \U0001F469\u200D\U0001F4BB"), "  padded value \t",
            "url(data:image/png;base64,AAAA)", "a\r\nb", "x !important", QString("x") + QChar(0xDC00)};
        static const QStringList hostile{"a;b", "x}y", "'open", "\"", "(", "/* open", "}", "{", "a\\",
                                         "</style>", "c: d; e"};
        static const QStringList empty{"", " \r\n\t"};
        static const QStringList cleanNames{"x-new", "--brand", "FONT-SIZE", QString::fromUtf8("\U0001F600-emoji"),
                                            " padded\t"};
        static const QStringList hostileNames{"a:b", "x;y", "}", "'q"};

        CSSFuzzStep s;
        const TRVCSSRule &rule = rules[size_t(bounded(int(rules.size())))];
        s.key = rule.key();
        // The cast relies on the seven enumerators running from 0 to 6; a new operation needs a
        // larger bound or it is never drawn.
        s.operation = CSSFuzzOperation(bounded(7));
        const int count = int(rule.declarations.size());
        // Now and then an index past either end.
        s.index = bounded(12) == 0 ? (bounded(2) ? -1 : count) : bounded(count);
        const auto pickValue = [&] {
            // Of ten outcomes, 0 to 5 take a clean value, 6 to 8 a hostile one and 9 an empty one.
            const int kind = bounded(10);
            if (kind < 6) return clean.at(bounded(int(clean.size())));
            if (kind < 9) {
                s.hostile = true;
                return hostile.at(bounded(int(hostile.size())));
            }
            return empty.at(bounded(int(empty.size())));
        };
        const auto pickName = [&] {
            // One name in five is hostile. Like pickValue, this only raises the flag and never
            // clears it, so a clean value drawn after a hostile name leaves the step hostile.
            if (bounded(5) == 0) {
                s.hostile = true;
                return hostileNames.at(bounded(int(hostileNames.size())));
            }
            return cleanNames.at(bounded(int(cleanNames.size())));
        };
        switch (s.operation) {
        case CSSFuzzOperation::setValue: s.value = pickValue(); break;
        case CSSFuzzOperation::rename: s.name = pickName(); break;
        case CSSFuzzOperation::remove: break;
        case CSSFuzzOperation::add:
            s.name = pickName();
            s.value = bounded(4) == 0 ? QString() : pickValue();
            break;
        case CSSFuzzOperation::setExisting:
            if (count > 0) {
                s.name = rule.declarations[size_t(bounded(count))].property;
                if (bounded(2)) s.name = s.name.toUpper();
            } else {
                s.name = pickName();
            }
            s.value = pickValue();
            break;
        case CSSFuzzOperation::setNew:
            // The name may exist after all, from the sheet (FONT-SIZE) or from an earlier step.
            // The checkers therefore search the declarations instead of going by the operation.
            s.name = pickName();
            s.value = pickValue();
            break;
        case CSSFuzzOperation::setEmpty:
            s.name = count > 0 ? rule.declarations[size_t(bounded(count))].property : pickName();
            s.value = empty.at(bounded(int(empty.size())));
            break;
        }
        return s;
    }

private:
    QRandomGenerator m_random;
};

// Changes no text: the caller applies the edit. The three setProperty operations share one call,
// since they differ just in how step chose the name and value.
inline TRVCSSEditPlan plan(const CSSFuzzStep &s, const QString &text, const QString &fileName) {
    switch (s.operation) {
    case CSSFuzzOperation::setValue: return cssSetDeclarationValue(text, fileName, s.key, s.index, s.value);
    case CSSFuzzOperation::rename: return cssSetDeclarationName(text, fileName, s.key, s.index, s.name);
    case CSSFuzzOperation::remove: return cssRemoveDeclaration(text, fileName, s.key, s.index);
    case CSSFuzzOperation::add: return cssInsertDeclaration(text, fileName, s.key, s.name, s.value);
    case CSSFuzzOperation::setExisting:
    case CSSFuzzOperation::setNew:
    case CSSFuzzOperation::setEmpty: return cssSetProperty(text, fileName, s.key, s.name, s.value);
    }
    return {};
}

inline QString rangeText(const QString &text, TRVTextRange range) { return text.mid(range.location, range.length); }

inline QString trimmedCSSWhitespace(const QString &text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isCSSWhitespace(text.at(start).unicode())) ++start;
    while (end > start && isCSSWhitespace(text.at(end - 1).unicode())) --end;
    return text.mid(start, end - start);
}

// What the edit of a step must be, given the parse it was made from: an empty
// text when it is right, else what is wrong.
inline std::string checkPlannedEdit(const CSSFuzzStep &s, const QString &text, const TRVCSSRule &rule,
                                    const TRVCSSEditPlan &planned) {
    if (!planned.ruleFound) return "the rule was not found by its key";
    // No edit passes here for every operation, because there is no range to judge. Whether one
    // should have been made shows in checkReparse, which compares declaration counts and values.
    if (!planned.edit) return {};
    const TRVCSSEdit &edit = *planned.edit;
    if (edit.range.location < 0 || edit.range.length < 0 || edit.range.end() > text.size())
        return "the range lies outside the text";
    if (edit.range.location < rule.bodyRange.location || edit.range.end() > rule.bodyRange.end())
        return "the range reaches outside the rule's body";
    const bool validIndex = s.index >= 0 && s.index < qsizetype(rule.declarations.size());
    const TRVCSSDeclaration *declaration = validIndex ? &rule.declarations[size_t(s.index)] : nullptr;
    // A removal takes the declaration (without the blanks and line breaks
    // before the brace of one that has no ";"), the spaces and tabs before it
    // and one whole line break before those.
    const auto isRemovalOf = [&](const TRVCSSDeclaration &d) {
        const QString removed = rangeText(text, edit.range);
        QString declarationText = rangeText(text, d.declarationRange);
        if (!declarationText.endsWith(u';')) {
            const qsizetype valueLength = d.valueRange.end() - d.declarationRange.location;
            // Cuts trailing blanks, but never past the value's end. For a declaration of 6 units,
            // "b: c" plus a space and a line break, valueLength is 4 and two units are cut.
            while (declarationText.size() > std::max<qsizetype>(valueLength, 0) &&
                   QStringLiteral(" \t\r\n").contains(declarationText.back()))
                declarationText.chop(1);
        }
        if (!edit.replacement.isEmpty() || !removed.endsWith(declarationText)) return false;
        // What is left in front of the declaration. If a line break, two spaces and "b: c;" were
        // removed, the break is taken off and the spaces pass, while a second break would fail.
        QString before = removed.chopped(declarationText.size());
        if (before.startsWith(QStringLiteral("\r\n"))) before.remove(0, 2);
        else if (before.startsWith(u'\n') || before.startsWith(u'\r')) before.remove(0, 1);
        for (QChar c : before)
            if (c != u' ' && c != u'\t') return false;
        return true;
    };
    switch (s.operation) {
    case CSSFuzzOperation::setValue:
        if (!declaration) return "an edit for an index out of range";
        if (trimmedCSSInput(s.value).isEmpty()) return isRemovalOf(*declaration) ? "" : "not the declaration's removal";
        if (edit.range != declaration->valueRange) return "set value replaced more than the value's range";
        return edit.replacement == trimmedCSSInput(s.value) ? "" : "the value written is not the trimmed value";
    case CSSFuzzOperation::rename:
        if (!declaration) return "an edit for an index out of range";
        return edit.range == declaration->propertyRange ? "" : "a rename replaced more than the property";
    case CSSFuzzOperation::remove:
        if (!declaration) return "an edit for an index out of range";
        return isRemovalOf(*declaration) ? "" : "not the declaration's removal";
    default: break;
    }
    // setProperty: the first declaration of that name, any case.
    for (const TRVCSSDeclaration &d : rule.declarations) {
        // add skips the search, so it is held to the insertion rules even when the property exists
        // already. The setProperty operations stop at the first match.
        if (s.operation == CSSFuzzOperation::add || d.property.compare(s.name, Qt::CaseInsensitive) != 0) continue;
        if (trimmedCSSInput(s.value).isEmpty()) return isRemovalOf(d) ? "" : "not the first declaration's removal";
        return edit.range == d.valueRange ? "" : "setProperty replaced more than the first match's value";
    }
    // An insertion: after the brace of an empty rule, after the last
    // declaration's ";", or, when it has none, right after its value with
    // the missing ";" first. It replaces nothing.
    if (edit.range.length != 0) return "an insertion replaced text";
    if (rule.declarations.empty())
        return edit.range.location == rule.bodyRange.location ? "" : "an insertion at the wrong place";
    const TRVCSSDeclaration &last = rule.declarations.back();
    const qsizetype end = last.declarationRange.end();
    // In a{b: c;} the declaration ends at 7 and the value at 6, so the insertion belongs at 7.
    // Comparing with the value's end first keeps a ; that belongs to the value from counting as
    // the terminator.
    if (end > last.valueRange.end() && text.at(end - 1) == u';')
        return edit.range.location == end ? "" : "an insertion at the wrong place";
    if (edit.range.location != last.valueRange.end()) return "an insertion at the wrong place";
    return edit.replacement.startsWith(u';') ? "" : "no semicolon ends the declaration before the insertion";
}

// What a re-parse of the changed text must read for a step whose texts can't
// break the rule: empty when right.
inline std::string checkReparse(const CSSFuzzStep &s, const TRVCSSRule &before, const TRVCSSRule &after) {
    const auto count = [](const TRVCSSRule &r) { return qsizetype(r.declarations.size()); };
    const bool validIndex = s.index >= 0 && s.index < count(before);
    const QString value = trimmedCSSInput(s.value);
    // Past the last declaration this gives a marker text, so a lost declaration fails the
    // comparison instead of being read out of bounds.
    const auto valueAt = [&](qsizetype i) { return i < count(after) ? after.declarations[size_t(i)].value : QString("<none>"); };
    const auto expectAdded = [&](const QString &addedValue) -> std::string {
        if (count(after) != count(before) + 1) return "no declaration was added";
        const TRVCSSDeclaration &last = after.declarations.back();
        if (last.property != trimmedCSSWhitespace(s.name) || last.value != trimmedCSSWhitespace(addedValue))
            return "the added declaration reads differently";
        return {};
    };
    switch (s.operation) {
    case CSSFuzzOperation::setValue:
        if (!validIndex) return count(after) == count(before) ? "" : "the rule changed";
        if (value.isEmpty()) return count(after) == count(before) - 1 ? "" : "the declaration was not removed";
        return valueAt(s.index) == value ? "" : "the value reads " + valueAt(s.index).toStdString();
    case CSSFuzzOperation::rename:
        if (!validIndex || trimmedCSSInput(s.name).isEmpty()) return {};
        return after.declarations[size_t(s.index)].property == trimmedCSSInput(s.name) ? "" : "the name reads differently";
    case CSSFuzzOperation::remove:
        if (!validIndex) return {};
        return count(after) == count(before) - 1 ? "" : "the declaration was not removed";
    // Only a value with no characters is expected to become inherit; one made of blanks is
    // compared in its trimmed form.
    case CSSFuzzOperation::add: return expectAdded(s.value.isEmpty() ? QString("inherit") : s.value);
    default: break;
    }
    // For setProperty, finds the first match in the old rule and expects the new value at the same
    // position, as replacing a value doesn't move declarations.
    for (qsizetype i = 0; i < count(before); ++i) {
        if (before.declarations[size_t(i)].property.compare(s.name, Qt::CaseInsensitive) != 0) continue;
        if (value.isEmpty()) return count(after) == count(before) - 1 ? "" : "the declaration was not removed";
        return valueAt(i) == value ? "" : "the value reads " + valueAt(i).toStdString();
    }
    // No declaration had the name, so clearing it must change nothing, while a real value must
    // have been added.
    if (value.isEmpty()) return count(after) == count(before) ? "" : "the rule changed";
    return expectAdded(value);
}
