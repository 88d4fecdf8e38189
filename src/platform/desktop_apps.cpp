/*
 * Finds installed applications in .desktop files, ranks those that handle a MIME type and starts
 * one with a URL. Lookups go through currentCache(), which rebuilds the shared parsed list when
 * the folders, the locale or a folder's time stamp differ; association files are read afresh on
 * each query. Folder order is rank: for a repeated ID the earliest folder wins. launch() takes an
 * entry through command(), which splits its Exec line with splitExec() and fills in the field
 * codes, then starts the program without a shell.
 */
#include "platform/desktop_apps.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <sys/stat.h>

namespace DesktopApps {
namespace {

// One key file's groups: group name → key → raw value.
using KeyFileGroups = QHash<QString, QHash<QString, QString>>;

// Returns empty groups when the file can't be opened; `ok` tells that from an empty file. A group
// appears in the result only once it has a key, so a bare header counts as a missing group.
KeyFileGroups readKeyFile(const QString &path, bool *ok = nullptr) {
    KeyFileGroups groups;
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (ok) *ok = opened;
    if (!opened) return groups;
    // Desktop files are small; a huge one is no desktop file.
    const QByteArray data = file.read(1 << 20);
    QString group;
    for (const QString &rawLine : QString::fromUtf8(data).split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        // Only the first "=" splits the line: "Exec=env A=1 app" gives the key Exec and the value
        // "env A=1 app". Lines without a key or ahead of the first group header are skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || group.isEmpty()) continue;
        const QString key = line.left(equals).trimmed();
        QHash<QString, QString> &values = groups[group];
        // The first of a repeated key counts.
        if (!values.contains(key)) values.insert(key, line.mid(equals + 1).trimmed());
    }
    return groups;
}

// Undoes the key-file escapes of a string value: \s \n \t \r \\.
QString unescapeValue(const QString &value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        // An unknown escape stays as written, backslash included, so that splitExec() can still
        // read one such as \$ inside quotes.
        default: out += QLatin1Char('\\'); out += next; break;
        }
    }
    return out;
}

// A ";"-separated list value ("\;" keeps a semicolon), empty items dropped.
QStringList listValue(const QString &value) {
    QStringList items;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // Separators are found before the other escapes are undone: "a\;b;c" gives "a;b" and "c".
        if (c == QLatin1Char('\\') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char(';')) {
            current += QLatin1Char(';');
            ++i;
        } else if (c == QLatin1Char(';')) {
            if (!current.trimmed().isEmpty()) items.append(unescapeValue(current.trimmed()));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.trimmed().isEmpty()) items.append(unescapeValue(current.trimmed()));
    return items;
}

bool isTrue(const QString &value) { return value.trimmed() == QLatin1String("true"); }

// The fallback replaces an unset or empty variable only; relative folders in a set one are
// dropped, which can leave the list empty. Cleaned paths let idForPath() and the duplicate checks
// compare plain text.
QStringList pathList(const char *variable, const QString &fallback) {
    QString value = qEnvironmentVariable(variable);
    if (value.isEmpty()) value = fallback;
    QStringList folders;
    for (const QString &folder : value.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder)) folders.append(QDir::cleanPath(folder));
    return folders;
}

QString homeFolder(const char *variable, const QString &fallbackUnderHome) {
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackUnderHome);
}

QStringList desktopNames() {
    QStringList names;
    // The list file names carry the desktop in lower case: "One:Two" leads mimeAppsFiles() to name
    // one-mimeapps.list before two-mimeapps.list.
    for (const QString &name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        names.append(name.toLower());
    return names;
}

QString systemLocaleName() { return QLocale::system().name(); }

// The localised value of a key: key[ll_CC], key[ll], key.
QString localizedValue(const QHash<QString, QString> &values, const QString &key, const QString &localeName) {
    // An empty translation counts as absent and falls through to the next candidate. The C locale
    // goes straight to the plain key.
    QStringList candidates;
    if (!localeName.isEmpty() && localeName != QLatin1String("C")) {
        candidates.append(key + QLatin1Char('[') + localeName + QLatin1Char(']'));
        const qsizetype underscore = localeName.indexOf(QLatin1Char('_'));
        if (underscore > 0) candidates.append(key + QLatin1Char('[') + localeName.left(underscore) + QLatin1Char(']'));
    }
    candidates.append(key);
    for (const QString &candidate : candidates) {
        const QString value = unescapeValue(values.value(candidate));
        if (!value.isEmpty()) return value;
    }
    return {};
}

// No TryExec means there is nothing to check. A bare name is looked up in PATH, while an absolute
// path must be executable itself.
bool tryExecFound(const QString &tryExec) {
    if (tryExec.isEmpty()) return true;
    if (QDir::isAbsolutePath(tryExec)) return QFileInfo(tryExec).isExecutable();
    return !QStandardPaths::findExecutable(tryExec).isEmpty();
}

bool isVisible(const QHash<QString, QString> &values) {
    return values.value(QStringLiteral("Type")) == QLatin1String("Application") &&
           !isTrue(values.value(QStringLiteral("Hidden"))) && !isTrue(values.value(QStringLiteral("NoDisplay"))) &&
           tryExecFound(unescapeValue(values.value(QStringLiteral("TryExec"))));
}

// Counts in nanoseconds, so that two changes within one second can differ. A folder that can't be
// examined gives -1, a value that changes once the folder appears.
qint64 modificationStamp(const QString &folder) {
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) return -1;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// byID maps an entry's ID to its index in entries, so the two must change together. roots and
// localeName record what the list was built for.
struct Cache {
    QStringList roots;
    QString localeName;
    QList<std::pair<QString, qint64>> stamps; // every scanned folder
    QList<Entry> entries;
    QHash<QString, qsizetype> byID;
    bool valid = false;
};

Cache &cache() {
    static Cache c;
    return c;
}

bool cacheIsCurrent(const Cache &c, const QStringList &roots, const QString &localeName) {
    // Names are stored in one language, so a new locale makes the list stale as surely as a new
    // set of folders does.
    if (!c.valid || c.roots != roots || c.localeName != localeName) return false;
    // A folder's time changes when a file is added, removed or renamed in it, not when a file's
    // contents are edited in place.
    for (const auto &[folder, stamp] : c.stamps)
        if (modificationStamp(folder) != stamp) return false;
    return true;
}

void rebuild(Cache &c, const QStringList &roots, const QString &localeName) {
    c = Cache{};
    c.roots = roots;
    c.localeName = localeName;
    QSet<QString> seen;
    for (const QString &root : roots) {
        // A missing root is recorded too, with -1, so creating it later makes the cache stale.
        c.stamps.append({root, modificationStamp(root)});
        if (!QFileInfo(root).isDir()) continue;
        QStringList files;
        // Subfolders are listed with 0 as a placeholder and stamped next. A root's stamps are
        // taken before its files are listed, so an entry added during the scan still makes the
        // cache stale at the next lookup.
        QDirIterator folders(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (folders.hasNext()) c.stamps.append({folders.next(), 0});
        for (auto &[folder, stamp] : c.stamps)
            if (stamp == 0) stamp = modificationStamp(folder);
        QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files.append(it.next());
        files.sort(); // a stable order whatever the file system lists
        for (const QString &file : files) {
            QString id = QDir(root).relativeFilePath(file);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            // The ID is claimed before the entry is checked, so a user's Hidden file masks the
            // system entry of the same ID. Within one root sorting decides: "a-b.desktop" comes
            // before "a/b.desktop", and both have the ID a-b.desktop.
            if (seen.contains(id)) continue;
            seen.insert(id);
            bool ok = false;
            const KeyFileGroups groups = readKeyFile(file, &ok);
            const auto group = groups.constFind(QStringLiteral("Desktop Entry"));
            if (!ok || group == groups.cend() || !isVisible(*group)) continue;
            std::optional<Entry> parsed = entryAtPath(file, localeName);
            if (!parsed) continue;
            // entryAtPath() works out an ID from the first folder that contains the path; the
            // scan's own ID replaces it to match seen and byID.
            parsed->id = id;
            // The size before the append is the index the entry is about to get.
            c.byID.insert(id, c.entries.size());
            c.entries.append(*parsed);
        }
    }
    c.valid = true;
}

// Each lookup checks the stamps first. The returned reference is to the shared cache, so its
// contents last only until a later call rebuilds it or clearCache() runs.
const Cache &currentCache() {
    const QStringList roots = applicationFolders();
    const QString localeName = systemLocaleName();
    Cache &c = cache();
    if (!cacheIsCurrent(c, roots, localeName)) rebuild(c, roots, localeName);
    return c;
}

// The association lists of one MIME type across the mimeapps.list files.
struct Associations {
    QList<QStringList> added;    // per file, in order
    QList<QStringList> removed;  // per file, in order
    QList<QStringList> defaults; // per file, in order
};

Associations associations(const QString &mimeType) {
    Associations a;
    for (const QString &path : mimeAppsFiles()) {
        bool ok = false;
        const KeyFileGroups groups = readKeyFile(path, &ok);
        // An unreadable file is skipped in all three lists, which keeps them the same length;
        // handlers() uses one index for added and removed.
        if (!ok) continue;
        a.added.append(listValue(groups.value(QStringLiteral("Added Associations")).value(mimeType)));
        a.removed.append(listValue(groups.value(QStringLiteral("Removed Associations")).value(mimeType)));
        a.defaults.append(listValue(groups.value(QStringLiteral("Default Applications")).value(mimeType)));
    }
    return a;
}

} // namespace

QStringList applicationFolders() {
    QStringList folders{homeFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/applications")};
    for (const QString &dir : pathList("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share")))
        folders.append(dir + QStringLiteral("/applications"));
    folders.removeDuplicates();
    return folders;
}

QStringList mimeAppsFiles() {
    QStringList folders{homeFolder("XDG_CONFIG_HOME", QStringLiteral(".config"))};
    folders += pathList("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
    folders += applicationFolders();
    const QStringList desktops = desktopNames();
    QStringList files;
    for (const QString &folder : folders) {
        // In each folder the desktop's own files come before the general one, but a general file
        // in an earlier folder still outranks a desktop's file in a later one.
        for (const QString &desktop : desktops) files.append(folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list"));
        files.append(folder + QStringLiteral("/mimeapps.list"));
    }
    files.removeDuplicates();
    return files;
}

QList<Entry> entries() { return currentCache().entries; }

std::optional<Entry> entry(const QString &id) {
    const Cache &c = currentCache();
    const auto found = c.byID.constFind(id);
    if (found == c.byID.cend()) return std::nullopt;
    return c.entries.at(*found);
}

std::optional<QString> idForPath(const QString &path) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (const QString &root : applicationFolders()) {
        // The added slash keeps a sibling such as applications-old from matching.
        if (!clean.startsWith(root + QLatin1Char('/'))) continue;
        QString id = clean.mid(root.size() + 1);
        id.replace(QLatin1Char('/'), QLatin1Char('-'));
        return id;
    }
    return std::nullopt;
}

std::optional<Entry> entryAtPath(const QString &path, const QString &localeName) {
    bool ok = false;
    const KeyFileGroups groups = readKeyFile(path, &ok);
    const auto group = groups.constFind(QStringLiteral("Desktop Entry"));
    if (!ok || group == groups.cend() || group->value(QStringLiteral("Type")) != QLatin1String("Application"))
        return std::nullopt;
    Entry e;
    e.path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Outside the application folders the file name stands in for the ID.
    e.id = idForPath(e.path).value_or(QFileInfo(path).fileName());
    e.name = localizedValue(*group, QStringLiteral("Name"), localeName.isEmpty() ? systemLocaleName() : localeName);
    if (e.name.isEmpty()) e.name = QFileInfo(path).completeBaseName();
    e.exec = unescapeValue(group->value(QStringLiteral("Exec")));
    e.icon = unescapeValue(group->value(QStringLiteral("Icon")));
    e.mimeTypes = listValue(group->value(QStringLiteral("MimeType")));
    return e;
}

QList<Entry> handlers(const QString &mimeType) {
    const Cache &c = currentCache();
    const Associations a = associations(mimeType);
    QList<Entry> result;
    QSet<QString> listed;
    QSet<QString> removed;
    // Skips IDs already listed, removed or not installed, so an entry appears once, at its highest
    // rank.
    const auto add = [&](const QString &id) {
        if (listed.contains(id) || removed.contains(id)) return;
        const auto found = c.byID.constFind(id);
        if (found == c.byID.cend()) return;
        listed.insert(id);
        result.append(c.entries.at(*found));
    };
    // A file's removals hide what later (lower-ranked) files and the entries add.
    for (qsizetype i = 0; i < a.added.size(); ++i) {
        for (const QString &id : a.added.at(i)) add(id);
        // Removals take effect after the same file's additions, so an ID that one file both adds
        // and removes stays listed.
        for (const QString &id : a.removed.at(i)) removed.insert(id);
    }
    for (const Entry &e : c.entries)
        if (e.mimeTypes.contains(mimeType)) add(e.id);
    return result;
}

std::optional<Entry> defaultHandler(const QString &mimeType) {
    const Cache &c = currentCache();
    for (const QStringList &ids : associations(mimeType).defaults) {
        for (const QString &id : ids) {
            // A named default that isn't among the visible entries is passed over, and the search
            // goes on through the lower-ranked files.
            const auto found = c.byID.constFind(id);
            if (found != c.byID.cend()) return c.entries.at(*found);
        }
    }
    return std::nullopt;
}

std::optional<QStringList> splitExec(const QString &exec) {
    QStringList words;
    QString current;
    bool inWord = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inWord) words.append(current);
            current.clear();
            inWord = false;
        } else if (c == QLatin1Char('"')) {
            // A quote opens a word even when nothing is inside, so "" gives an empty argument.
            // Quoted and plain parts join: "a b"c becomes the one word a bc.
            inWord = true;
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                const QChar q = exec.at(i);
                if (q == QLatin1Char('"')) {
                    closed = true;
                    break;
                }
                // Inside quotes a backslash makes the next character literal; outside them it is
                // kept as an ordinary character.
                if (q == QLatin1Char('\\') && i + 1 < exec.size()) current += exec.at(++i);
                else current += q;
            }
            if (!closed) return std::nullopt;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (inWord) words.append(current);
    return words;
}

std::optional<Command> command(const Entry &entry, const QUrl &url, QString *error) {
    const std::optional<QStringList> words = splitExec(entry.exec);
    if (!words || words->isEmpty()) {
        if (error)
            *error = words ? QStringLiteral("Its desktop entry names no program to start.")
                           : QStringLiteral("Its desktop entry's command line has an unclosed quote.");
        return std::nullopt;
    }
    const QString urlText = url.toString(QUrl::FullyEncoded);
    const QString fileText = url.isLocalFile() ? url.toLocalFile() : urlText;
    bool urlGiven = false;
    QStringList expanded;
    for (qsizetype w = 0; w < words->size(); ++w) {
        const QString &word = words->at(w);
        if (w > 0 && word == QLatin1String("%i")) {
            if (!entry.icon.isEmpty()) expanded << QStringLiteral("--icon") << entry.icon;
            continue;
        }
        QString out;
        // Marks a word that is just one code. If that code is dropped, the whole argument goes: %m
        // vanishes, while --x=%m becomes --x=.
        bool onlyDroppedCode = word.size() == 2 && word.at(0) == QLatin1Char('%');
        for (qsizetype i = 0; i < word.size(); ++i) {
            const QChar c = word.at(i);
            if (c != QLatin1Char('%') || i + 1 >= word.size()) {
                out += c;
                continue;
            }
            switch (word.at(++i).unicode()) {
            case 'u': case 'U': out += urlText; urlGiven = true; onlyDroppedCode = false; break;
            case 'f': case 'F': out += fileText; urlGiven = true; onlyDroppedCode = false; break;
            case 'c': out += entry.name; onlyDroppedCode = false; break;
            case 'k': out += entry.path; onlyDroppedCode = false; break;
            case '%': out += QLatin1Char('%'); onlyDroppedCode = false; break;
            default: break; // deprecated and unknown codes are dropped
            }
        }
        // The program word is kept whatever it expands to, so takeFirst() below has an item and no
        // argument moves into its place.
        if (w == 0 || !onlyDroppedCode) expanded.append(out);
    }
    if (!urlGiven) expanded.append(urlText);
    Command cmd;
    cmd.program = expanded.takeFirst();
    cmd.arguments = expanded;
    return cmd;
}

bool launch(const Entry &entry, const QUrl &url, QString *error) {
    std::optional<Command> cmd = command(entry, url, error);
    if (!cmd) return false;
    QString program = cmd->program;
    if (!QDir::isAbsolutePath(program)) program = QStandardPaths::findExecutable(program);
    // A folder can carry the execute permission too, so it is ruled out separately.
    if (program.isEmpty() || !QFileInfo(program).isExecutable() || QFileInfo(program).isDir()) {
        if (error) *error = QStringLiteral("The program %1 was not found.").arg(cmd->program);
        return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(cmd->arguments);
    // The program gets an empty input instead of sharing this process's.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        if (error) *error = QStringLiteral("%1 didn't start: %2.").arg(program, process.errorString());
        return false;
    }
    return true;
}

void clearCache() { cache() = Cache{}; }

} // namespace DesktopApps
