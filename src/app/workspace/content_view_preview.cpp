/*
 * Turns the selected tab into what the preview pane shows and keeps the pane current.
 * documentPage() chooses a page by file kind and extension, and previewInputs() joins it with the
 * title, the addresses and the PHP state in one Inputs value. makePreviewPane() builds a pane from
 * that value, and updatePreviewPane() hands a fresh one to the pane that exists. wirePHPPreview()
 * ties the PHP preview to the window's signals and compares texts to tell a real edit from a
 * change of tab.
 */
#include "app/workspace/content_view.h"

#include "app/preview/preview_pane_view.h"
#include "preview/php_preview.h"
#include "preview/php_preview_staging.h"
#include "publishing/server_session.h"
#include "publishing/site_settings.h"
#include "publishing/site_settings_store.h"
#include "state/app_state.h"
#include "state/window_sites.h"
#include "transfer/connection_config.h"
#include "workspace/local_preview_context.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSplitter>
#include <QTimer>

#include <memory>

namespace {

const QString kPageStart = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">");
const QString kPageEnd = QStringLiteral("</body></html>");

// Each gradient paints one corner triangle of a 20 px tile, and the shifted positions join the
// triangles into squares of 10 px. Sizes and offsets have to change together.
const QString kCheckerboard = QStringLiteral(
    "background-color: #ffffff;\n"
    "background-image: linear-gradient(45deg, #e6e6e6 25%, transparent 25%), "
    "linear-gradient(-45deg, #e6e6e6 25%, transparent 25%), "
    "linear-gradient(45deg, transparent 75%, #e6e6e6 75%), "
    "linear-gradient(-45deg, transparent 75%, #e6e6e6 75%);\n"
    "background-size: 20px 20px;\n"
    "background-position: 0 0, 0 10px, 10px -10px, -10px 0;\n");

QString drawingStyle(const QString &elementRule) {
    // The body rule stays open here so that the checkerboard's declarations fall inside it, and is
    // closed after them. elementRule follows on its own and must be a complete rule.
    return QStringLiteral("html, body { margin: 0; height: 100%; }\n"
                          "body { display: flex; align-items: center; justify-content: center;\n"
                          "box-sizing: border-box; padding: 16px;\n") +
           kCheckerboard + QStringLiteral("}\n") + elementRule;
}

// Style and body go in as they are. Plain text has to pass through escapeHTML() first, as in
// sourcePage() and cardPage().
QString page(const QString &style, const QString &body) {
    return kPageStart + QStringLiteral("<style>") + style + QStringLiteral("</style></head><body>") + body + kPageEnd;
}

QString imagePage(const QString &dataURI) {
    return page(drawingStyle(QStringLiteral("img { display: block; max-width: 100%; max-height: 100%;\n"
                                            "width: auto; height: auto; image-rendering: auto; }\n")),
                QStringLiteral("<img src=\"") + dataURI + QStringLiteral("\">"));
}

// The drawing's markup becomes part of the page instead of an image source, so the style rule can
// size the svg element directly.
QString svgPage(const QString &text) {
    return page(drawingStyle(QStringLiteral("svg { display: block; max-width: 100%; max-height: 100%;\n"
                                            "width: auto; height: auto; }\n")),
                text);
}

QString sourcePage(const QString &text) {
    // pre-wrap keeps the line breaks and indentation of the source, which HTML would otherwise
    // collapse, and still wraps long lines.
    return page(QStringLiteral("body { font: 12px ui-monospace, SFMono-Regular, Menlo, monospace;\n"
                               "color: #3a3733; padding: 20px; white-space: pre-wrap; }\n"),
                ContentView::escapeHTML(text));
}

QString cardPage(const QString &name, const QString &caption) {
    return page(QStringLiteral("html, body { margin: 0; height: 100%; }\n"
                               "body { display: flex; flex-direction: column; align-items: center;\n"
                               "justify-content: center; box-sizing: border-box; padding: 24px;\n"
                               "font-family: -apple-system, system-ui, sans-serif; color: #3a3733;\n"
                               "background-color: #f4f2ef; text-align: center; }\n"
                               ".name { font-size: 14px; font-weight: 600; word-break: break-all; }\n"
                               ".caption { font-size: 12px; color: #8a857e; margin-top: 6px; }\n"),
                QStringLiteral("<div class=\"name\">") + ContentView::escapeHTML(name) +
                    QStringLiteral("</div><div class=\"caption\">") + ContentView::escapeHTML(caption) +
                    QStringLiteral("</div>"));
}

QString markdownPage(const QString &text, const TRVMarkdownResources &resources) {
    // Base64 has no quote, backslash or "<", so the document's text can't end the string literal
    // or the script element it is placed in. In the page atob() yields one character per byte;
    // these are turned back into bytes and decoded as UTF-8, so "é" travels as the bytes C3 A9 and
    // comes out as one letter.
    const QString base64 = QString::fromLatin1(text.toUtf8().toBase64());
    return kPageStart + QStringLiteral("\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<style>") +
           resources.styleSheet +
           QStringLiteral("\nbody { margin: 0; background-color: #ffffff; }\n"
                          ".markdown-body { box-sizing: border-box; min-width: 200px; max-width: 860px;\n"
                          "margin: 0 auto; padding: 32px 40px; }\n"
                          "@media (max-width: 640px) { .markdown-body { padding: 20px; } }\n"
                          "</style>\n</head>\n<body>\n"
                          "<article class=\"markdown-body\" id=\"trv-md\"></article>\n<script>") +
           resources.script +
           QStringLiteral("</script>\n<script>(function () {\n"
                          "var bytes = Uint8Array.from(atob(\"") +
           base64 +
           QStringLiteral("\"), function (c) { return c.charCodeAt(0); });\n"
                          "var source = new TextDecoder(\"utf-8\").decode(bytes);\n"
                          "document.getElementById(\"trv-md\").innerHTML = marked.parse(source);\n"
                          "})();</script>\n") +
           kPageEnd;
}

// The page of a document, made when the preview loads it.
TRVPreviewPage documentPage(const std::optional<OpenFile> &file, const std::optional<TRVMarkdownResources> &markdown) {
    if (!file) return {};
    switch (file->kind) {
    case TRVFileKind::binary:
    case TRVFileKind::oversize:
        return cardPage(file->name, file->placeholderText());
    case TRVFileKind::image:
        // The parts are the kind of page, the raw content and the function that makes HTML from
        // it. Passing the function puts off building the page until its text is needed.
        return TRVPreviewPage(QStringLiteral("image"), file->imageDataURI, imagePage);
    case TRVFileKind::text:
        break;
    }
    // suffix() is what follows the last dot, and lower case makes "Page.min.HTML" count as "html".
    const QString extension = QFileInfo(file->name).suffix().toLower();
    if (extension == QLatin1String("html") || extension == QLatin1String("htm")) return file->text;
    if (extension == QLatin1String("svg")) return TRVPreviewPage(QStringLiteral("svg"), file->text, svgPage);
    // Without the parser or the style sheet a Markdown file falls through to the source page.
    if (markdown && (extension == QLatin1String("md") || extension == QLatin1String("markdown"))) {
        // The function owns its copy of the resources, since it can run after this call has
        // returned. QString shares its data, so the copy is cheap.
        return TRVPreviewPage(QStringLiteral("markdown"), file->text,
                              [resources = *markdown](const QString &text) { return markdownPage(text, resources); });
    }
    return TRVPreviewPage(QStringLiteral("source"), file->text, sourcePage);
}

std::optional<QString> readResource(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

} // namespace

QString ContentView::escapeHTML(const QString &text) {
    QString escaped = text;
    // The ampersand must go first. "a<b" becomes "a&lt;b"; replacing "&" last would turn that into
    // "a&amp;lt;b". Quotes stay as they are, so the result fits element text but not attribute
    // values.
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return escaped;
}

const std::optional<TRVMarkdownResources> &ContentView::markdownResources() {
    // The initialiser runs once, and a failed read is kept too: Markdown then shows as source
    // until the process ends.
    static const std::optional<TRVMarkdownResources> resources = []() -> std::optional<TRVMarkdownResources> {
        const auto script = readResource(QStringLiteral(":/preview/marked.min.js"));
        const auto style = readResource(QStringLiteral(":/preview/github-markdown-light.css"));
        if (!script || !style) return std::nullopt;
        return TRVMarkdownResources{*script, *style};
    }();
    return resources;
}

bool ContentView::isHTMLDocument(const std::optional<OpenFile> &file) {
    if (!file || file->kind != TRVFileKind::text) return false;
    // These are the extensions documentPage() passes on unwrapped, so the two tests must be
    // changed together.
    const QString extension = QFileInfo(file->name).suffix().toLower();
    return extension == QLatin1String("html") || extension == QLatin1String("htm");
}

QString ContentView::previewHTML(const std::optional<OpenFile> &file, const std::optional<TRVMarkdownResources> &markdown) {
    return documentPage(file, markdown).text();
}

QString ContentView::previewTitle(const std::optional<OpenFile> &file, const std::optional<ConnectionConfig> &connection) {
    if (!file) return QStringLiteral("No file");
    // Host and path are joined without a separator, so the slash has to come from the path: host
    // "site" and path "/a.php" give "site/a.php · live".
    if (connection && file->source.isRemote())
        return connection->host + file->source.path() + QStringLiteral(" · live");
    return file->name + QStringLiteral(" · local");
}

QString ContentView::previewHTML() const {
    return previewHTML(m_state.tabs().selectedFile(), markdownResources());
}

QString ContentView::previewTitle() const {
    return previewTitle(m_state.tabs().selectedFile(), m_state.session().activeConnection());
}

bool ContentView::isHTMLDocument() const { return isHTMLDocument(m_state.tabs().selectedFile()); }

namespace {

PreviewPaneView::Inputs previewInputs(AppState &state) {
    PreviewPaneView::Inputs inputs;
    const std::optional<OpenFile> file = state.tabs().selectedFile();
    inputs.html = documentPage(file, ContentView::markdownResources());
    inputs.title = ContentView::previewTitle(file, state.session().activeConnection());
    // Without a current site the base address stays at its default.
    if (const auto key = state.windowSites().currentSiteKey())
        inputs.baseURL = TRVSiteSettings::normalizedBaseURL(state.sites().settings(*key).baseURL);
    inputs.localContext = state.tabs().previewContext();
    // True when the tab has no unsaved edits; false without a file.
    inputs.isSynced = file && file->text == file->savedText;
    inputs.isHTMLDocument = ContentView::isHTMLDocument(file);
    inputs.phpURL = state.phpPreview().phpPreviewURL();
    inputs.phpBadge = state.phpPreview().phpPreviewBadge();
    // The toggle refers to the model's PHP preview directly, so the model has to outlive the pane
    // that holds it.
    inputs.onTogglePHP = [&php = state.phpPreview()] { php.setPhpServerPreviewEnabled(!php.phpServerPreviewEnabled()); };
    return inputs;
}

void reportToView(PreviewPaneView::Inputs &inputs, ContentView *view) {
    // The pane stores these callbacks, so they hold the view weakly and do nothing once it is
    // gone.
    QPointer<ContentView> target(view);
    inputs.onInspectSelect = [target](const TRVInspectHit &hit) {
        if (target) target->selectSourceForInspectHit(hit);
    };
    inputs.onEditCommit = [target](const TRVEditCommit &commit) {
        if (target) target->applyPreviewEdit(commit);
    };
}

} // namespace

PreviewPaneView *ContentView::previewPane() const { return m_preview; }

void ContentView::wirePHPPreview() {
    PHPPreview &php = m_state.phpPreview();
    const auto refresh = [&php] { php.refreshPHPPreview(); };
    connect(&m_state.tabs(), &Tabs::selectedFileIDChanged, this, refresh);
    connect(&m_state.session(), &ServerSession::connectionStateChanged, this, refresh);
    // The session's folder is known only once the server has answered.
    connect(&m_state.session(), &ServerSession::activeConnectionChanged, this, refresh);
    connect(&php, &PHPPreview::phpServerPreviewEnabledChanged, this, refresh);
    // The window comes on screen once its view is made.
    QTimer::singleShot(0, this, refresh);

    // Edits of the selected tab's text re-upload it; a new selection is the refresh's.
    // Only a PHP page's text is kept to compare with: a copy held of any other
    // tab would make the editor's in-place edits copy the whole text.
    struct Seen {
        std::optional<QUuid> id;
        QString text;
    };
    // The two functions below are copied into several connections. The shared pointer lets the
    // copies work on one record, which is freed with the last of them.
    auto seen = std::make_shared<Seen>();
    // Makes the selected tab the new baseline, so that choosing another tab isn't taken for an
    // edit.
    const auto remember = [this, seen, &php] {
        const auto tab = m_state.tabs().selectedFile();
        seen->id = tab ? std::optional<QUuid>(tab->id) : std::nullopt;
        seen->text = tab && php.phpPreviewPrerequisites() ? tab->text : QString();
    };
    // Without this first record, the first edit of a tab already selected would find no matching
    // identifier and wouldn't be staged.
    remember();
    const auto restageWhenEdited = [this, seen, &php] {
        const auto tab = m_state.tabs().selectedFile();
        if (!tab) {
            *seen = {};
            return;
        }
        const bool isPHPPage = php.phpPreviewPrerequisites().has_value();
        // A restage needs a PHP page, the same tab as last time and a different text. Typing in
        // one tab meets all three; a switch to another tab changes the identifier and only moves
        // the record on.
        const bool edited = isPHPPage && seen->id == tab->id && seen->text != tab->text;
        // The record is updated before the restage, so a signal arriving during it is compared
        // with the text already being staged.
        seen->id = tab->id;
        seen->text = isPHPPage ? tab->text : QString();
        if (edited) php.restagePHPPreview();
    };
    connect(&m_state.tabs(), &Tabs::openFilesChanged, this, restageWhenEdited);
    connect(&m_state.tabs(), &Tabs::tabTextEdited, this, [this, restageWhenEdited](const QUuid &id) {
        if (m_state.tabs().selectedFileID() == id) restageWhenEdited();
    });
    connect(&m_state.tabs(), &Tabs::selectedFileIDChanged, this, remember);

    // The pane shows the staged page and the badge.
    TRVPHPPreviewStaging &staging = m_state.phpStaging();
    connect(&staging, &TRVPHPPreviewStaging::previewURLChanged, this, &ContentView::updatePreviewPane);
    connect(&staging, &TRVPHPPreviewStaging::servingDocumentPathChanged, this, &ContentView::updatePreviewPane);
    connect(&m_state.phpPreview(), &PHPPreview::phpServerPreviewEnabledChanged, this, &ContentView::updatePreviewPane);
    connect(&m_state.session(), &ServerSession::connectionStateChanged, this, &ContentView::updatePreviewPane);
}

PreviewPaneView *ContentView::makePreviewPane() {
    PreviewPaneView::Inputs inputs = previewInputs(m_state);
    // The operations hold the pane's view weakly; the code layout clears them.
    AppState *state = &m_state;
    // Both hooks write to the model and capture only its pointer, so they don't depend on the
    // view.
    inputs.registerEditFlush = [state](std::function<QCoro::Task<>()> flush) { state->previewEditFlush = std::move(flush); };
    inputs.registerLiveDOM = [state](std::function<QCoro::Task<std::optional<QString>>()> read) {
        state->previewLiveDOM = std::move(read);
    };
    reportToView(inputs, this);
    auto *pane = new PreviewPaneView(std::move(inputs), m_editorArea);
    pane->follow(m_state.layout());
    return pane;
}

void ContentView::updatePreviewPane() {
    // The connections stay in place in the code layout, where there is no pane to update. A pane
    // made later gathers its own inputs.
    if (!m_preview) return;
    PreviewPaneView::Inputs inputs = previewInputs(m_state);
    // previewInputs() leaves the two registration hooks unset, and setInputs() receives a whole
    // new value, so the hooks given when the pane was made are carried over. The reporting
    // callbacks are simply made again.
    inputs.registerEditFlush = m_preview->inputs().registerEditFlush;
    inputs.registerLiveDOM = m_preview->inputs().registerLiveDOM;
    reportToView(inputs, this);
    m_preview->setInputs(std::move(inputs));
}
