#include "automation/download_answer_writer.h"

#include "automation/answer_json.h"
#include "platform/memory_advice.h"
#include "workspace/open_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr char kAnswerHead[] = R"({"ok":true,"result":{"contentBase64":")";
constexpr qsizetype kAnswerHeadSize = sizeof kAnswerHead - 1;
// The least room taken at a time while the body grows.
constexpr qsizetype kMinimumGrowth = 64 * 1024;
// How much of its start decodeTextFile looks through for a NUL.
constexpr qint64 kTextHeadBytes = 8192;

qint64 encodedSize(qint64 bytes) { return (bytes + 2) / 3 * 4; }

// Whole groups of three; returns where the Base64 ends.
char *writeGroups(char *out, const unsigned char *in, qsizetype groups) {
    for (const unsigned char *end = in + 3 * groups; in < end; in += 3) {
        const quint32 bits = quint32(in[0]) << 16 | quint32(in[1]) << 8 | in[2];
        out[0] = kBase64Alphabet[bits >> 18];
        out[1] = kBase64Alphabet[(bits >> 12) & 0x3F];
        out[2] = kBase64Alphabet[(bits >> 6) & 0x3F];
        out[3] = kBase64Alphabet[bits & 0x3F];
        out += 4;
    }
    return out;
}

// The last one or two bytes, padded.
char *writeTail(char *out, const unsigned char *in, qsizetype rest) {
    if (rest <= 0) return out;
    const quint32 bits = quint32(in[0]) << 16 | (rest == 2 ? quint32(in[1]) << 8 : 0);
    out[0] = kBase64Alphabet[bits >> 18];
    out[1] = kBase64Alphabet[(bits >> 12) & 0x3F];
    out[2] = rest == 2 ? kBase64Alphabet[(bits >> 6) & 0x3F] : '=';
    out[3] = '=';
    return out + 4;
}

} // namespace

char *writeBase64(char *out, const char *bytes, qsizetype size) {
    const auto *in = reinterpret_cast<const unsigned char *>(bytes);
    out = writeGroups(out, in, size / 3);
    return writeTail(out, in + size / 3 * 3, size % 3);
}

TRVDownloadAnswerWriter::TRVDownloadAnswerWriter(QString path, qint64 expectedSize) : m_path(std::move(path)) {
    reserveFor(std::max<qint64>(expectedSize, 0));
    m_body.append(kAnswerHead, kAnswerHeadSize);
}

// Room for the Base64 of `fileSize` bytes and the rest: escaped, a path takes
// at most six bytes a character, and a text file's text about twice its bytes.
void TRVDownloadAnswerWriter::reserveFor(qint64 fileSize) {
    const qint64 wanted = kAnswerHeadSize + encodedSize(fileSize) + 6 * m_path.size() +
                          (fileSize <= kMaxTextFileBytes ? 2 * fileSize : 0) + 96;
    if (wanted <= m_body.capacity()) return;
    m_body.reserve(qsizetype(wanted));
    adviseLargePages(m_body.data(), m_body.capacity());
}

void TRVDownloadAnswerWriter::append(const char *data, qsizetype size) {
    if (size <= 0) return;
    const auto *in = reinterpret_cast<const unsigned char *>(data);
    const qint64 total = m_size + size;
    // A file with a NUL in its head is binary, one past the limit no text.
    const qsizetype head = qsizetype(std::clamp<qint64>(kTextHeadBytes - m_size, 0, size));
    if (m_keepsRaw && (total > kMaxTextFileBytes || std::memchr(data, 0, size_t(head)))) {
        m_keepsRaw = false;
        m_raw = QByteArray();
    }
    if (m_keepsRaw) m_raw.append(data, size);
    // Room for every whole group so far; a body that grows at least doubles.
    const qsizetype end = kAnswerHeadSize + qsizetype(total / 3 * 4);
    if (end > m_body.capacity()) reserveFor(std::max<qint64>(total, (m_body.capacity() + kMinimumGrowth) / 4 * 3 * 2));
    qsizetype written = m_body.size();
    m_body.resize(end);
    char *out = m_body.data() + written;
    // A group begun in the last piece.
    while (m_carried > 0 && size > 0) {
        m_carry[m_carried++] = *in++;
        --size;
        if (m_carried == 3) {
            out = writeGroups(out, m_carry, 1);
            m_carried = 0;
        }
    }
    out = writeGroups(out, in, size / 3);
    for (qsizetype i = size / 3 * 3; i < size; ++i) m_carry[m_carried++] = in[i];
    m_size = total;
}

QByteArray TRVDownloadAnswerWriter::finish() {
    const qsizetype written = m_body.size();
    m_body.resize(written + (m_carried > 0 ? 4 : 0));
    writeTail(m_body.data() + written, m_carry, m_carried);
    m_carried = 0;
    m_body.append(R"(","path":)");
    appendAnswerJsonString(m_body, m_path);
    m_body.append(R"(,"size":)").append(QByteArray::number(m_size));
    if (m_keepsRaw) {
        const DecodedText decoded = decodeTextFile(std::exchange(m_raw, QByteArray()));
        if (decoded.outcome == DecodedText::Outcome::text) {
            m_body.append(R"(,"text":)");
            appendAnswerJsonString(m_body, decoded.text);
        }
    }
    m_body.append("}}");
    return std::exchange(m_body, QByteArray());
}

// One buffer holds it all: the Base64 goes straight into it, never through a
// JSON value.
QByteArray downloadAnswer(QByteArray bytes, const QString &path) {
    static constexpr char head[] = R"({"ok":true,"result":{"contentBase64":")";
    constexpr qsizetype headSize = sizeof head - 1;
    const qint64 size = bytes.size();
    const DecodedText decoded = decodeTextFile(bytes);
    const bool text = decoded.outcome == DecodedText::Outcome::text;
    const qsizetype encodedSize = (size + 2) / 3 * 4;
    // Room for the rest too: escaped, a path takes at most six bytes a
    // character, and a text file's text about twice its bytes.
    QByteArray body;
    body.reserve(headSize + encodedSize + 6 * path.size() + (text ? 2 * size : 0) + 96);
    adviseLargePages(body.data(), body.capacity());
    body.append(head, headSize);
    body.resize(headSize + encodedSize);
    writeBase64(body.data() + headSize, bytes.constData(), bytes.size());
    bytes = QByteArray();
    body.append(R"(","path":)");
    appendAnswerJsonString(body, path);
    body.append(R"(,"size":)").append(QByteArray::number(size));
    if (text) {
        body.append(R"(,"text":)");
        appendAnswerJsonString(body, decoded.text);
    }
    body.append("}}");
    return body;
}
