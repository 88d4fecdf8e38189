/*
 * Reads the system's version and the computer's name from small text files, falling back to what
 * Qt reports. Both paths pull one KEY=value entry out of a file's text and then normalise it: the
 * version to plain numbers, the name to a trimmed, bounded string. A file that can't be opened
 * reads as empty text, so absence needs no handling of its own and simply leads to the next
 * source.
 */
#include "platform/system_info.h"

#include "platform/graphemes.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>

namespace {

// The value of `key` in a file of KEY=value lines (os-release, machine-info),
// with shell quoting and backslash escapes undone.
std::optional<QString> assignment(const QString &text, const QString &key) {
    // The first matching line wins. A key with nothing after the "=" gives an empty string, which
    // is distinct from the nullopt of a missing key.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (!line.startsWith(key + QLatin1Char('='))) continue;
        QString value = line.mid(key.size() + 1);
        // Two characters are required so that a lone quote isn't taken as both the opening and the
        // closing one.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front()) {
            const QChar quote = value.front();
            value = value.mid(1, value.size() - 2);
            if (quote == QLatin1Char('"')) {
                QString unescaped;
                for (qsizetype i = 0; i < value.size(); ++i) {
                    // Inside double quotes a\"b becomes a"b. A backslash in last place has nothing
                    // to escape and is kept.
                    if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) ++i;
                    unescaped += value[i];
                }
                value = unescaped;
            }
        }
        return value;
    }
    return std::nullopt;
}

// "major.minor[.patch]" from up to three numbers; none when the first is missing.
std::optional<QString> versionText(const QString &text) {
    // Anchored only at the start, so trailing text is ignored: "6.8.0-45-generic" gives "6.8",
    // "12" gives "12.0" and "22.04" gives "22.4".
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = numbers.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const qulonglong major = m.captured(1).toULongLong(&ok);
    if (!ok) return std::nullopt;
    const qulonglong minor = m.captured(2).isEmpty() ? 0 : m.captured(2).toULongLong();
    const qulonglong patch = m.captured(3).isEmpty() ? 0 : m.captured(3).toULongLong();
    QString result = QStringLiteral("%1.%2").arg(major).arg(minor);
    if (patch > 0) result += QStringLiteral(".%1").arg(patch);
    return result;
}

QString readText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.read(64 * 1024));
}

} // namespace

namespace SystemInfo {

std::optional<QString> osVersionFromOsRelease(const QString &osRelease) {
    const std::optional<QString> id = assignment(osRelease, QStringLiteral("VERSION_ID"));
    if (!id) return std::nullopt;
    return versionText(*id);
}

QString osVersionFromKernel(const QString &kernelVersion) { return versionText(kernelVersion).value_or(QString()); }

std::optional<QString> prettyHostName(const QString &machineInfo) {
    return assignment(machineInfo, QStringLiteral("PRETTY_HOSTNAME"));
}

std::optional<QString> cleanHostName(const QString &name) {
    // Trimming comes first so that leading blanks don't use up the 100 characters.
    const QString trimmed = Graphemes::prefix(name.trimmed(), 100);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

QString osVersionString() {
    static const QString version = [] {
        QString osRelease = readText(QStringLiteral("/etc/os-release"));
        if (osRelease.isEmpty()) osRelease = readText(QStringLiteral("/usr/lib/os-release"));
        if (const auto fromRelease = osVersionFromOsRelease(osRelease)) return *fromRelease;
        return osVersionFromKernel(QSysInfo::kernelVersion());
    }();
    return version;
}

std::optional<QString> hostName() {
    if (const auto pretty = prettyHostName(readText(QStringLiteral("/etc/machine-info")))) {
        if (const auto cleaned = cleanHostName(*pretty)) return cleaned;
    }
    return cleanHostName(QSysInfo::machineHostName());
}

} // namespace SystemInfo
