// The project search's walk, matching, excerpts and replace pass.

#include "search/project_search.h"

#include "platform/path_containment.h"
#include "platform/project_walk_names.h"
#include "search/byte_literal.h"
#include "search/linear_regex.h"
#include "platform/safe_files.h"
#include "tree/tree_paths.h"
#include "workspace/open_document.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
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

// One entry of a folder, as the disk spells it and as Qt does, with its type
// when the folder listing tells it (DT_UNKNOWN when not).
struct WalkEntry {
    QByteArray rawName;
    QString name;
    unsigned char type = DT_UNKNOWN;
};

// A folder's entries that Qt can name, sorted by their bytes. Names that don't
// survive the trip through Qt's file-name codec are left out: no path could
// reach them, and two of them could stand for the same text.
std::vector<WalkEntry> folderEntries(int folderFd) {
    std::vector<WalkEntry> entries;
    alignas(8) char buffer[32768];
    for (;;) {
        const ssize_t filled = ::getdents64(folderFd, buffer, sizeof buffer);
        if (filled <= 0) break;
        for (ssize_t at = 0; at < filled;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const QByteArray raw(entry->d_name);
            if (raw == "." || raw == "..") continue;
            // Plain ASCII needs no trip through the codec.
            const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return uchar(c) < 0x80; });
            QString name = ascii ? QString::fromLatin1(raw) : QFile::decodeName(raw);
            if (!ascii && QFile::encodeName(name) != raw) continue;
            entries.push_back({raw, std::move(name), entry->d_type});
        }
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

// What the walk hands over for each candidate file: a regular file when the
// folder was listed (it may have changed since).
struct WalkFile {
    std::shared_ptr<const FolderHandle> folder;
    int folderFd = -1;
    QByteArray rawName;
    QString name;
    QString path;
};

// The file's own status (a link not followed); none when it is gone.
std::optional<struct stat> statusOf(const WalkFile &file) {
    struct stat info {};
    if (::fstatat(file.folderFd, file.rawName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}

// Calls `visit` for every regular file under the folder (links are never
// followed, hidden names and skipped folders are left out), each folder's
// entries in byte order, depth first. Stops when `visit` or `cancel` says so.
bool walkFolder(const std::shared_ptr<const FolderHandle> &folder, const QString &folderPath,
                const std::function<bool(const WalkFile &)> &visit, const std::atomic_bool *cancel) {
    const int folderFd = folder->fd;
    const std::vector<WalkEntry> entries = folderEntries(folderFd);
    for (const WalkEntry &entry : entries) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return false;
        if (ProjectWalkNames::isHidden(entry.name)) continue;
        // The listing's type spares a look at each entry; where it has none, the entry is looked at.
        unsigned char type = entry.type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(folderFd, entry.rawName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        WalkFile file;
        file.path = folderPath + QLatin1Char('/') + entry.name;
        if (type == DT_DIR) {
            if (TRVProjectSearch::skippedDirectoryNames().contains(entry.name)) continue;
            const int childFd = ::openat(folderFd, entry.rawName.constData(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0) continue;
            if (!walkFolder(std::make_shared<const FolderHandle>(childFd), file.path, visit, cancel)) return false;
            continue;
        }
        if (type != DT_REG) continue;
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

    bool mayMatch(std::string_view bytes) const {
        const char *begin = bytes.data();
        for (const std::string &needle : m_needles)
            if (::memmem(begin, size_t(bytes.size()), needle.data(), needle.size()) != nullptr) return true;
        return !m_foldNeedle.empty() && containsFolded(begin, size_t(bytes.size()));
    }

    // The longest run of text every match of the pattern holds (the whole
    // text of a literal, as makePattern escapes one, maybe wrapped for whole
    // words); none when the pattern has no such run or uses something this
    // reading doesn't know (then no run is assumed).
    static std::optional<QString> requiredLiteral(QStringView pattern);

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

    // Any of these found: maybe a match.
    std::vector<std::string> m_needles;
    // Found with ASCII letters in any case: maybe a match.
    std::string m_foldNeedle;
    std::array<size_t, 256> m_foldShift{};
};

std::optional<QString> BytePrefilter::requiredLiteral(QStringView pattern) {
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

bool isBreakChar(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Whether no match of the pattern can hold a line break, and every match is
// the same found in its line alone as in the whole text: no anchor, no look
// around, no inline option, and nothing that may stand for a line break (no
// \s, \W, \D, negated set or escape beyond a few known ones). A conservative
// reading: anything it doesn't know says no.
bool matchesStayWithinLines(QStringView pattern) {
    const qsizetype n = pattern.size();
    const auto isAsciiAlnum = [](QChar c) {
        return c.unicode() < 0x80 && (c.isLetterOrNumber());
    };
    bool inSet = false;
    // The last plain character of a set, for a range after it; -1 for none.
    int setLast = -1;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern.at(i);
        if (isBreakChar(c.unicode())) return false;
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= n) return false;
            const QChar d = pattern.at(++i);
            if (isBreakChar(d.unicode())) return false;
            if (isAsciiAlnum(d)) {
                if (!QStringView(inSet ? u"wdSt" : u"wdSbBt").contains(d)) return false;
                setLast = -1;
            } else {
                setLast = int(d.unicode());
            }
            continue;
        }
        if (inSet) {
            if (c == QLatin1Char('[') || (c == QLatin1Char('&') && i + 1 < n && pattern.at(i + 1) == QLatin1Char('&')))
                return false;
            if (c == QLatin1Char(']')) {
                inSet = false;
                continue;
            }
            if (c == QLatin1Char('-') && setLast >= 0 && i + 1 < n && pattern.at(i + 1) != QLatin1Char(']')) {
                QChar high = pattern.at(++i);
                if (high == QLatin1Char('\\')) {
                    if (i + 1 >= n || isAsciiAlnum(pattern.at(i + 1))) return false;
                    high = pattern.at(++i);
                }
                for (const char16_t breakChar : {u'\n', u'\r', char16_t(0x85), char16_t(0x2028), char16_t(0x2029)})
                    if (setLast <= int(breakChar) && breakChar <= high.unicode()) return false;
                setLast = -1;
                continue;
            }
            setLast = int(c.unicode());
            continue;
        }
        switch (c.unicode()) {
        case u'[':
            inSet = true;
            setLast = -1;
            if (i + 1 < n && pattern.at(i + 1) == QLatin1Char('^')) return false;
            if (i + 1 < n && pattern.at(i + 1) == QLatin1Char(']')) setLast = int(pattern.at(++i).unicode());
            break;
        case u'^': case u'$':
            return false;
        case u'(':
            if (i + 1 < n && pattern.at(i + 1) == QLatin1Char('?')) {
                if (!pattern.mid(i).startsWith(u"(?:")) return false;
                i += 2;
            }
            break;
        case u'{':
            while (i < n && pattern.at(i) != QLatin1Char('}')) {
                if (!pattern.at(i).isDigit() && pattern.at(i) != QLatin1Char(',') && pattern.at(i) != QLatin1Char('{'))
                    return false;
                ++i;
            }
            if (i >= n) return false;
            break;
        default:
            break;
        }
    }
    return !inSet;
}

// A closed file's bytes as the walk read them, and which file they were. The
// bytes are the reading thread's buffer, good until its next read.
struct FileBytes {
    std::string_view bytes;
    TRVFileIdentity identity;
    mode_t mode = 0;
};

// Reads a regular file of the walk without following a link or blocking on
// something swapped in meanwhile; none when it can't be read, is no longer a
// regular file of at most the size limit, or has a NUL near its start.
std::optional<FileBytes> readWalkFile(const WalkFile &file) {
    // One buffer per thread, grown as needed: no fresh pages for every file.
    thread_local std::unique_ptr<char[]> buffer;
    thread_local size_t capacity = 0;
    const int fd = ::openat(file.folderFd, file.rawName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > TRVProjectSearch::maxFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // Room for one byte over the size, which shows a file that grew.
    size_t room = size_t(info.st_size) + 1;
    size_t filled = 0;
    const auto reserve = [&](size_t wanted) {
        if (wanted <= capacity) return;
        auto grown = std::make_unique_for_overwrite<char[]>(wanted);
        std::memcpy(grown.get(), buffer.get(), filled);
        buffer = std::move(grown);
        capacity = wanted;
    };
    reserve(room);
    for (;;) {
        if (filled == room) {
            if (room > size_t(TRVProjectSearch::maxFileBytes)) {
                ::close(fd);
                return std::nullopt;
            }
            room = std::min(room * 2, size_t(TRVProjectSearch::maxFileBytes) + 1);
            reserve(room);
        }
        const ssize_t n = ::read(fd, buffer.get() + filled, room - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        filled += size_t(n);
    }
    ::close(fd);
    if (std::memchr(buffer.get(), 0, std::min<size_t>(filled, kNulProbeBytes)) != nullptr) return std::nullopt;
    return FileBytes{std::string_view(buffer.get(), filled), TRVFileIdentity::of(info), info.st_mode};
}

// A file's text: UTF-8 when its bytes are, else Latin-1. A BOM stays in the
// text, so a rewritten file keeps it.
std::pair<QString, TRVTextEncoding> decodeFileText(std::string_view bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!utf8.hasError()) return {std::move(text), TRVTextEncoding::utf8};
    return {QString::fromLatin1(bytes.data(), qsizetype(bytes.size())), TRVTextEncoding::latin1};
}

bool isNonTextName(const QString &name) {
    return TRVProjectSearch::nonTextExtensions().contains(pathExtension(name).toLower());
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
const QString kEditedMeanwhile = QStringLiteral("edited during Replace All");
const QString kClosedMeanwhile = QStringLiteral("closed during Replace All");

QString reasonForErrno(int err) {
    if (err == EACCES || err == EPERM) return kPermissionDenied;
    if (err == EROFS) return kReadOnly;
    return QString::fromLocal8Bit(std::strerror(err));
}

// Why the file can't be replaced, when it can't: a file or folder without any
// write bit is refused even for root, who could write it anyway.
std::optional<QString> writeBlocker(const WalkFile &file, mode_t mode) {
    if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return kReadOnly;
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

// Files are written on several threads; the hook hears one at a time.
std::mutex &beforeWriteHookMutex() {
    static std::mutex mutex;
    return mutex;
}

// The text of a slice of a file's bytes that starts and ends between
// characters, decoded into `buffer` (reused from slice to slice: no
// allocation once it is large enough). A BOM at its start stays a character.
QStringView decodeSliceInto(QString &buffer, const char *begin, qsizetype size, bool utf8) {
    if (buffer.size() < size) buffer.resize(size);
    QChar *out = buffer.data();
    if (!utf8) {
        for (qsizetype i = 0; i < size; ++i) out[i] = QChar(uchar(begin[i]));
        return QStringView(out, size);
    }
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QChar *end = decoder.appendToBuffer(out, QByteArrayView(begin, size));
    return QStringView(out, end - out);
}

// Where the line that holds the byte `at` starts: after the nearest line
// break before it (LF, CR, and NEL, LS and PS in their encoding).
size_t lineStartBefore(std::string_view bytes, bool utf8, size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (size_t i = at; i > 0; --i) {
        const unsigned char b = p[i - 1];
        if (b == '\n' || b == '\r') return i;
        if (b < 0x80) continue;
        if (!utf8) {
            if (b == 0x85) return i;
        } else if (b == 0x85) {
            if (i >= 2 && p[i - 2] == 0xC2) return i;
        } else if (b == 0xA8 || b == 0xA9) {
            if (i >= 3 && p[i - 2] == 0x80 && p[i - 3] == 0xE2) return i;
        }
    }
    return 0;
}

// The end of the line's text from `from` on: the next CR, LF, LS or PS, or
// the end of the text; a NEL ends the line but stays in its text.
size_t lineTextEnd(std::string_view bytes, bool utf8, size_t from) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    size_t i = from;
    while (i < n) {
#if defined(__SSE2__)
        // Sixteen bytes at a time up to a CR, an LF, or a byte that may begin
        // a NEL, LS or PS (C2 and E2 in UTF-8, 85 in Latin-1).
        const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
        const __m128i lead = _mm_set1_epi8(char(utf8 ? 0xC2 : 0x85)), lead2 = _mm_set1_epi8(char(utf8 ? 0xE2 : 0x85));
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
            const __m128i leads = _mm_or_si128(_mm_cmpeq_epi8(v, lead), _mm_cmpeq_epi8(v, lead2));
            const int mask = _mm_movemask_epi8(_mm_or_si128(breaks, leads));
            if (mask != 0) {
                i += size_t(__builtin_ctz(unsigned(mask)));
                break;
            }
        }
        if (i >= n) break;
#endif
        const unsigned char b = p[i];
        if (b == '\n' || b == '\r') return i;
        if (b >= 0x80) {
            if (!utf8) {
                if (b == 0x85) return i + 1;
            } else if (b == 0xC2) {
                if (i + 1 < n && p[i + 1] == 0x85) return i + 2;
            } else if (b == 0xE2) {
                if (i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) return i;
            }
        }
        ++i;
    }
    return n;
}

// The matches of one text, at most maxMatchesPerFile, empty ones left out:
// by the linear matcher when there is one, else by the expression.
TRVProjectMatches collectMatchList(Regex &expression, const LinearRegex *linear, const QString &text) {
    TRVProjectMatches matches;
    if (text.isEmpty()) return matches;
    qsizetype line = 1;
    qsizetype position = 0;
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
    // The line of the last match: the matches on one line share its text.
    qsizetype lineStart = -1, lineEnd = -1;
    const auto visit = [&](Regex::Range range) {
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
            matches.beginLine(lineView);
        }
        matches.append(line, range.location - lineStart, range);
        return matches.size() < TRVProjectSearch::maxMatchesPerFile;
    };
    // A run that reaches its time limit keeps the matches found until then.
    if (linear)
        linear->forEachMatch(text, visit);
    else
        expression.forEachMatch(text, visit);
    return matches;
}

// The matches at the given byte offsets of a file's text, each `byteLength`
// bytes and `unitLength` UTF-16 units long, as collectMatches gives them:
// only the lines that hold a match are decoded.
TRVProjectMatches matchesAtBytes(std::string_view bytes, bool utf8, const std::vector<size_t> &starts,
                                 size_t byteLength, qsizetype unitLength) {
    TRVProjectMatches matches;
    matches.reserve(qsizetype(starts.size()));
    // The lines' text is at most the bytes the matches span and a line's
    // excerpt each, whichever is less.
    if (!starts.empty())
        matches.reserveText(qsizetype(std::min<size_t>(starts.back() - starts.front() + 256,
                                                       starts.size() * 202)));
    ByteCursor cursor;
    // The line of the last match: the matches on one line share its text.
    size_t lineEnd = 0;
    bool haveLine = false;
    qsizetype lineStartUnit = 0;
    thread_local QString lineBuffer;
    for (const size_t start : starts) {
        if (!haveLine || start >= lineEnd) {
            const size_t lineStart = lineStartBefore(bytes, utf8, start);
            const size_t textEnd = lineTextEnd(bytes, utf8, start + byteLength);
            cursor.advance(bytes, utf8, lineStart);
            lineStartUnit = cursor.unit;
            const char *from = bytes.data() + lineStart;
            const qsizetype size = qsizetype(textEnd - lineStart);
            matches.beginLine(decodeSliceInto(lineBuffer, from, size, utf8));
            lineEnd = textEnd;
            haveLine = true;
        }
        cursor.advance(bytes, utf8, start);
        const qsizetype column0 = cursor.unit - lineStartUnit;
        matches.append(cursor.lineFeeds + 1, column0, {cursor.unit, unitLength});
    }
    return matches;
}

// How the files of a walk are matched: a literal on their bytes; an
// expression that needs a run of text and keeps within lines only on the
// lines that hold that run; an expression that needs a run of text after a
// check of the bytes for it; anything else by the expression over the
// decoded text.
struct MatchPlan {
    std::optional<ByteLiteral> literal;
    std::optional<ByteLiteral> lineLiteral;
    std::optional<BytePrefilter> prefilter;
    // The expression matched in linear time, when it has that form.
    std::optional<LinearRegex> linear;

    static MatchPlan forSearch(const Regex &expression) {
        MatchPlan plan;
        const bool caseSensitive = expression.options() == Regex::Option::none;
        plan.literal = ByteLiteral::ofPattern(expression.pattern(), caseSensitive);
        if (plan.literal) return plan;
        plan.linear = LinearRegex::of(expression.pattern(), !caseSensitive);
        if (matchesStayWithinLines(expression.pattern())) {
            if (const std::optional<QString> run = BytePrefilter::requiredLiteral(expression.pattern()))
                plan.lineLiteral = ByteLiteral::of(*run, false, caseSensitive);
        }
        if (!plan.lineLiteral) plan.prefilter = BytePrefilter::of(expression);
        return plan;
    }
};

// The matches of an expression that keeps within lines, found line by line
// on the lines that hold the run of text it needs, as collectMatches finds
// them over the whole text. None when the text needs the whole expression.
std::optional<TRVProjectMatches> matchCandidateLines(std::string_view bytes, bool utf8, bool ascii,
                                                     Regex &expression, const LinearRegex *linear,
                                                     const ByteLiteral &run) {
    const auto encoding = utf8 ? ByteLiteral::Encoding::utf8 : ByteLiteral::Encoding::latin1;
    if (run.needsExpression(bytes, encoding, ascii)) return std::nullopt;
    TRVProjectMatches matches;
    ByteCursor cursor;
    // The lines share the time a whole text would have.
    const std::chrono::milliseconds limit = expression.timeLimit();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (size_t from = 0; matches.size() < TRVProjectSearch::maxMatchesPerFile;) {
        const size_t at = run.next(bytes, encoding, from);
        if (at == std::string_view::npos) break;
        const size_t lineStart = lineStartBefore(bytes, utf8, at);
        const size_t textEnd = lineTextEnd(bytes, utf8, at);
        from = textEnd;
        cursor.advance(bytes, utf8, lineStart);
        const char *begin = bytes.data() + lineStart;
        const qsizetype size = qsizetype(textEnd - lineStart);
        thread_local QString lineBuffer;
        const QStringView lineText = decodeSliceInto(lineBuffer, begin, size, utf8);
        // A NEL ends the line but stays in its text; the expression can't match it.
        QStringView input = lineText;
        if (input.endsWith(QChar(0x85))) input.chop(1);
        bool lineBegun = false;
        const auto visit = [&](Regex::Range range) {
            if (range.length <= 0 || range.end() > input.size()) return true;
            if (!lineBegun) matches.beginLine(lineText);
            lineBegun = true;
            matches.append(cursor.lineFeeds + 1, range.location, {cursor.unit + range.location, range.length});
            return matches.size() < TRVProjectSearch::maxMatchesPerFile;
        };
        if (linear) {
            linear->forEachMatch(input, visit);
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 1) break;
        expression.setTimeLimit(left);
        expression.forEachMatch(input.toString(), visit);
    }
    expression.setTimeLimit(limit);
    return matches;
}

// The matches of a closed file's bytes, at most maxMatchesPerFile.
TRVProjectMatches matchFileBytes(std::string_view bytes, Regex &expression, const MatchPlan &plan) {
    if (plan.literal) {
        if (plan.literal->isAbsentFrom(bytes)) return {};
        bool ascii = false;
        const bool utf8 = isUtf8Text(bytes, &ascii);
        const auto encoding = utf8 ? ByteLiteral::Encoding::utf8 : ByteLiteral::Encoding::latin1;
        thread_local std::vector<size_t> starts;
        starts.clear();
        if (plan.literal->find(bytes, encoding, ascii, size_t(TRVProjectSearch::maxMatchesPerFile), starts) ==
            ByteLiteral::Scan::done)
            return matchesAtBytes(bytes, utf8, starts, plan.literal->byteLength(encoding), plan.literal->unitLength());
    } else if (plan.lineLiteral) {
        if (plan.lineLiteral->isAbsentFrom(bytes)) return {};
        bool ascii = false;
        const bool utf8 = isUtf8Text(bytes, &ascii);
        if (std::optional<TRVProjectMatches> matches = matchCandidateLines(
                bytes, utf8, ascii, expression, plan.linear ? &*plan.linear : nullptr, *plan.lineLiteral))
            return std::move(*matches);
    } else if (plan.prefilter && !plan.prefilter->mayMatch(bytes)) {
        return {};
    }
    return collectMatchList(expression, plan.linear ? &*plan.linear : nullptr, decodeFileText(bytes).first);
}

int walkThreadCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cores <= 0) cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, 8);
}

// Works on the files a walk hands over on worker threads, each with its own
// copy of the expression, and gives the outcomes back in walk order. Files
// go in batches, so the threads meet once per batch rather than per file; at
// most a bounded number of batches are in flight, so memory stays bounded
// however large the folder.
template <typename Outcome>
class ParallelWalk {
public:
    struct Job {
        WalkFile file;
        // False for a file left as it was after a cancel.
        bool worked = false;
        Outcome outcome{};
    };
    using Work = std::function<Outcome(const WalkFile &, Regex &)>;
    using Ready = std::function<void(Job &)>;

    static constexpr size_t batchFiles = 16;

    // `threads` readers; by default one per core this process may run on.
    ParallelWalk(const Regex &expression, Work work, const std::atomic_bool *cancel, int threads = walkThreadCount())
        : m_work(std::move(work)), m_cancel(cancel) {
        m_maxInFlight = size_t(threads) * 64;
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this, expression] { run(expression); });
    }
    ParallelWalk(const ParallelWalk &) = delete;
    ParallelWalk &operator=(const ParallelWalk &) = delete;
    ~ParallelWalk() {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_workReady.notify_all();
        for (std::thread &thread : m_threads) thread.join();
    }

    // Queues a file; waits while too many are in flight. `ready` hears each
    // finished file in walk order.
    void add(const WalkFile &file, const Ready &ready) {
        if (!m_filling) {
            m_filling = std::make_unique<Batch>();
            m_filling->jobs.reserve(batchFiles);
        }
        m_filling->jobs.push_back({file});
        if (m_filling->jobs.size() >= batchFiles) send(ready);
    }
    // Waits for every queued file.
    void finish(const Ready &ready) {
        send(ready);
        handOver(ready, 1);
    }

private:
    struct Batch {
        std::vector<Job> jobs;
        bool done = false;
    };

    void send(const Ready &ready) {
        if (!m_filling) return;
        {
            const std::lock_guard lock(m_mutex);
            m_todo.push_back(m_filling.get());
            m_inOrder.push_back(std::move(m_filling));
        }
        m_workReady.notify_one();
        handOver(ready, m_maxInFlight);
    }

    // Hands over the finished batches at the front, waiting until fewer than `limit` are left.
    void handOver(const Ready &ready, size_t limit) {
        for (;;) {
            std::unique_ptr<Batch> front;
            {
                std::unique_lock lock(m_mutex);
                if (m_inOrder.size() >= limit)
                    m_batchDone.wait(lock, [this] { return m_inOrder.front()->done; });
                if (m_inOrder.empty() || !m_inOrder.front()->done) return;
                front = std::move(m_inOrder.front());
                m_inOrder.pop_front();
            }
            for (Job &job : front->jobs) ready(job);
        }
    }

    void run(Regex expression) {
        for (;;) {
            Batch *batch = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_workReady.wait(lock, [this] { return m_closing || !m_todo.empty(); });
                if (m_todo.empty()) return;
                batch = m_todo.front();
                m_todo.pop_front();
            }
            for (Job &job : batch->jobs) {
                job.worked = !(m_cancel && m_cancel->load(std::memory_order_relaxed));
                if (job.worked) job.outcome = m_work(job.file, expression);
                // Its folder may close now.
                job.file.folder.reset();
            }
            bool wake = false;
            {
                const std::lock_guard lock(m_mutex);
                batch->done = true;
                wake = batch == m_inOrder.front().get();
            }
            // Only the front finishing lets the hand-over go on.
            if (wake) m_batchDone.notify_all();
        }
    }

    Work m_work;
    const std::atomic_bool *m_cancel;
    size_t m_maxInFlight = 4;
    // The batch the walk is filling (walking thread only).
    std::unique_ptr<Batch> m_filling;
    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_batchDone;
    std::deque<Batch *> m_todo;
    std::deque<std::unique_ptr<Batch>> m_inOrder;
    bool m_closing = false;
    std::vector<std::thread> m_threads;
};

// What reading and matching one file of a search gave.
struct FileScan {
    bool read = false;
    TRVProjectMatches matches;
};

// An open tab's text stands for its file, unless the file is over the size limit.
const QString *openTextOf(const WalkFile &file, const TRVOpenTabTexts &openTexts, bool *tooLarge) {
    const auto open = openTexts.constFind(file.path);
    if (open == openTexts.constEnd()) return nullptr;
    const std::optional<struct stat> info = statusOf(file);
    *tooLarge = !info || info->st_size > TRVProjectSearch::maxFileBytes;
    return &open.value();
}

FileScan scanFile(const WalkFile &file, Regex &expression, const TRVOpenTabTexts &openTexts, const MatchPlan &plan) {
    bool tooLarge = false;
    if (const QString *open = openTextOf(file, openTexts, &tooLarge)) {
        if (tooLarge) return {};
        return {true, collectMatchList(expression, plan.linear ? &*plan.linear : nullptr, *open)};
    }
    if (isNonTextName(file.name)) return {};
    const std::optional<FileBytes> bytes = readWalkFile(file);
    if (!bytes) return {};
    return {true, matchFileBytes(bytes->bytes, expression, plan)};
}

// What the replace pass did with one file.
struct FileReplace {
    enum class Kind { untouched, written, open, leftAlone };
    Kind kind = Kind::untouched;
    qint64 count = 0;
    // The open tab's new text.
    QString newText;
    // Why it was left alone.
    QString reason;
};

// The new bytes of a file whose literal matches start at `starts`.
QByteArray spliced(std::string_view bytes, const std::vector<size_t> &starts, size_t length,
                   const QByteArray &replacement) {
    QByteArray out;
    const qsizetype grows = qsizetype(starts.size()) * (replacement.size() - qsizetype(length));
    out.reserve(qsizetype(bytes.size()) + std::max<qsizetype>(grows, 0));
    size_t copied = 0;
    for (const size_t start : starts) {
        out.append(bytes.data() + copied, qsizetype(start - copied));
        out.append(replacement);
        copied = start + length;
    }
    out.append(bytes.data() + copied, qsizetype(bytes.size() - copied));
    return out;
}

} // namespace

const QSet<QString> &TRVProjectSearch::skippedDirectoryNames() {
    // Build output and dependency caches only: a site's vendor folder is searched.
    static const QSet<QString> names{QStringLiteral("node_modules"), QStringLiteral(".build"),
                                     QStringLiteral("DerivedData"),  QStringLiteral("dist"),
                                     QStringLiteral("build"),        QStringLiteral(".next"),
                                     QStringLiteral(".cache"),       QStringLiteral(".svn"),
                                     QStringLiteral(".hg"),          QStringLiteral("Pods")};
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
    const TRVProjectMatches found = collectMatchList(expression, nullptr, text);
    QList<TRVProjectMatch> matches;
    matches.reserve(found.size());
    for (qsizetype i = 0; i < found.size(); ++i) matches.append(found.at(i));
    return matches;
}

qint64 TRVProjectSearch::scanRoot(const TRVSearchRoot &root, bool severalRoots, Regex &expression,
                                  const TRVOpenTabTexts &openTexts, qint64 scanned, const HitsSink &deliver,
                                  const std::atomic_bool *cancel, const std::function<void(qint64)> &progress) {
    const MatchPlan plan = MatchPlan::forSearch(expression);
    const auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    using Walk = ParallelWalk<FileScan>;
    // Each file in walk order, as it was read and matched.
    const Walk::Ready ready = [&](Walk::Job &job) {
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
    Walk walk(expression, [&openTexts, &plan](const WalkFile &file, Regex &regex) {
        return scanFile(file, regex, openTexts, plan);
    }, cancel);
    walkRoot(root.path, [&](const WalkFile &file) {
        walk.add(file, ready);
        return true;
    }, cancel);
    walk.finish(ready);
    return scanned;
}

void TRVProjectSearch::setBeforeWriteHookForTesting(std::function<void(const QString &path)> hook) {
    const std::lock_guard lock(beforeWriteHookMutex());
    beforeWriteHook() = std::move(hook);
}

TRVReplaceOutcome TRVProjectSearch::performReplace(const QString &folder, const TRVOpenTabTexts &openTexts,
                                                   const QString &query, const QString &replacement, bool isRegex,
                                                   bool isWholeWord, bool isCaseSensitive,
                                                   const std::atomic_bool *cancel,
                                                   const std::function<void(qint64)> &progress, TRVHardLinks links) {
    TRVReplaceOutcome outcome;
    std::optional<Regex> expression = makeExpression(query, isRegex, isWholeWord, isCaseSensitive);
    if (!expression) return outcome;
    const QString templ = isRegex ? replacement : Regex::escapedTemplate(replacement);
    const std::optional<QString> resolvedFolder = resolvedLocalPath(folder);
    if (!resolvedFolder) return outcome;
    // A literal is matched and replaced on the bytes. A regular expression
    // is tried on every file: it may run out of time on one it can't match,
    // which is reported.
    MatchPlan plan;
    if (!isRegex) {
        plan.literal = ByteLiteral::of(query, isWholeWord, isCaseSensitive);
        if (!plan.literal) plan.prefilter = BytePrefilter::of(*expression);
    }
    const QByteArray replacementUtf8 = replacement.toUtf8();
    const std::optional<QByteArray> replacementLatin1 = encodeText(replacement, TRVTextEncoding::latin1);

    const auto replaceFile = [&](const WalkFile &file, Regex &regex) -> FileReplace {
        FileReplace done;
        const auto leaveAlone = [&done](const QString &reason) {
            done.kind = FileReplace::Kind::leftAlone;
            done.reason = reason;
            return done;
        };
        bool tooLarge = false;
        if (const QString *open = openTextOf(file, openTexts, &tooLarge)) {
            if (tooLarge) return done;
            qsizetype count = 0;
            std::optional<QString> replaced = regex.replacingMatches(*open, templ, &count);
            if (!replaced) return leaveAlone(kTookTooLong);
            if (count < 1) return done;
            done.kind = FileReplace::Kind::open;
            done.count = count;
            done.newText = std::move(*replaced);
            return done;
        }
        if (isNonTextName(file.name)) return done;
        const std::optional<FileBytes> read = readWalkFile(file);
        if (!read) return done;
        // A file is written back in the encoding it was read in, or not at all.
        std::optional<QByteArray> bytes;
        bool decided = false;
        if (plan.literal) {
            if (plan.literal->isAbsentFrom(read->bytes)) return done;
            bool ascii = false;
            const bool utf8 = isUtf8Text(read->bytes, &ascii);
            const auto encoding = utf8 ? ByteLiteral::Encoding::utf8 : ByteLiteral::Encoding::latin1;
            std::vector<size_t> starts;
            if (plan.literal->find(read->bytes, encoding, ascii, SIZE_MAX, starts) == ByteLiteral::Scan::done) {
                if (starts.empty()) return done;
                decided = true;
                done.count = qint64(starts.size());
                const std::optional<QByteArray> &inserted = utf8 ? replacementUtf8 : replacementLatin1;
                if (!inserted) return leaveAlone(kLatin1CantHold);
                bytes = spliced(read->bytes, starts, plan.literal->byteLength(encoding), *inserted);
            }
        } else if (plan.prefilter && !plan.prefilter->mayMatch(read->bytes)) {
            return done;
        }
        if (!decided) {
            const auto [text, encoding] = decodeFileText(read->bytes);
            qsizetype count = 0;
            std::optional<QString> replaced = regex.replacingMatches(text, templ, &count);
            // Too slow to finish: nothing of the file is changed.
            if (!replaced) return leaveAlone(kTookTooLong);
            if (count < 1) return done;
            done.count = count;
            bytes = encodeText(*replaced, encoding);
            if (!bytes) return leaveAlone(kLatin1CantHold);
        }
        if (const std::optional<QString> blocker = writeBlocker(file, read->mode)) return leaveAlone(*blocker);
        {
            const std::lock_guard lock(beforeWriteHookMutex());
            if (beforeWriteHook()) beforeWriteHook()(file.path);
        }
        const std::optional<QString> resolved = resolvedLocalPath(file.path);
        if (!resolved || !isInsideResolvedFolder(*resolvedFolder, *resolved)) return leaveAlone(kChangedMeanwhile);
        int err = 0;
        // The file keeps its mode, unchanged since the read (its change time says so).
        switch (writeFileAtomicallyIfUnchangedAt(file.folderFd, file.rawName, *bytes, kKeepFileMode, read->identity,
                                                 &err, nullptr, links)) {
        case TRVGuardedWrite::written: done.kind = FileReplace::Kind::written; return done;
        case TRVGuardedWrite::readOnly: return leaveAlone(kReadOnly);
        case TRVGuardedWrite::changedMeanwhile: return leaveAlone(kChangedMeanwhile);
        case TRVGuardedWrite::failed: return leaveAlone(reasonForErrno(err));
        }
        return done;
    };

    using Walk = ParallelWalk<FileReplace>;
    qint64 files = 0;
    const Walk::Ready ready = [&](Walk::Job &job) {
        if (!job.worked) return;
        if (progress) progress(++files);
        FileReplace &done = job.outcome;
        switch (done.kind) {
        case FileReplace::Kind::untouched: return;
        case FileReplace::Kind::written:
            outcome.replacedMatches += done.count;
            outcome.changedFiles += 1;
            return;
        case FileReplace::Kind::open:
            outcome.replacedMatches += done.count;
            outcome.changedFiles += 1;
            outcome.openChanges.append({job.file.path, std::move(done.newText), done.count});
            return;
        case FileReplace::Kind::leftAlone:
            outcome.writeErrors.append(relativeDisplayPath(job.file.path, folder));
            outcome.writeErrorReasons.append(done.reason);
            return;
        }
    };
    // Writes wait for the disk far more than they work: more of them at
    // once, so the disk's syncs overlap.
    Walk walk(*expression, replaceFile, cancel, std::max(walkThreadCount(), 8));
    walkRoot(folder, [&](const WalkFile &file) {
        walk.add(file, ready);
        return true;
    }, cancel);
    walk.finish(ready);
    return outcome;
}

QStringList TRVProjectSearch::applyOpenChanges(Tabs &tabs, const TRVOpenTabTexts &captured, const QString &folder,
                                               TRVReplaceOutcome &outcome) {
    QStringList applied;
    for (const TRVReplaceOutcome::OpenChange &change : std::as_const(outcome.openChanges)) {
        // The tab's text only when it is still the text that was replaced.
        QString reason = kClosedMeanwhile;
        for (const OpenFile &tab : tabs.openFiles()) {
            if (!tab.source.isLocal() || tab.kind != TRVFileKind::text ||
                standardizedPath(tab.source.url()) != change.path)
                continue;
            OpenDocument *document = tabs.document(tab.id);
            if (document && document->text() == captured.value(change.path)) {
                document->write(change.newText, TRVSavedText::stays);
                reason.clear();
            } else {
                reason = kEditedMeanwhile;
            }
            break;
        }
        if (reason.isEmpty()) {
            applied.append(change.path);
            continue;
        }
        outcome.replacedMatches -= change.replacedMatches;
        outcome.changedFiles -= 1;
        outcome.writeErrors.append(relativeDisplayPath(change.path, folder));
        outcome.writeErrorReasons.append(reason);
    }
    return applied;
}

QString TRVProjectSearch::replaceSummary(qint64 replacedMatches, qint64 changedFiles, const QStringList &writeErrors) {
    // Files that matched but could not be written are reported even when
    // nothing else was replaced.
    if (replacedMatches < 1 && writeErrors.isEmpty()) return QStringLiteral("No matches to replace");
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
