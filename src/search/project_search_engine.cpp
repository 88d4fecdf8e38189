// The project search's walk, matching, excerpts and replace pass.

#include "search/project_search.h"

#include "platform/path_containment.h"
#include "platform/safe_files.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kExcerptWidth = 200;
constexpr qsizetype kExcerptLead = 40;
constexpr qsizetype kNulProbeBytes = 1000;
const QChar kEllipsis(0x2026);

bool isLineBreak(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

// The bounds of the line holding `at`, its terminator included (CR LF is one).
std::pair<qsizetype, qsizetype> lineRangeAt(const QString &text, qsizetype at) {
    const qsizetype n = text.size();
    qsizetype start = at;
    while (start > 0) {
        const char16_t before = text.at(start - 1).unicode();
        // The CR of a CR LF whose LF is `at` belongs to the same line.
        if (before == u'\r' && start == at && at < n && text.at(at) == u'\n') {
            --start;
            continue;
        }
        if (isLineBreak(before)) break;
        --start;
    }
    qsizetype end = at;
    while (end < n && !isLineBreak(text.at(end).unicode())) ++end;
    if (end < n) {
        if (text.at(end) == u'\r' && end + 1 < n && text.at(end + 1) == u'\n') ++end;
        ++end;
    }
    return {start, end};
}

// One entry of a folder, as the disk spells it and as Qt does.
struct WalkEntry {
    QByteArray rawName;
    QString name;
};

// A folder's entries that Qt can name, sorted by their bytes. Names that don't
// survive the trip through Qt's file-name codec are left out: no path could
// reach them, and two of them could stand for the same text.
std::vector<WalkEntry> folderEntries(DIR *dir) {
    std::vector<WalkEntry> entries;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..") continue;
        QString name = QFile::decodeName(raw);
        if (QFile::encodeName(name) != raw) continue;
        entries.push_back({raw, std::move(name)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const WalkEntry &a, const WalkEntry &b) { return a.rawName < b.rawName; });
    return entries;
}

// What the walk hands over for each candidate file.
struct WalkFile {
    int folderFd = -1;
    QByteArray rawName;
    QString name;
    QString path;
    struct stat info {};
};

// Calls `visit` for every regular file under the folder (links are never
// followed, hidden names and skipped folders are left out), each folder's
// entries in byte order, depth first. Stops when `visit` or `cancel` says so.
bool walkFolder(int folderFd, const QString &folderPath, const std::function<bool(const WalkFile &)> &visit,
                const std::atomic_bool *cancel) {
    const int listFd = ::dup(folderFd);
    if (listFd < 0) return true;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return true;
    }
    const std::vector<WalkEntry> entries = folderEntries(dir);
    ::closedir(dir);
    for (const WalkEntry &entry : entries) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return false;
        if (entry.name.startsWith(QLatin1Char('.'))) continue;
        WalkFile file;
        if (::fstatat(folderFd, entry.rawName.constData(), &file.info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        file.path = folderPath + QLatin1Char('/') + entry.name;
        if (S_ISDIR(file.info.st_mode)) {
            if (TRVProjectSearch::skippedDirectoryNames().contains(entry.name)) continue;
            const int childFd = ::openat(folderFd, entry.rawName.constData(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0) continue;
            const bool goOn = walkFolder(childFd, file.path, visit, cancel);
            ::close(childFd);
            if (!goOn) return false;
            continue;
        }
        if (!S_ISREG(file.info.st_mode)) continue;
        file.folderFd = folderFd;
        file.rawName = entry.rawName;
        file.name = entry.name;
        if (!visit(file)) return false;
    }
    return true;
}

bool walkRoot(const QString &givenPath, const std::function<bool(const WalkFile &)> &visit,
              const std::atomic_bool *cancel) {
    const QString rootPath = QDir::cleanPath(givenPath);
    const int rootFd = ::open(QFile::encodeName(rootPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return false;
    walkFolder(rootFd, rootPath, visit, cancel);
    ::close(rootFd);
    return true;
}

// A closed file's text as the search reads it.
struct FileText {
    QString text;
    TRVTextEncoding encoding = TRVTextEncoding::utf8;
    // The file as it was read; none for an open tab's text.
    std::optional<TRVFileIdentity> identity;
};

// Reads a regular file of the walk without following a link or blocking on
// something swapped in meanwhile; none when it can't be read, is no longer a
// regular file of at most the size limit, or has a NUL near its start.
std::optional<FileText> readWalkFile(const WalkFile &file) {
    const int fd = ::openat(file.folderFd, file.rawName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > TRVProjectSearch::maxFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, qsizetype(n));
        if (bytes.size() > TRVProjectSearch::maxFileBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    const qsizetype probe = std::min<qsizetype>(bytes.size(), kNulProbeBytes);
    if (std::memchr(bytes.constData(), 0, size_t(probe)) != nullptr) return std::nullopt;
    // A BOM stays in the text, so a rewritten file keeps it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return FileText{std::move(text), TRVTextEncoding::utf8, TRVFileIdentity::of(info)};
    return FileText{QString::fromLatin1(bytes), TRVTextEncoding::latin1, TRVFileIdentity::of(info)};
}

// The text of a candidate file: its open tab's, else the file's own.
std::optional<FileText> candidateText(const WalkFile &file, const TRVOpenTabTexts &openTexts, bool *isOpen) {
    if (file.info.st_size > TRVProjectSearch::maxFileBytes) return std::nullopt;
    const auto open = openTexts.constFind(file.path);
    *isOpen = open != openTexts.constEnd();
    if (*isOpen) return FileText{open.value(), TRVTextEncoding::utf8, std::nullopt};
    if (TRVProjectSearch::nonTextExtensions().contains(pathExtension(file.name).toLower())) return std::nullopt;
    return readWalkFile(file);
}

QString relativeDisplayPath(const QString &path, const QString &givenRoot) {
    const QString root = QDir::cleanPath(givenRoot);
    if (!path.startsWith(root)) return lastPathComponent(path);
    QString rest = path.mid(root.size());
    qsizetype slashes = 0;
    while (slashes < rest.size() && rest.at(slashes) == QLatin1Char('/')) ++slashes;
    return rest.mid(slashes);
}

const QString kReadOnly = QStringLiteral("read-only");
const QString kPermissionDenied = QStringLiteral("permission denied");
const QString kChangedMeanwhile = QStringLiteral("changed on disk during Replace All");
const QString kLatin1CantHold = QStringLiteral("its encoding (Latin-1) can't hold the new text");
const QString kTookTooLong = QStringLiteral("the search took too long");

QString reasonForErrno(int err) {
    if (err == EACCES || err == EPERM) return kPermissionDenied;
    if (err == EROFS) return kReadOnly;
    return QString::fromLocal8Bit(std::strerror(err));
}

// Why the file can't be replaced, when it can't: a file or folder without any
// write bit is refused even for root, who could write it anyway.
std::optional<QString> writeBlocker(const WalkFile &file) {
    if ((file.info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return kReadOnly;
    if (::faccessat(file.folderFd, file.rawName.constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return reasonForErrno(errno);
    struct stat folder {};
    if (::fstat(file.folderFd, &folder) != 0) return reasonForErrno(errno);
    if ((folder.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return kPermissionDenied;
    if (::faccessat(file.folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0) return reasonForErrno(errno);
    return std::nullopt;
}

std::function<void(const QString &)> &beforeWriteHook() {
    static std::function<void(const QString &)> hook;
    return hook;
}

} // namespace

const QSet<QString> &TRVProjectSearch::skippedDirectoryNames() {
    static const QSet<QString> names{u"node_modules"_qs, u".build"_qs, u"DerivedData"_qs, u"dist"_qs,
                                     u"build"_qs,        u".next"_qs,  u".cache"_qs,      u".svn"_qs,
                                     u".hg"_qs,          u"Pods"_qs};
    return names;
}

const QSet<QString> &TRVProjectSearch::nonTextExtensions() {
    static const QSet<QString> extensions = [] {
        QSet<QString> set;
        for (const char *e : {"png", "jpg", "jpeg", "gif", "webp", "bmp", "tiff", "tif", "heic", "heif",
                              "ico", "icns", "pdf", "psd", "ai", "sketch", "zip", "gz", "tgz", "bz2",
                              "xz", "tar", "rar", "7z", "dmg", "pkg", "iso", "mp4", "mov", "avi",
                              "mkv", "webm", "m4v", "mp3", "wav", "aac", "flac", "ogg", "m4a", "woff",
                              "woff2", "ttf", "otf", "eot", "exe", "dll", "so", "dylib", "a", "o",
                              "class", "jar", "wasm", "bin", "dat", "db", "sqlite", "sqlite3", "mo"})
            set.insert(QString::fromLatin1(e));
        return set;
    }();
    return extensions;
}

QString TRVProjectSearch::makePattern(const QString &query, bool isRegex, bool isWholeWord) {
    QString pattern = isRegex ? query : Regex::escapedPattern(query);
    if (isWholeWord) pattern = QStringLiteral("\\b(?:") + pattern + QStringLiteral(")\\b");
    return pattern;
}

std::optional<Regex> TRVProjectSearch::makeExpression(const QString &query, bool isRegex, bool isWholeWord,
                                                      bool isCaseSensitive) {
    return Regex::make(makePattern(query, isRegex, isWholeWord),
                       isCaseSensitive ? Regex::Option::none : Regex::Option::caseInsensitive);
}

std::pair<QString, Regex::Range> TRVProjectSearch::lineExcerpt(const QString &line, qsizetype c, qsizetype m) {
    const qsizetype n = line.size();
    if (n <= kExcerptWidth) return {line, {c, std::min(std::max<qsizetype>(n - c, 0), m)}};
    qsizetype s = std::max<qsizetype>(c - kExcerptLead, 0);
    if (n < s + kExcerptWidth) s = std::max<qsizetype>(n - kExcerptWidth, 0);
    const qsizetype w = std::min(n - s, kExcerptWidth);
    QString excerpt;
    excerpt.reserve(w + 2);
    if (s > 0) excerpt.append(kEllipsis);
    excerpt.append(QStringView(line).mid(s, w));
    if (s + w < n) excerpt.append(kEllipsis);
    const Regex::Range inLine{c - s + (s > 0 ? 1 : 0), std::min(std::max<qsizetype>(w - (c - s), 0), m)};
    return {excerpt, inLine};
}

QList<TRVProjectMatch> TRVProjectSearch::collectMatches(Regex &expression, const QString &text) {
    QList<TRVProjectMatch> matches;
    if (text.isEmpty()) return matches;
    qsizetype line = 1;
    qsizetype position = 0;
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    // The line of the last match: the matches on one line share its text.
    qsizetype lineStart = -1, lineEnd = -1;
    QString lineText;
    // A run that reaches its time limit keeps the matches found until then.
    expression.forEachMatch(text, [&](Regex::Range range) {
        if (range.length <= 0 || range.end() > text.size()) return true;
        for (; position < range.location; ++position)
            if (units[position] == u'\n') ++line;
        if (range.location < lineStart || range.location >= lineEnd) {
            std::tie(lineStart, lineEnd) = lineRangeAt(text, range.location);
            QStringView lineView = QStringView(text).mid(lineStart, lineEnd - lineStart);
            while (!lineView.isEmpty()) {
                const char16_t last = lineView.back().unicode();
                if (last != u'\n' && last != u'\r' && last != 0x2028 && last != 0x2029) break;
                lineView.chop(1);
            }
            lineText = lineView.toString();
        }
        const qsizetype column0 = range.location - lineStart;
        auto [excerpt, inLine] = lineExcerpt(lineText, column0, range.length);
        matches.append({QUuid::createUuid(), line, column0 + 1, range, std::move(excerpt), inLine});
        return matches.size() < maxMatchesPerFile;
    });
    return matches;
}

qint64 TRVProjectSearch::scanRoot(const TRVSearchRoot &root, bool severalRoots, Regex &expression,
                                  const TRVOpenTabTexts &openTexts, qint64 scanned, const HitsSink &deliver,
                                  const std::atomic_bool *cancel, const std::function<void(qint64)> &progress) {
    walkRoot(root.path, [&](const WalkFile &file) {
        bool isOpen = false;
        const std::optional<FileText> text = candidateText(file, openTexts, &isOpen);
        if (!text) return true;
        ++scanned;
        QList<TRVProjectMatch> matches = collectMatches(expression, text->text);
        if (matches.isEmpty()) {
            if (progress && scanned % 25 == 0) progress(scanned);
            return true;
        }
        TRVProjectFileHits hits;
        hits.id = file.path;
        hits.path = file.path;
        hits.name = file.name;
        hits.matches = std::move(matches);
        hits.projectName = root.name;
        hits.projectKey = root.key;
        hits.isCurrentProject = root.isCurrent;
        hits.displayPath = relativeDisplayPath(file.path, root.path);
        if (severalRoots) hits.displayPath = root.name + QLatin1Char('/') + hits.displayPath;
        deliver(std::move(hits), scanned);
        return true;
    }, cancel);
    return scanned;
}

void TRVProjectSearch::setBeforeWriteHookForTesting(std::function<void(const QString &path)> hook) {
    beforeWriteHook() = std::move(hook);
}

TRVReplaceOutcome TRVProjectSearch::performReplace(const QString &folder, const TRVOpenTabTexts &openTexts,
                                                   const QString &query, const QString &replacement, bool isRegex,
                                                   bool isWholeWord, bool isCaseSensitive) {
    TRVReplaceOutcome outcome;
    std::optional<Regex> expression = makeExpression(query, isRegex, isWholeWord, isCaseSensitive);
    if (!expression) return outcome;
    const QString templ = isRegex ? replacement : Regex::escapedTemplate(replacement);
    const std::optional<QString> resolvedFolder = resolvedLocalPath(folder);
    if (!resolvedFolder) return outcome;
    walkRoot(folder, [&](const WalkFile &file) {
        bool isOpen = false;
        const std::optional<FileText> text = candidateText(file, openTexts, &isOpen);
        if (!text) return true;
        const QString shown = relativeDisplayPath(file.path, folder);
        const auto leaveAlone = [&](const QString &reason) {
            outcome.writeErrors.append(shown);
            outcome.writeErrorReasons.append(reason);
            return true;
        };
        qsizetype count = 0;
        Regex::Outcome ended = Regex::Outcome::completed;
        std::optional<QString> replaced = expression->replacingMatches(text->text, templ, &count, &ended);
        // Too slow to finish: nothing of the file is changed.
        if (!replaced) return leaveAlone(kTookTooLong);
        if (count < 1) return true;
        outcome.replacedMatches += count;
        outcome.changedFiles += 1;
        if (isOpen) {
            outcome.openChanges.append({file.path, std::move(*replaced)});
            return true;
        }
        // A file is written back in the encoding it was read in, or not at all.
        const std::optional<QByteArray> bytes = encodeText(*replaced, text->encoding);
        if (!bytes) return leaveAlone(kLatin1CantHold);
        if (const std::optional<QString> blocker = writeBlocker(file)) return leaveAlone(*blocker);
        if (beforeWriteHook()) beforeWriteHook()(file.path);
        const std::optional<QString> resolved = resolvedLocalPath(file.path);
        if (!resolved || !isInsideResolvedFolder(*resolvedFolder, *resolved) || !text->identity)
            return leaveAlone(kChangedMeanwhile);
        int err = 0;
        // The file keeps its mode, unchanged since the read (its change time says so).
        switch (writeFileAtomicallyIfUnchangedAt(file.folderFd, file.rawName, *bytes, kKeepFileMode,
                                                 *text->identity, &err)) {
        case TRVGuardedWrite::written: return true;
        case TRVGuardedWrite::readOnly: return leaveAlone(kReadOnly);
        case TRVGuardedWrite::changedMeanwhile: return leaveAlone(kChangedMeanwhile);
        case TRVGuardedWrite::failed: return leaveAlone(reasonForErrno(err));
        }
        return true;
    }, nullptr);
    return outcome;
}

QString TRVProjectSearch::replaceSummary(qint64 replacedMatches, qint64 changedFiles, const QStringList &writeErrors) {
    if (replacedMatches < 1) return QStringLiteral("No matches to replace");
    const auto plural = [](qint64 count, const char *one, const char *many) {
        return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? one : many);
    };
    QString text = QStringLiteral("Replaced ") + plural(replacedMatches, "match", "matches") +
                   QStringLiteral(" in ") + plural(changedFiles, "file", "files");
    if (!writeErrors.isEmpty())
        text += QStringLiteral(" \u00b7 ") + plural(writeErrors.size(), "file", "files") +
                QStringLiteral(" could not be written");
    return text;
}
