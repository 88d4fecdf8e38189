// The project search's walk, matching, excerpts and replace pass.

#include "search/project_search.h"

#include "platform/path_containment.h"
#include "platform/project_walk_names.h"
#include "platform/safe_files.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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

// An open folder, closed when the last file of it that is still to be read lets go.
struct FolderHandle {
    int fd = -1;
    explicit FolderHandle(int fd) : fd(fd) {}
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    ~FolderHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// What the walk hands over for each candidate file.
struct WalkFile {
    std::shared_ptr<const FolderHandle> folder;
    int folderFd = -1;
    QByteArray rawName;
    QString name;
    QString path;
    struct stat info {};
};

// Calls `visit` for every regular file under the folder (links are never
// followed, hidden names and skipped folders are left out), each folder's
// entries in byte order, depth first. Stops when `visit` or `cancel` says so.
bool walkFolder(const std::shared_ptr<const FolderHandle> &folder, const QString &folderPath,
                const std::function<bool(const WalkFile &)> &visit, const std::atomic_bool *cancel) {
    const int folderFd = folder->fd;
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
        if (ProjectWalkNames::isHidden(entry.name)) continue;
        WalkFile file;
        if (::fstatat(folderFd, entry.rawName.constData(), &file.info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        file.path = folderPath + QLatin1Char('/') + entry.name;
        if (S_ISDIR(file.info.st_mode)) {
            if (TRVProjectSearch::skippedDirectoryNames().contains(entry.name)) continue;
            const int childFd = ::openat(folderFd, entry.rawName.constData(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0) continue;
            if (!walkFolder(std::make_shared<const FolderHandle>(childFd), file.path, visit, cancel)) return false;
            continue;
        }
        if (!S_ISREG(file.info.st_mode)) continue;
        file.folder = folder;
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
    walkFolder(std::make_shared<const FolderHandle>(rootFd), rootPath, visit, cancel);
    return true;
}

// A quick test on a file's raw bytes that rules out files a query can't
// match (it needs a run of text no match is without), before they are
// decoded and matched. It says "maybe" for every
// file the expression could match in either encoding the read may choose.
class BytePrefilter {
public:
    // None when the expression has no run of text the bytes can rule on.
    static std::optional<BytePrefilter> of(const Regex &expression) {
        std::optional<QString> literal = requiredLiteral(expression.pattern());
        if (!literal || literal->isEmpty() || !QStringView(*literal).isValidUtf16()) return std::nullopt;
        BytePrefilter filter;
        if (expression.options() == Regex::Option::none) {
            filter.m_needles.push_back(literal->toStdString());
            // A file that isn't UTF-8 is read as Latin-1.
            bool latin1 = true, ascii = true;
            for (const QChar c : *literal) {
                latin1 = latin1 && c.unicode() <= 0xff;
                ascii = ascii && c.unicode() < 0x80;
            }
            if (latin1 && !ascii) filter.m_needles.push_back(literal->toLatin1().toStdString());
            return filter;
        }
        // Case-insensitive: only ASCII queries, whose letters fold to ASCII
        // alone but for the few characters below.
        std::string needle;
        for (const QChar c : *literal) {
            if (c.unicode() >= 0x80) return std::nullopt;
            needle.push_back(asciiLower(char(c.unicode())));
        }
        filter.m_foldNeedle = needle;
        // Horspool's shifts, for both cases of each letter.
        filter.m_foldShift.fill(needle.size());
        for (size_t k = 0; k + 1 < needle.size(); ++k) {
            const char c = needle[k];
            filter.m_foldShift[uint8_t(c)] = needle.size() - 1 - k;
            if (c >= 'a' && c <= 'z') filter.m_foldShift[uint8_t(c - 'a' + 'A')] = needle.size() - 1 - k;
        }
        // Characters outside ASCII whose case folding holds an ASCII letter,
        // in UTF-8 (and ß as a Latin-1 byte), kept when that letter is queried.
        struct Fold { const char *bytes; const char *letters; };
        static const Fold folds[] = {
            {"\xc3\x9f", "s"},      {"\xdf", "s"},          {"\xc4\xb0", "i"},      {"\xc4\xb1", "i"},
            {"\xc5\x89", "n"},      {"\xc5\xbf", "s"},      {"\xc7\xb0", "j"},      {"\xe1\xba\x96", "h"},
            {"\xe1\xba\x97", "t"},  {"\xe1\xba\x98", "w"},  {"\xe1\xba\x99", "y"},  {"\xe1\xba\x9a", "a"},
            {"\xe1\xba\x9e", "s"},  {"\xe2\x84\xaa", "k"},  {"\xef\xac\x80", "f"},  {"\xef\xac\x81", "fi"},
            {"\xef\xac\x82", "fl"}, {"\xef\xac\x83", "fi"}, {"\xef\xac\x84", "fl"}, {"\xef\xac\x85", "st"},
            {"\xef\xac\x86", "st"},
        };
        for (const Fold &fold : folds) {
            const std::string_view letters(fold.letters);
            if (std::any_of(letters.begin(), letters.end(), [&](char l) { return needle.find(l) != std::string::npos; }))
                filter.m_needles.push_back(fold.bytes);
        }
        return filter;
    }

    bool mayMatch(const QByteArray &bytes) const {
        const char *begin = bytes.constData();
        for (const std::string &needle : m_needles)
            if (::memmem(begin, size_t(bytes.size()), needle.data(), needle.size()) != nullptr) return true;
        return !m_foldNeedle.empty() && containsFolded(begin, size_t(bytes.size()));
    }

private:
    static char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

    // Whether the text holds the fold needle, ASCII letters in any case.
    bool containsFolded(const char *text, size_t size) const {
        const size_t m = m_foldNeedle.size();
        for (size_t i = 0; i + m <= size; i += m_foldShift[uint8_t(text[i + m - 1])]) {
            size_t j = m;
            while (j > 0 && asciiLower(text[i + j - 1]) == m_foldNeedle[j - 1]) --j;
            if (j == 0) return true;
        }
        return false;
    }

    // The longest run of text every match of the pattern holds (the whole
    // text of a literal, as makePattern escapes one, maybe wrapped for whole
    // words); none when the pattern has no such run or uses something this
    // reading doesn't know (then no run is assumed).
    static std::optional<QString> requiredLiteral(QStringView pattern) {
        const QStringView wordStart = u"\\b(?:", wordEnd = u")\\b";
        if (pattern.startsWith(wordStart) && pattern.endsWith(wordEnd) &&
            pattern.size() >= wordStart.size() + wordEnd.size())
            pattern = pattern.mid(wordStart.size(), pattern.size() - wordStart.size() - wordEnd.size());
        static const QStringView syntax = u"\\^$.|?*+()[]{}";
        QString best, run;
        int depth = 0;
        // Only runs outside groups count; anything that isn't plain text ends one.
        const auto endRun = [&] {
            if (run.size() > best.size()) best = run;
            run.clear();
        };
        const qsizetype n = pattern.size();
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = pattern.at(i);
            switch (c.unicode()) {
            case u'\\': {
                if (i + 1 >= n) return std::nullopt;
                const QChar next = pattern.at(++i);
                if (syntax.contains(next)) {
                    if (depth == 0) run.append(next);
                } else if (QStringView(u"wWsSdDbB").contains(next)) {
                    endRun();
                } else {
                    return std::nullopt;
                }
                break;
            }
            case u'|':
                if (depth == 0) return std::nullopt;
                break;
            case u'(':
                endRun();
                if (i + 1 < n && pattern.at(i + 1) == QLatin1Char('?')) {
                    const QStringView rest = pattern.mid(i + 1);
                    if (!rest.startsWith(u"?:") && !rest.startsWith(u"?=") && !rest.startsWith(u"?!") &&
                        !rest.startsWith(u"?<=") && !rest.startsWith(u"?<!"))
                        return std::nullopt;
                }
                ++depth;
                break;
            case u')':
                endRun();
                if (--depth < 0) return std::nullopt;
                break;
            case u'[': {
                endRun();
                // Skips the set, nested sets and escapes included; a "]" first is text.
                int sets = 1;
                ++i;
                if (i < n && pattern.at(i) == QLatin1Char('^')) ++i;
                if (i < n && pattern.at(i) == QLatin1Char(']')) ++i;
                for (; i < n && sets > 0; ++i) {
                    const QChar d = pattern.at(i);
                    if (d == QLatin1Char('\\')) ++i;
                    else if (d == QLatin1Char('[')) ++sets;
                    else if (d == QLatin1Char(']')) --sets;
                }
                if (sets > 0) return std::nullopt;
                --i;
                break;
            }
            case u'*': case u'?': case u'+': case u'{':
                // The quantified character may be absent or repeated.
                if (!run.isEmpty()) run.chop(1);
                endRun();
                if (c == QLatin1Char('{')) {
                    while (i < n && pattern.at(i) != QLatin1Char('}')) ++i;
                    if (i >= n) return std::nullopt;
                }
                break;
            case u'.': case u'^': case u'$':
                endRun();
                break;
            case u']': case u'}':
                return std::nullopt;
            default:
                if (depth == 0) run.append(c);
                else endRun();
            }
        }
        if (depth != 0) return std::nullopt;
        endRun();
        return best;
    }

    // Any of these found: maybe a match.
    std::vector<std::string> m_needles;
    // Found with ASCII letters in any case: maybe a match.
    std::string m_foldNeedle;
    std::array<size_t, 256> m_foldShift{};
};

// A closed file's text as the search reads it.
struct FileText {
    QString text;
    TRVTextEncoding encoding = TRVTextEncoding::utf8;
    // The file as it was read; none for an open tab's text.
    std::optional<TRVFileIdentity> identity;
    // The prefilter found no match in its bytes: the text was not decoded.
    bool ruledOut = false;
};

// Reads a regular file of the walk without following a link or blocking on
// something swapped in meanwhile; none when it can't be read, is no longer a
// regular file of at most the size limit, or has a NUL near its start.
std::optional<FileText> readWalkFile(const WalkFile &file, const BytePrefilter *prefilter) {
    const int fd = ::openat(file.folderFd, file.rawName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > TRVProjectSearch::maxFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // Read straight into the buffer; one byte over the size shows a file that grew.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > TRVProjectSearch::maxFileBytes) {
                ::close(fd);
                return std::nullopt;
            }
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, TRVProjectSearch::maxFileBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        filled += qsizetype(n);
    }
    bytes.truncate(filled);
    ::close(fd);
    const qsizetype probe = std::min<qsizetype>(bytes.size(), kNulProbeBytes);
    if (std::memchr(bytes.constData(), 0, size_t(probe)) != nullptr) return std::nullopt;
    if (prefilter && !prefilter->mayMatch(bytes)) {
        FileText none;
        none.identity = TRVFileIdentity::of(info);
        none.ruledOut = true;
        return none;
    }
    // A BOM stays in the text, so a rewritten file keeps it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return FileText{std::move(text), TRVTextEncoding::utf8, TRVFileIdentity::of(info)};
    return FileText{QString::fromLatin1(bytes), TRVTextEncoding::latin1, TRVFileIdentity::of(info)};
}

// The text of a candidate file: its open tab's, else the file's own.
std::optional<FileText> candidateText(const WalkFile &file, const TRVOpenTabTexts &openTexts, bool *isOpen,
                                      const BytePrefilter *prefilter) {
    if (file.info.st_size > TRVProjectSearch::maxFileBytes) return std::nullopt;
    const auto open = openTexts.constFind(file.path);
    *isOpen = open != openTexts.constEnd();
    if (*isOpen) return FileText{open.value(), TRVTextEncoding::utf8, std::nullopt};
    if (TRVProjectSearch::nonTextExtensions().contains(pathExtension(file.name).toLower())) return std::nullopt;
    return readWalkFile(file, prefilter);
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

// A random (version 4) identifier for a match, from a generator of the
// thread's own seeded by the system's: far cheaper than asking the system
// for every one of thousands of matches.
QUuid newMatchID() {
    thread_local QRandomGenerator64 generator(QRandomGenerator::system()->generate64());
    const quint64 high = generator.generate(), low = generator.generate();
    const auto byte = [](quint64 bits, int index) { return uchar(bits >> (8 * index)); };
    return QUuid(uint(high >> 32), ushort(high >> 16), ushort((high & 0x0fff) | 0x4000),
                 uchar((byte(low, 7) & 0x3f) | 0x80), byte(low, 6), byte(low, 5), byte(low, 4), byte(low, 3),
                 byte(low, 2), byte(low, 1), byte(low, 0));
}

} // namespace

const QSet<QString> &TRVProjectSearch::skippedDirectoryNames() { return ProjectWalkNames::toolFolders(); }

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
        matches.append({newMatchID(), line, column0 + 1, range, std::move(excerpt), inLine});
        return matches.size() < maxMatchesPerFile;
    });
    return matches;
}

namespace {

// What reading and matching one file of a walk gave.
struct FileScan {
    bool read = false;
    QList<TRVProjectMatch> matches;
};

FileScan scanFile(const WalkFile &file, Regex &expression, const TRVOpenTabTexts &openTexts,
                  const BytePrefilter *prefilter) {
    bool isOpen = false;
    const std::optional<FileText> text = candidateText(file, openTexts, &isOpen, prefilter);
    if (!text) return {};
    if (text->ruledOut) return {true, {}};
    return {true, TRVProjectSearch::collectMatches(expression, text->text)};
}

int scanThreadCount() {
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// Reads and matches the files a walk hands over on worker threads, each with
// its own copy of the expression, and gives the outcomes back in walk order.
// At most a bounded number of files are in flight, so memory stays bounded
// however large the folder.
class ParallelScan {
public:
    struct Job {
        WalkFile file;
        bool done = false;
        FileScan outcome;
    };

    ParallelScan(const Regex &expression, const TRVOpenTabTexts &openTexts, const BytePrefilter *prefilter,
                 const std::atomic_bool *cancel)
        : m_openTexts(openTexts), m_prefilter(prefilter), m_cancel(cancel) {
        const int threads = scanThreadCount();
        m_maxInFlight = size_t(threads) * 8;
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this, expression] { work(expression); });
    }
    ParallelScan(const ParallelScan &) = delete;
    ParallelScan &operator=(const ParallelScan &) = delete;
    ~ParallelScan() {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_workReady.notify_all();
        for (std::thread &thread : m_threads) thread.join();
    }

    // Queues a file; waits while too many are in flight. `ready` hears each
    // finished file in walk order.
    void add(const WalkFile &file, const std::function<void(Job &)> &ready) {
        auto job = std::make_unique<Job>();
        job->file = file;
        {
            std::unique_lock lock(m_mutex);
            m_todo.push_back(job.get());
            m_inOrder.push_back(std::move(job));
        }
        m_workReady.notify_one();
        handOver(ready, m_maxInFlight);
    }
    // Waits for every queued file.
    void finish(const std::function<void(Job &)> &ready) { handOver(ready, 1); }

private:
    // Hands over the finished files at the front, waiting until fewer than `limit` are left.
    void handOver(const std::function<void(Job &)> &ready, size_t limit) {
        for (;;) {
            std::unique_ptr<Job> front;
            {
                std::unique_lock lock(m_mutex);
                if (m_inOrder.size() >= limit)
                    m_jobDone.wait(lock, [this] { return m_inOrder.front()->done; });
                if (m_inOrder.empty() || !m_inOrder.front()->done) return;
                front = std::move(m_inOrder.front());
                m_inOrder.pop_front();
            }
            ready(*front);
        }
    }

    void work(Regex expression) {
        for (;;) {
            Job *job = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_workReady.wait(lock, [this] { return m_closing || !m_todo.empty(); });
                if (m_todo.empty()) return;
                job = m_todo.front();
                m_todo.pop_front();
            }
            FileScan outcome;
            if (!(m_cancel && m_cancel->load(std::memory_order_relaxed)))
                outcome = scanFile(job->file, expression, m_openTexts, m_prefilter);
            {
                const std::lock_guard lock(m_mutex);
                job->outcome = std::move(outcome);
                job->done = true;
                // Its folder may close now.
                job->file.folder.reset();
            }
            m_jobDone.notify_all();
        }
    }

    const TRVOpenTabTexts &m_openTexts;
    const BytePrefilter *m_prefilter;
    const std::atomic_bool *m_cancel;
    size_t m_maxInFlight = 8;
    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_jobDone;
    std::deque<Job *> m_todo;
    std::deque<std::unique_ptr<Job>> m_inOrder;
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};

} // namespace

qint64 TRVProjectSearch::scanRoot(const TRVSearchRoot &root, bool severalRoots, Regex &expression,
                                  const TRVOpenTabTexts &openTexts, qint64 scanned, const HitsSink &deliver,
                                  const std::atomic_bool *cancel, const std::function<void(qint64)> &progress) {
    const std::optional<BytePrefilter> prefilter = BytePrefilter::of(expression);
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    // Each file in walk order, as it was read and matched.
    const auto ready = [&](ParallelScan::Job &job) {
        if (!job.outcome.read || cancelled()) return;
        const WalkFile &file = job.file;
        ++scanned;
        if (job.outcome.matches.isEmpty()) {
            if (progress && scanned % 25 == 0) progress(scanned);
            return;
        }
        TRVProjectFileHits hits;
        hits.id = file.path;
        hits.path = file.path;
        hits.name = file.name;
        hits.matches = std::move(job.outcome.matches);
        hits.projectName = root.name;
        hits.projectKey = root.key;
        hits.isCurrentProject = root.isCurrent;
        hits.displayPath = relativeDisplayPath(file.path, root.path);
        if (severalRoots) hits.displayPath = root.name + QLatin1Char('/') + hits.displayPath;
        deliver(std::move(hits), scanned);
    };
    ParallelScan scan(expression, openTexts, prefilter ? &*prefilter : nullptr, cancel);
    walkRoot(root.path, [&](const WalkFile &file) {
        scan.add(file, ready);
        return true;
    }, cancel);
    scan.finish(ready);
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
    // Only for literals: a regular expression may run out of time on a file it
    // can't match, which is reported and so must still be tried.
    const std::optional<BytePrefilter> prefilter = isRegex ? std::nullopt : BytePrefilter::of(*expression);
    walkRoot(folder, [&](const WalkFile &file) {
        bool isOpen = false;
        const std::optional<FileText> text = candidateText(file, openTexts, &isOpen, prefilter ? &*prefilter : nullptr);
        if (!text || text->ruledOut) return true;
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
