// The bulk records of a file's matches.

#include "search/project_search.h"

#include <QRandomGenerator>

namespace {

// Keeps a file's matches as small fixed-size entries that point into one common text buffer,
// instead of a string and an identifier for each match. A list is filled either by assigning whole
// records, which keep their identifiers, or by calling beginLine() for a line and then append()
// for each match on it, where identifiers are worked out from a seed when asked for. at() puts a
// whole record together again from the entry, the buffer and the identifier. The entries sit
// behind a shared pointer, and writers go through ownEntries() so that copies of a list don't see
// each other's changes.
constexpr qsizetype kMatchExcerptWidth = 200;
constexpr qsizetype kMatchExcerptLead = 40;
constexpr char16_t kMatchEllipsis = 0x2026;

// Each step, a shifted xor or a multiplication by an odd number, can be undone in 64 bits, so
// different inputs give different outputs. The identifiers rely on this to stay distinct.
quint64 mixBits(quint64 z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A fresh seed for a list's identifiers, from a generator of the thread's own
// started by the system's: far cheaper than asking the system every time.
quint64 newMatchSeed() {
    thread_local quint64 state = QRandomGenerator::system()->generate64();
    // The step is odd, so the state passes through all 2^64 values before one repeats.
    return mixBits(state += 0x9E3779B97F4A7C15ull);
}

} // namespace

TRVProjectMatches::TRVProjectMatches(const QList<TRVProjectMatch> &matches) { *this = matches; }

TRVProjectMatches &TRVProjectMatches::operator=(const QList<TRVProjectMatch> &matches) {
    *this = TRVProjectMatches();
    // Besides reserving, this creates the vector that the loop writes to directly through
    // m_entries.
    ownEntries().reserve(size_t(matches.size()));
    m_ids.reserve(matches.size());
    for (const TRVProjectMatch &match : matches) {
        Entry entry;
        entry.line = qint32(match.line);
        entry.column = qint32(match.column);
        entry.location = match.range.location;
        entry.length = match.range.length;
        // Must be read before the text is appended: for "abc" and then "de" the starts are 0 and
        // 3.
        entry.textStart = qint32(m_text.size());
        entry.textLength = qint32(match.lineText.size());
        entry.inLineLocation = qint32(match.matchInLine.location);
        entry.inLineLength = qint32(match.matchInLine.length);
        m_text.append(match.lineText);
        m_entries->push_back(entry);
        m_ids.append(match.id);
    }
    return *this;
}

QUuid TRVProjectMatches::id(qsizetype index) const {
    // Stored identifiers win over the seed, so m_ids must hold one for each entry or none at all.
    if (!m_ids.isEmpty()) return m_ids.at(index);
    // Two steps of splitmix64 from the seed: distinct for every index of a list.
    const quint64 high = mixBits(m_seed + quint64(2 * index + 1) * 0x9E3779B97F4A7C15ull);
    // Index 0 takes steps 1 and 2, index 1 takes steps 3 and 4, so no two indexes share a step.
    const quint64 low = mixBits(m_seed + quint64(2 * index + 2) * 0x9E3779B97F4A7C15ull);
    const auto byte = [](quint64 bits, int at) { return uchar(bits >> (8 * at)); };
    // Version 4 (random), DCE variant.
    return QUuid(uint(high >> 32), ushort(high >> 16), ushort((high & 0x0fff) | 0x4000),
                 uchar((byte(low, 7) & 0x3f) | 0x80), byte(low, 6), byte(low, 5), byte(low, 4), byte(low, 3),
                 byte(low, 2), byte(low, 1), byte(low, 0));
}

// The index isn't checked and must be within the list.
TRVProjectMatch TRVProjectMatches::at(qsizetype index) const {
    const Entry &e = (*m_entries)[size_t(index)];
    return {id(index), e.line, e.column, {e.location, e.length}, lineText(index).toString(),
            {e.inLineLocation, e.inLineLength}};
}

// Excerpts are compared as text and not by their offsets, so the buffers may be laid out
// differently. Identifiers count too: the same matches found under two different seeds are
// unequal.
bool TRVProjectMatches::operator==(const TRVProjectMatches &other) const {
    if (size() != other.size()) return false;
    for (qsizetype i = 0; i < size(); ++i) {
        const Entry &a = (*m_entries)[size_t(i)], &b = (*other.m_entries)[size_t(i)];
        if (a.line != b.line || a.column != b.column || a.location != b.location || a.length != b.length ||
            a.inLineLocation != b.inLineLocation || a.inLineLength != b.inLineLength ||
            lineText(i) != other.lineText(i) || id(i) != other.id(i))
            return false;
    }
    return true;
}

// Has to come before the append() calls for the line, which read m_line and m_lineStart. A start
// of -1 marks a line over 200 characters, whose excerpts append() cuts for each match.
void TRVProjectMatches::beginLine(QStringView text) {
    m_line = text;
    m_lineStart = -1;
    if (text.size() <= kMatchExcerptWidth) {
        m_lineStart = m_text.size();
        m_text.append(text);
    }
}

void TRVProjectMatches::append(qsizetype line, qsizetype column0, Regex::Range range) {
    // The seed is drawn with the first match and then left alone, since a new one would change the
    // identifiers already given out.
    if (isEmpty() && m_ids.isEmpty()) m_seed = newMatchSeed();
    // A list made of whole records keeps an identifier for each.
    if (!m_ids.isEmpty()) m_ids.append(QUuid::createUuid());
    Entry entry;
    entry.line = qint32(line);
    entry.column = qint32(column0 + 1);
    entry.location = range.location;
    entry.length = range.length;
    const qsizetype n = m_line.size(), c = column0, m = range.length;
    if (m_lineStart >= 0) {
        // A short line is every match's excerpt, kept once.
        entry.textStart = qint32(m_lineStart);
        entry.textLength = qint32(n);
        entry.inLineLocation = qint32(c);
        // A match that runs past the line's end is clipped: with n = 10, c = 8 and m = 5 the
        // length is 2.
        entry.inLineLength = qint32(std::min(std::max<qsizetype>(n - c, 0), m));
    } else {
        // A window of the long line around the match, "…" at each cut end.
        qsizetype s = std::max<qsizetype>(c - kMatchExcerptLead, 0);
        // Near the end the window slides back to stay full: with n = 300 and c = 290 the start
        // moves from 250 to 100.
        if (n < s + kMatchExcerptWidth) s = std::max<qsizetype>(n - kMatchExcerptWidth, 0);
        const qsizetype w = std::min(n - s, kMatchExcerptWidth);
        entry.textStart = qint32(m_text.size());
        if (s > 0) m_text.append(QChar(kMatchEllipsis));
        m_text.append(m_line.mid(s, w));
        if (s + w < n) m_text.append(QChar(kMatchEllipsis));
        entry.textLength = qint32(m_text.size() - entry.textStart);
        // The leading ellipsis shifts the match by one: with n = 1000 and c = 500 the window
        // starts at 460, and the match is at 41 in the excerpt.
        entry.inLineLocation = qint32(c - s + (s > 0 ? 1 : 0));
        // Clipped to what the window still holds: in that example 200 - 40 = 160 characters, even
        // for a match of 300.
        entry.inLineLength = qint32(std::min(std::max<qsizetype>(w - (c - s), 0), m));
    }
    ownEntries().push_back(entry);
}

// Copies the vector when another list shares it, so a write here leaves that list as it was.
// Changes to the entries have to go through this call first.
std::vector<TRVProjectMatches::Entry> &TRVProjectMatches::ownEntries() {
    if (!m_entries)
        m_entries = std::make_shared<std::vector<Entry>>();
    else if (m_entries.use_count() > 1)
        m_entries = std::make_shared<std::vector<Entry>>(*m_entries);
    return *m_entries;
}
