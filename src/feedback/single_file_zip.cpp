/*
 * Builds a ZIP archive in memory from one name and one block of data. zipSingleFile takes the
 * checksum, tries deflateRaw, and then writes the local header, the content, the central directory
 * entry and the end record in that order, since the later parts give the sizes and offsets of the
 * earlier ones.
 */
#include "feedback/single_file_zip.h"

#include <zlib.h>

#include <algorithm>

namespace {

// Low byte first, as ZIP requires: 0x0800 is written as 00 08.
void zipPut16(QByteArray &out, std::uint32_t value) {
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void zipPut32(QByteArray &out, std::uint32_t value) {
    zipPut16(out, value & 0xFFFF);
    zipPut16(out, value >> 16);
}

// Keeps the data size within the format's 32-bit size fields.
constexpr qint64 kZipMaxData = 0xFFFFFFEFLL;

} // namespace

std::uint32_t crc32(const QByteArray &data) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const char *p = data.constData();
    for (qint64 left = data.size(); left > 0;) {
        // zlib takes a 32-bit length, so data over 1 GiB goes in slices, each continuing from the
        // previous checksum.
        const uInt slice = uInt(std::min<qint64>(left, 1 << 30));
        crc = ::crc32(crc, reinterpret_cast<const Bytef *>(p), slice);
        p += slice;
        left -= slice;
    }
    return std::uint32_t(crc);
}

std::optional<QByteArray> deflateRaw(const QByteArray &data) {
    if (data.isEmpty()) return std::nullopt;
    z_stream stream{};
    // Negative window bits ask for raw deflate, the form ZIP entries hold; 15 is the 32 KiB
    // window.
    if (deflateInit2(&stream, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    const qint64 n = data.size();
    QByteArray out(n + n / 2 + 128, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    // zlib's counters are 32-bit: feed and drain in slices.
    qint64 inLeft = n;
    qint64 outLeft = out.size();
    int result = Z_OK;
    while (result == Z_OK) {
        const uInt inSlice = uInt(std::min<qint64>(inLeft, 1 << 30));
        const uInt outSlice = uInt(std::min<qint64>(outLeft, 1 << 30));
        stream.avail_in = inSlice;
        stream.avail_out = outSlice;
        // Z_FINISH is passed only when the slice holds all the remaining input; finishing earlier
        // would end the stream before the later slices.
        result = deflate(&stream, inSlice == inLeft ? Z_FINISH : Z_NO_FLUSH);
        inLeft -= inSlice - stream.avail_in;
        outLeft -= outSlice - stream.avail_out;
        // No output room is left and the stream isn't finished; the result stays Z_OK, which the
        // check below turns into none.
        if (result == Z_OK && outSlice == 0) break;
    }
    const qint64 written = out.size() - outLeft;
    deflateEnd(&stream);
    if (result != Z_STREAM_END || written == 0) return std::nullopt;
    out.truncate(written);
    return out;
}

std::uint32_t dosDateTime(const QDateTime &localTime) {
    // An invalid time becomes 1980-01-01 00:00, as month and day can't be 0.
    if (!localTime.isValid()) return (1u << 5 | 1u) << 16;
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    const int year = std::clamp(date.year(), 1980, 2107);
    // Seconds are kept in steps of two. 2024-03-15 13:45:30 gives time 26624 + 1440 + 15 = 28079
    // and date 22528 + 96 + 15 = 22639.
    const std::uint32_t dosTime = std::uint32_t(time.hour() * 2048 + time.minute() * 32 + time.second() / 2);
    const std::uint32_t dosDate = std::uint32_t((year - 1980) * 512 + date.month() * 32 + date.day());
    return dosDate << 16 | dosTime;
}

std::uint32_t dosDateTime() { return dosDateTime(QDateTime::currentDateTime()); }

std::optional<QByteArray> zipSingleFile(const QString &name, const QByteArray &data) {
    return zipSingleFile(name, data, dosDateTime());
}

std::optional<QByteArray> zipSingleFile(const QString &name, const QByteArray &data, std::uint32_t dosTime) {
    if (data.size() > kZipMaxData) return std::nullopt;
    const QByteArray utf8Name = name.toUtf8();
    // The round trip refuses names that UTF-8 can't carry, such as one with a lone surrogate.
    if (utf8Name.isEmpty() || utf8Name.size() > 65535 || QString::fromUtf8(utf8Name) != name) return std::nullopt;
    const std::uint32_t crc = crc32(data);
    const std::optional<QByteArray> deflated = deflateRaw(data);
    // Deflate must save at least one byte; otherwise, and for empty data, the bytes are stored as
    // they are with method 0.
    const bool useDeflate = deflated && !deflated->isEmpty() && deflated->size() < data.size();
    const QByteArray &stored = useDeflate ? *deflated : data;
    const std::uint32_t method = useDeflate ? 8 : 0;

    QByteArray out;
    // 98 is the fixed parts together: 30 for the local header, 46 for the central entry and 22 for
    // the end record. The name appears twice.
    out.reserve(98 + 2 * utf8Name.size() + stored.size());
    zipPut32(out, 0x04034B50);
    zipPut16(out, 20);
    // Bit 11 marks the name as UTF-8.
    zipPut16(out, 0x0800);
    zipPut16(out, method);
    zipPut32(out, dosTime);
    zipPut32(out, crc);
    zipPut32(out, std::uint32_t(stored.size()));
    zipPut32(out, std::uint32_t(data.size()));
    zipPut16(out, std::uint32_t(utf8Name.size()));
    zipPut16(out, 0);
    out.append(utf8Name);
    out.append(stored);

    const qint64 centralOffset = out.size();
    zipPut32(out, 0x02014B50);
    zipPut16(out, 0x0314); // made by: Unix host, so readers take the mode and the UTF-8 name as written
    zipPut16(out, 20);
    zipPut16(out, 0x0800);
    zipPut16(out, method);
    zipPut32(out, dosTime);
    zipPut32(out, crc);
    zipPut32(out, std::uint32_t(stored.size()));
    zipPut32(out, std::uint32_t(data.size()));
    zipPut16(out, std::uint32_t(utf8Name.size()));
    zipPut16(out, 0);
    zipPut16(out, 0);
    zipPut16(out, 0);
    zipPut16(out, 0);
    // The upper half is the Unix mode, octal 100644: a regular file its owner can write and others
    // can read.
    zipPut32(out, 0x81A40000u);
    zipPut32(out, 0);
    out.append(utf8Name);
    const qint64 centralSize = out.size() - centralOffset;

    zipPut32(out, 0x06054B50);
    zipPut16(out, 0);
    zipPut16(out, 0);
    zipPut16(out, 1);
    zipPut16(out, 1);
    zipPut32(out, std::uint32_t(centralSize));
    zipPut32(out, std::uint32_t(centralOffset));
    zipPut16(out, 0);
    return out;
}
