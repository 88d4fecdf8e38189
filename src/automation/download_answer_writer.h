#pragma once

#include <QByteArray>
#include <QString>

// remote.download's answer body, written while the file arrives:
// {"ok":true,"result":{"contentBase64":…,"path":…,"size":…,"text":…}}, in the
// order and with the escapes of compactAnswerJson, "text" for text files
// only. Each piece's whole groups of three bytes go into the body as Base64
// at once, so the file itself is never held, but while it is small enough to
// be given as text.
class TRVDownloadAnswerWriter {
public:
    // `expectedSize`: the file's size as listed (negative when unknown), for
    // the room reserved; a wrong one only costs growing.
    TRVDownloadAnswerWriter(QString path, qint64 expectedSize);

    void append(const char *data, qsizetype size);
    // The bytes appended so far.
    qint64 size() const { return m_size; }
    // The whole body; the writer is left empty.
    QByteArray finish();

private:
    void reserveFor(qint64 fileSize);

    QString m_path;
    QByteArray m_body;
    qint64 m_size = 0;
    unsigned char m_carry[3] = {};
    int m_carried = 0;
    // The file while it may still be given as text.
    QByteArray m_raw;
    bool m_keepsRaw = true;
};

// The same body written at once, from the whole file.
QByteArray downloadAnswer(QByteArray bytes, const QString &path);

// The standard Base64 alphabet: what writeBase64 writes, and uploads decode.
inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the bytes' standard Base64 at `out`, padded; returns where it ends.
// Ours rather than QByteArray::toBase64, which needs the whole file and
// returns a copy: each piece of a download is encoded into the answer as it
// arrives, with no second copy of the file (bench/run-server-tools-bench
// measures the memory and time a remote.download adds).
char *writeBase64(char *out, const char *bytes, qsizetype size);
