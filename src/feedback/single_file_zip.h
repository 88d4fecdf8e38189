#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// A writer of one-entry ZIP archives: CRC-32, raw deflate through zlib, an
// MS-DOS time stamp. Stateless; any thread.

// The CRC-32 of ZIP (zlib's); 0 for no bytes.
std::uint32_t crc32(const QByteArray &data);
// Raw deflate (no zlib header or checksum) at level 5; none for empty input
// or when zlib fails.
std::optional<QByteArray> deflateRaw(const QByteArray &data);
// The local time as MS-DOS time (low 16 bits) and date (high 16 bits). Years
// before 1980 count as 1980; years after 2107 as 2107.
std::uint32_t dosDateTime(const QDateTime &localTime);
std::uint32_t dosDateTime();
// A complete archive holding `data` under `name`; none when the data is over
// 0xFFFFFFEF bytes or the name is empty or over 65,535 UTF-8 bytes.
std::optional<QByteArray> zipSingleFile(const QString &name, const QByteArray &data);
std::optional<QByteArray> zipSingleFile(const QString &name, const QByteArray &data, std::uint32_t dosTime);
