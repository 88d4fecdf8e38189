#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A literal query found in a file's raw bytes, in the file's UTF-8 or
// Latin-1, with exactly the matches the query's regular expression (the
// escaped literal, maybe wrapped in word boundaries, maybe ignoring case) has
// over the decoded text: leftmost first, none overlapping.
//
// Only what the bytes can settle is done here. A query that holds a line
// break or a lone surrogate, or ignores case and holds a letter outside
// ASCII, or is a whole word with something outside ASCII at an end, has no
// ByteLiteral. A file the bytes can't settle (a character beside a whole-word
// candidate outside ASCII; with case ignored, a character whose case folding
// holds ASCII, such as ß, ﬁ or the Kelvin sign) is left to the expression.
class ByteLiteral {
public:
    enum class Encoding { utf8, latin1 };
    enum class Scan { done, needsExpression };

    static std::optional<ByteLiteral> of(const QString &query, bool isWholeWord, bool isCaseSensitive);
    // The same for a regular expression's pattern, when it stands for a
    // literal: plain characters and escaped syntax characters only, maybe
    // wrapped in "\b(?:" and ")\b" for a whole word.
    static std::optional<ByteLiteral> ofPattern(const QString &pattern, bool isCaseSensitive);

    // Appends the byte offsets of the matches, in order, until `starts` holds
    // `limit`. `ascii` says that no byte is 0x80 or above.
    Scan find(std::string_view bytes, Encoding encoding, bool ascii, size_t limit, std::vector<size_t> &starts) const;
    // Whether no match can be in the bytes, read in either encoding: none of
    // the query's spellings is there (nor, with case ignored, a character
    // that folds to part of it). Needs no look at the encoding, so a file
    // without a match is passed over at the pace of a byte search.
    bool isAbsentFrom(std::string_view bytes) const;
    // Whether the text holds something only the expression can judge
    // (with case ignored, a character of foldsToAscii this query may meet).
    bool needsExpression(std::string_view bytes, Encoding encoding, bool ascii) const;
    // Where the query's text (word boundaries aside) next occurs at or after
    // `from`, or npos; for a text that doesn't need the expression.
    size_t next(std::string_view bytes, Encoding encoding, size_t from) const;
    // The query's length in the encoding's bytes; 0 when the encoding can't spell it.
    size_t byteLength(Encoding encoding) const { return needle(encoding).size(); }
    // The query's length in UTF-16 units, which every match has.
    qsizetype unitLength() const { return m_units; }

    // The characters outside ASCII whose full case folding holds ASCII, with
    // the ASCII of their folding: with case ignored, the only ones an ASCII
    // query may meet beyond ASCII itself, and only when it holds one of
    // those characters. Sorted.
    struct Fold {
        char32_t character;
        const char *ascii;
    };
    static const std::vector<Fold> &foldsToAscii();

private:
    ByteLiteral() = default;
    const std::string &needle(Encoding encoding) const { return encoding == Encoding::utf8 ? m_utf8 : m_latin1; }
    size_t nextOf(std::string_view bytes, const std::string &needle, size_t from) const;
    bool holdsFoldToAscii(std::string_view bytes, Encoding encoding) const;

    std::string m_utf8;
    // Empty when Latin-1 can't spell the query.
    std::string m_latin1;
    qsizetype m_units = 0;
    // ASCII letters stand for both cases; the needles are lower case.
    bool m_folded = false;
    bool m_wholeWord = false;
    // With case ignored, the characters of foldsToAscii this query may meet. Sorted.
    std::vector<char32_t> m_folds;
    // The bytes that begin those characters in UTF-8 or spell them in Latin-1.
    std::vector<unsigned char> m_foldBytes;
    // Where in the needle the two bytes least likely in text are, sought first.
    struct Probe {
        size_t first = 0;
        size_t second = 0;
    };
    static Probe probeOf(const std::string &needle, bool folded);
    Probe m_probeUtf8;
    Probe m_probeLatin1;
};

// The vector instructions the byte searches use: the widest the processor
// has, unless a test asks for narrower ones to check them too.
enum class ByteVectors { none, sse2, ssse3, avx2 };
void limitByteVectors(ByteVectors widest);

// Whether the bytes are UTF-8 as Qt's decoder takes them: no overlong form,
// surrogate, code point past U+10FFFF or cut-off sequence. `ascii` tells
// whether every byte is below 0x80.
bool isUtf8Text(std::string_view bytes, bool *ascii);

// Where decoding a file's bytes stands: the byte offset, the UTF-16 units and
// the line feeds before it. Moves forward only.
struct ByteCursor {
    size_t byte = 0;
    qsizetype unit = 0;
    qsizetype lineFeeds = 0;
    // Moves to `to`, counting the units and line feeds passed.
    void advance(std::string_view bytes, bool utf8, size_t to);
};
