// The site, preview and log tools: a site's preview settings, the window's
// local preview server, Preview in Browser and the session log.

#include "ai/ai_service.h"
#include "platform/command_error.h"
#include "automation/command_frame.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "automation/error_text_watch.h"
#include "palettes/snippet_expansion.h"
#include "platform/preferences.h"
#include "preview/browser.h"
#include "preview/php_preview.h"
#include "preview/preview_server.h"
#include "preview/site_preview.h"
#include "publishing/site_settings_store.h"
#include "state/app_state.h"
#include "state/window_sites.h"
#include "transfer/transfer_log.h"
#include "workspace/launch_preferences.h"
#include "workspace/tabs.h"

#include <QJsonArray>

#include <algorithm>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

// Answers commands about sites, the local preview, preferences and the log by turning JSON
// arguments into calls on a window's services or on stores shared by the process. A table maps
// command names to coroutine handlers, and all but the log reader start by resolving a window from
// the arguments. Input refused here is reported by throwing TRVCommandError. The setters end by
// building the same object as the matching getter, read back after the change, so the answer shows
// what is now stored. Starting the preview is the one handler that suspends; the others run
// straight through.
constexpr qint64 kLowestPreviewPort = 1024;
constexpr qint64 kHighestPreviewPort = 65535;

// Clamping comes before the narrowing cast: both bounds fit in quint16, so the result can't wrap.
// For example, 80 gives 1024 and 70000 gives 65535, where a bare cast of 70000 would give 4464.
quint16 clampedPreviewPort(qint64 port) {
    return quint16(std::clamp(port, kLowestPreviewPort, kHighestPreviewPort));
}

// The `key` argument when it is a non-empty text (as passed) naming a linked
// project or a saved connection, else the window's site.
QString siteKeyArgument(const QJsonObject &arguments, const AppState &window) {
    if (const auto key = optionalString(arguments, QStringLiteral("key")); key && !key->isEmpty()) {
        // Settings are never read or stored under a key no site has.
        if (!window.windowSites().site(*key))
            throw TRVCommandError(QStringLiteral("not_found"),
                                  QStringLiteral("There is no linked project or saved connection with key \"%1\".").arg(*key));
        return *key;
    }
    if (const auto current = window.windowSites().currentSiteKey()) return *current;
    throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("This window has no active site: pass \"key\"."));
}

// Reads the settings afresh on each call, so setSite can use it after storing to report the new
// values. previewPort is the number as stored and resolvedPreviewPort the one startPreview would
// ask for: a stored 80 is answered as 80 and 1024.
QJsonObject siteObject(const AppState &window, const QString &key) {
    const TRVSiteSettings settings = window.sites().settings(key);
    QJsonObject site{{QStringLiteral("key"), key},
                     {QStringLiteral("baseURL"), settings.baseURL},
                     {QStringLiteral("useLocalServer"), settings.useLocalServer},
                     {QStringLiteral("previewPort"), settings.previewPort},
                     {QStringLiteral("resolvedPreviewPort"), qint64(clampedPreviewPort(settings.previewPort))}};
    // The name and location are left out when the lookup finds no site. A key passed by the caller
    // was already looked up in siteKeyArgument, but the window's current key is taken there
    // without that test.
    if (const auto ref = window.windowSites().site(key)) {
        site.insert(QStringLiteral("name"), ref->name);
        site.insert(QStringLiteral("location"), ref->location);
    }
    return QJsonObject{{QStringLiteral("site"), site}};
}

QString trimmedText(const QString &text) {
    // QString::trimmed drops white space and line breaks at both ends.
    return text.trimmed();
}

// Browsers without a bundle identifier are skipped, since the identifier is what setPrefs compares
// and stores. Two entries with the same identifier give one, at the place of the first.
QStringList installedBrowserIDs() {
    QStringList ids;
    for (const TRVBrowser &browser : TRVBrowser::installed())
        if (browser.bundleIdentifier && !ids.contains(*browser.bundleIdentifier)) ids.append(*browser.bundleIdentifier);
    return ids;
}

// Whether the window's service knows a key for each engine that uses one.
QJsonObject aiKeysStored(const AIService &service) {
    // Holds the result of hasKey, not the key itself. An engine that needs no key is left out,
    // which is different from an entry that says false.
    QJsonObject stored;
    for (AIVendor vendor : AIVendors::all())
        if (AIVendors::needsAPIKey(vendor)) stored.insert(AIVendors::rawValue(vendor), service.hasKey(vendor));
    return stored;
}

// Used both to list the models in preferenceObject and to check aiModel in setPrefs, so the models
// offered are the models accepted.
QStringList aiModelIDs(AIVendor vendor) {
    QStringList ids;
    for (const AIModel &model : AIVendors::models(vendor)) ids.append(model.id);
    return ids;
}

// The preferences an agent may read and change; the engine and model are the
// window's own.
QJsonObject preferenceObject(const AppState &window) {
    const AIService &ai = window.ai();
    // An unset browser or trigger prefix is answered as an empty string, so the fields are present
    // in each answer. For previewBrowser, that empty string can be passed back to setPrefs to keep
    // the system default. The models listed are those of the selected engine only.
    return QJsonObject{{QStringLiteral("aiVendor"), AIVendors::rawValue(ai.vendor())},
                       {QStringLiteral("aiModel"), ai.modelID()},
                       {QStringLiteral("aiModelsAvailable"), QJsonArray::fromStringList(aiModelIDs(ai.vendor()))},
                       {QStringLiteral("reopenLastProject"), reopenLastProjectEnabled()},
                       {QStringLiteral("phpServerPreview"), window.phpPreview().phpServerPreviewEnabled()},
                       {QStringLiteral("showWelcomeAtLaunch"), welcomeShowsAtLaunch()},
                       {QStringLiteral("previewBrowser"), TRVBrowser::preferredBundleID().value_or(QString())},
                       {QStringLiteral("previewBrowsersAvailable"), QJsonArray::fromStringList(installedBrowserIDs())},
                       {QStringLiteral("snippetTriggerPrefix"), snippetTriggerPrefix().value_or(QString())},
                       {QStringLiteral("aiKeysStored"), aiKeysStored(ai)}};
}

// Declares no fields, so nothing is carried from one command to the next here: what lasts lives in
// the window or in the shared stores.
class SettingsTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    // The table gets `this` along with each member pointer, so the group has to live as long as
    // the table may call its handlers.
    void addTools(TRVToolTable &table) override {
        table.add(u"site.get"_s, this, &SettingsTools::getSite);
        table.add(u"site.set"_s, this, &SettingsTools::setSite);
        table.add(u"preview.start"_s, this, &SettingsTools::startPreview);
        table.add(u"preview.stop"_s, this, &SettingsTools::stopPreview);
        table.add(u"preview.status"_s, this, &SettingsTools::previewStatus);
        table.add(u"preview.openInBrowser"_s, this, &SettingsTools::openPreviewInBrowser);
        table.add(u"prefs.get"_s, this, &SettingsTools::getPrefs);
        table.add(u"prefs.set"_s, this, &SettingsTools::setPrefs);
        table.add(u"log.read"_s, this, &SettingsTools::readLog);
    }

private:
    // The handlers take their arguments by value because a coroutine keeps its own copy of a value
    // parameter; a reference could dangle once the handler suspends.
    QCoro::Task<QJsonValue> getSite(QJsonObject arguments);
    QCoro::Task<QJsonValue> setSite(QJsonObject arguments);
    QCoro::Task<QJsonValue> startPreview(QJsonObject arguments);
    QCoro::Task<QJsonValue> stopPreview(QJsonObject arguments);
    QCoro::Task<QJsonValue> previewStatus(QJsonObject arguments);
    QCoro::Task<QJsonValue> openPreviewInBrowser(QJsonObject arguments);
    QCoro::Task<QJsonValue> getPrefs(QJsonObject arguments);
    QCoro::Task<QJsonValue> setPrefs(QJsonObject arguments);
    QCoro::Task<QJsonValue> readLog(QJsonObject arguments);
};

} // namespace

std::unique_ptr<TRVToolGroup> makeSettingsTools(const TRVToolWindows &windows) {
    return std::make_unique<SettingsTools>(windows);
}

QCoro::Task<QJsonValue> SettingsTools::getPrefs(QJsonObject arguments) {
    co_return preferenceObject(*resolveWindow(arguments));
}

// A field missing from the arguments leaves its preference alone. There is no rollback: a call
// with reopenLastProject and an unknown aiVendor throws, yet the first is already stored.
QCoro::Task<QJsonValue> SettingsTools::setPrefs(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    Preferences &preferences = Preferences::standard();
    // Each field is applied before the next is read: a failing one keeps the earlier ones.
    if (const auto reopen = optionalBool(arguments, QStringLiteral("reopenLastProject")))
        preferences.setBool(QStringLiteral("trv.reopenLastProject"), *reopen);
    if (const auto php = optionalBool(arguments, QStringLiteral("phpServerPreview"))) window->phpPreview().setPhpServerPreviewEnabled(*php);
    if (const auto vendorText = optionalString(arguments, QStringLiteral("aiVendor"))) {
        const auto vendor = AIVendors::fromRawValue(*vendorText);
        if (!vendor)
            throw TRVCommandError(QStringLiteral("invalid_arguments"),
                                  QStringLiteral("\"%1\" isn't a known AI engine: use one of anthropic, gemini, "
                                                 "apple-intelligence.")
                                      .arg(*vendorText));
        window->ai().setVendor(*vendor);
    }
    // Must come after the aiVendor step: the model is checked against the engine selected by now,
    // so one call can switch the engine and choose one of its models.
    if (const auto model = optionalString(arguments, QStringLiteral("aiModel"))) {
        if (!aiModelIDs(window->ai().vendor()).contains(*model))
            throw TRVCommandError(QStringLiteral("invalid_arguments"),
                                  QStringLiteral("\"%1\" isn't a model of the selected engine.").arg(*model));
        window->ai().setModelID(*model);
    }
    if (const auto browser = optionalString(arguments, QStringLiteral("previewBrowser"))) {
        // Fetched once, so the test and the list in the error message agree. An empty text passes
        // the test, as it stands for the system default.
        const QStringList ids = installedBrowserIDs();
        if (!browser->isEmpty() && !ids.contains(*browser))
            throw TRVCommandError(QStringLiteral("invalid_arguments"),
                                  QStringLiteral("\"%1\" isn't an installed browser: use one of %2, or an empty string "
                                                 "for the system default.")
                                      .arg(*browser, ids.join(QStringLiteral(", "))));
        // An empty text removes the key instead of storing an empty identifier, which takes the
        // preference back to unset.
        if (browser->isEmpty())
            preferences.remove(QString::fromLatin1(TRVBrowser::preferenceKey));
        else
            TRVBrowser::setPreferredBundleID(*browser);
    }
    // White space at both ends is dropped before storing, so " ; " is kept as ";". A text of
    // spaces alone is stored as an empty string; the key isn't removed.
    if (const auto prefix = optionalString(arguments, QStringLiteral("snippetTriggerPrefix")))
        preferences.setString(QStringLiteral("TRVSnippetTriggerPrefix"), prefix->trimmed());
    if (const auto welcome = optionalBool(arguments, QStringLiteral("showWelcomeAtLaunch")))
        preferences.setBool(QStringLiteral("trv.showSplashAtLaunch"), *welcome);
    co_return preferenceObject(*window);
}

QCoro::Task<QJsonValue> SettingsTools::getSite(QJsonObject arguments) {
    const AppState *window = resolveWindow(arguments);
    co_return siteObject(*window, siteKeyArgument(arguments, *window));
}

// Works on a copy of the settings and stores it once, after all the fields have passed. Unlike in
// setPrefs, a refused field therefore changes nothing: a good baseURL sent with port 80 isn't
// stored either.
QCoro::Task<QJsonValue> SettingsTools::setSite(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    const QString key = siteKeyArgument(arguments, *window);
    TRVSiteSettings settings = window->sites().settings(key);
    if (const auto baseURL = optionalString(arguments, QStringLiteral("baseURL"))) {
        const QString trimmed = trimmedText(*baseURL);
        // A text that is empty after trimming skips the check and clears the address. Otherwise
        // normalizedBaseURL only serves as the test: the trimmed text is stored, not the
        // normalized form.
        if (!trimmed.isEmpty() && !TRVSiteSettings::normalizedBaseURL(trimmed))
            throw TRVCommandError(QStringLiteral("invalid_arguments"),
                                  QStringLiteral("Invalid address: a full http or https URL is required, such as "
                                                 "https://www.example.com."));
        settings.baseURL = trimmed;
    }
    if (const auto useLocalServer = optionalBool(arguments, QStringLiteral("useLocalServer")))
        settings.useLocalServer = *useLocalServer;
    if (const auto port = optionalInt(arguments, QStringLiteral("previewPort"))) {
        // Compared as a 64-bit number and refused instead of clamped, so 70000 is an error here.
        // The clamp is for values that reached the settings in another way.
        if (*port < kLowestPreviewPort || *port > kHighestPreviewPort)
            throw TRVCommandError(QStringLiteral("invalid_arguments"),
                                  QStringLiteral("Invalid port: choose a number between 1024 and 65535."));
        settings.previewPort = *port;
    }
    window->sites().setSettings(settings, key);
    co_return siteObject(*window, key);
}

QCoro::Task<QJsonValue> SettingsTools::startPreview(QJsonObject arguments) {
    QPointer<AppState> window = projectWindow(arguments);
    // Dereferenced without a test, so projectWindow has to return a window with a project folder.
    // The folder is copied before the co_await, and the answer uses only this copy and the bound
    // port, so the window isn't touched after the wait.
    const QUrl folder = *window->localFolder();
    const auto siteKey = window->windowSites().currentSiteKey();
    // Without an active site the port asked for is 8080; with one it is the stored port, brought
    // into range.
    const quint16 port = clampedPreviewPort(siteKey ? window->sites().settings(*siteKey).previewPort : 8080);
    quint16 bound = 0;
    try {
        // The answer reports the port that start returns, not the one asked for, so it stays right
        // if the two differ. A TRVPreviewServerError becomes a TRVCommandError with its user text;
        // other exceptions pass through unchanged.
        bound = co_await window->previewServer().start(folder, port);
    } catch (const TRVPreviewServerError &error) {
        throw TRVCommandError(QStringLiteral("failed"), error.userText());
    }
    co_return QJsonObject{{QStringLiteral("running"), true},
                          {QStringLiteral("port"), qint64(bound)},
                          {QStringLiteral("baseURL"), QStringLiteral("http://127.0.0.1:%1").arg(bound)},
                          {QStringLiteral("root"), folder.toLocalFile()}};
}

QCoro::Task<QJsonValue> SettingsTools::stopPreview(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    // Only a running server is logged and stopped, so a repeated call adds no second log line. The
    // answer is the same in both cases.
    if (window->previewServer().activePort()) {
        TransferLog::shared().append(QStringLiteral("Local server stopped"));
        window->previewServer().stop();
    }
    co_return QJsonObject{{QStringLiteral("running"), false}};
}

QCoro::Task<QJsonValue> SettingsTools::previewStatus(QJsonObject arguments) {
    const TRVPreviewServer &server = resolveWindow(arguments)->previewServer();
    QJsonObject status{{QStringLiteral("running"), server.activePort().has_value()}};
    if (const auto port = server.activePort()) status.insert(QStringLiteral("port"), qint64(*port));
    if (const auto url = server.url()) status.insert(QStringLiteral("baseURL"), *url);
    // The root is listed only while a port is active, so a folder the server still remembers isn't
    // shown as being served.
    if (const auto root = server.servedRoot(); root && server.activePort())
        status.insert(QStringLiteral("root"), root->toLocalFile());
    co_return status;
}

QCoro::Task<QJsonValue> SettingsTools::openPreviewInBrowser(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    // Held by value, so the name in the answer stays valid whatever opening the browser does to
    // the tabs.
    const std::optional<OpenFile> tab = window->tabs().selectedFile();
    if (!tab) throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("No tab is open in this window."));
    // The order matters: the watch is made before openInBrowser and asked after it, because that
    // call gives no result used here. The "opened" answer is built only if check returns without
    // throwing.
    const TRVErrorTextWatch watch(*window);
    window->sitePreview().openInBrowser();
    watch.check();
    co_return QJsonObject{{QStringLiteral("opened"), tab->name}};
}

QCoro::Task<QJsonValue> SettingsTools::readLog(QJsonObject arguments) {
    QStringList lines = TransferLog::shared().lines();
    const std::optional<qint64> limit = optionalInt(arguments, QStringLiteral("limit"));
    // Keeps the newest lines, taken from the end: with 200 lines and a limit of 5, mid(195) leaves
    // the last five. No limit, one below 1, or one not smaller than the line count gives the whole
    // log.
    if (limit && *limit >= 1 && *limit < lines.size()) lines = lines.mid(lines.size() - *limit);
    co_return QJsonObject{{QStringLiteral("lines"), QJsonArray::fromStringList(lines)},
                          {QStringLiteral("text"), lines.join(QLatin1Char('\n'))}};
}
