/*
 * Builds the form for one site's settings and carries it from stored values to Save. The
 * constructor fills the controls from the store and doesn't create the parts that don't apply to
 * this kind of site, so their pointers stay null and later methods test them. Typing only changes
 * the controls; save() passes their contents to the static evaluateSave, which returns either a
 * message for the error label or the settings to store. The connection list works apart from Save:
 * it is rebuilt when the connection or project store signals a change, and its buttons open a
 * sheet that reports through callbacks.
 */
#include "app/windows/site_settings_view.h"

#include "app/dialogs/dialogs.h"
#include "app/windows/project_section.h"
#include "platform/json_coding.h"
#include "preview/preview_server.h"
#include "publishing/connection_store.h"
#include "publishing/site_settings_store.h"
#include "state/project_lifecycle.h"
#include "workspace/project_bookmark_store.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Keys of project sites are this prefix followed by the project's UUID text; connection sites use
// "c:" in the same way. The window controller tests for the same literal, so the two must stay in
// step.
const QString projectPrefix = QStringLiteral("p:");

QColor secondaryColor(const QWidget *widget) { return widget->palette().color(QPalette::PlaceholderText); }

QLabel *caption(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Without this QLabel guesses the format, and a text that looks like markup, such as a project
    // name with a tag in it, would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(label));
    label->setPalette(palette);
    return label;
}

// Selectable small monospaced text in the secondary colour.
QLabel *monospaced(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The size is set before the metrics are taken below, so the height limit matches the font
    // shown: with a line spacing of 14 the label may grow to 14 * 2 + 2 = 30 pixels.
    font.setPixelSize(11);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(label));
    label->setPalette(palette);
    // At most two lines.
    label->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 2);
    return label;
}

} // namespace

SiteSettingsView::SiteSettingsView(Inputs inputs, QWidget *parent) : QWidget(parent), m_inputs(std::move(inputs)) {
    const TRVSiteSettings stored = m_inputs.store->settings(m_inputs.site.key);
    // The project picked so far. It starts from the current link and follows the project section,
    // but reaches the site only through assignProject in save().
    m_projectID = m_inputs.siteProjectID;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 20);
    outer->setSpacing(12);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    m_form = new QVBoxLayout(content);
    m_form->setContentsMargins(20, 20, 20, 0);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Base address.
    auto *base = new QGroupBox(content);
    auto *baseColumn = new QVBoxLayout(base);
    auto *baseForm = new QFormLayout;
    baseForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_baseURL = new QLineEdit(stored.baseURL, base);
    m_baseURL->setPlaceholderText(exampleBaseURL());
    baseForm->addRow(QStringLiteral("Base URL"), m_baseURL);
    baseColumn->addLayout(baseForm);
    baseColumn->addWidget(caption(
        QStringLiteral("The address the preview uses to resolve the page's relative paths: style sheets, images and "
                       "links written as \"css/style.css\" are looked up there. Leave it empty and the preview shows "
                       "only the HTML, without external resources."),
        base));
    m_errorLabel = new QLabel(base);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    QFont errorFont = m_errorLabel->font();
    errorFont.setPixelSize(11);
    m_errorLabel->setFont(errorFont);
    QPalette red = m_errorLabel->palette();
    red.setColor(QPalette::WindowText, QColor(0xb3, 0x26, 0x1e));
    m_errorLabel->setPalette(red);
    m_errorLabel->hide();
    baseColumn->addWidget(m_errorLabel);
    m_form->addWidget(base);

    // The project of a connection site.
    if (m_inputs.assignProject) {
        m_projectSection = new TRVProjectSection(
            *m_inputs.projectStore, m_projectID,
            QStringLiteral("The site belongs to this project: the sidebar shows the connections of the project you "
                           "are working on. Every site needs one, so choose a project to save it."),
            QStringLiteral("A site belongs to a project, and no project folder is linked yet. Open one to link this "
                           "site to it."),
            [view = QPointer<SiteSettingsView>(this)] {
                return TRVDialogs::askFolder(ProjectLifecycle::localFolderPanel(), view.data());
            },
            [pick = m_inputs.didPickProjectFolder](const QUrl &folder) {
                if (pick) pick(TRVFolderImport{folder, {}, false});
            },
            content);
        connect(m_projectSection, &TRVProjectSection::projectIDChanged, this, [this] {
            m_projectID = m_projectSection->projectID();
            updateSaveButton();
        });
        m_form->addWidget(m_projectSection);
    }

    // Connections.
    m_connectionSection = new QGroupBox(QStringLiteral("Connection"), content);
    // The layout installs itself on the group box. rebuildConnections fetches it through layout()
    // and casts it to QVBoxLayout, so it has to be of that type and exist before the first
    // rebuild.
    new QVBoxLayout(m_connectionSection);
    m_form->addWidget(m_connectionSection);
    connect(m_inputs.connections, &ConnectionStore::connectionsChanged, this, &SiteSettingsView::rebuildConnections);
    // Project changes matter as well, because linking or unlinking the project changes what
    // ownProjectID finds, and with it the list and the Add button.
    connect(m_inputs.projectStore, &ProjectBookmarkStore::projectsChanged, this, &SiteSettingsView::rebuildConnections);
    rebuildConnections();

    // Local preview server of a project site.
    if (isProjectSite()) {
        m_localServerSection = new QGroupBox(QStringLiteral("Local Server"), content);
        auto *column = new QVBoxLayout(m_localServerSection);
        m_useLocalServer = new QCheckBox(QStringLiteral("Serve the site from http://127.0.0.1"), m_localServerSection);
        m_useLocalServer->setChecked(stored.useLocalServer);
        column->addWidget(m_useLocalServer);
        auto *portForm = new QFormLayout;
        portForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        m_port = new QLineEdit(QString::number(stored.previewPort), m_localServerSection);
        m_port->setPlaceholderText(QStringLiteral("8080"));
        // Set by hand, because setChecked ran before the toggled connection below was made.
        m_port->setEnabled(stored.useLocalServer);
        portForm->addRow(QStringLiteral("Port"), m_port);
        m_runningLabel = new QLabel(QStringLiteral("Running at"), m_localServerSection);
        m_runningAddress = monospaced(QString(), m_localServerSection);
        portForm->addRow(m_runningLabel, m_runningAddress);
        column->addLayout(portForm);
        column->addWidget(caption(
            QStringLiteral("With Preview in Browser (Ctrl+Shift+B) the app serves the project folder from a web "
                           "server that listens only on this computer. It is needed because from file:// the site "
                           "lies: absolute paths such as \"/css/style.css\" don't resolve, fetch and JavaScript "
                           "modules are blocked, and service workers never start. The server starts on the first "
                           "preview and stops when you close the folder or quit the app. If the port is in use, the "
                           "app takes the first free one it finds and tells you."),
            m_localServerSection));
        m_form->addWidget(m_localServerSection);
        connect(m_useLocalServer, &QCheckBox::toggled, m_port, &QLineEdit::setEnabled);
        connect(m_port, &QLineEdit::textChanged, this, [this] { setError(std::nullopt); });
        if (m_inputs.server)
            connect(m_inputs.server.data(), &TRVPreviewServer::activePortChanged, this,
                    &SiteSettingsView::updateRunningAddress);
        updateRunningAddress();
    }

    // Location.
    m_locationSection = new QGroupBox(QStringLiteral("Location"), content);
    auto *locationColumn = new QVBoxLayout(m_locationSection);
    locationColumn->addWidget(monospaced(m_inputs.site.location, m_locationSection));
    m_locationFooter = caption(
        isProjectSite()
            ? QStringLiteral("This configuration belongs to the project “") + m_inputs.site.name +
                  QStringLiteral("”, not to the folder path: it stays with the project even if you move or rename "
                                 "the folder. Every project keeps its own.")
            : QStringLiteral("This configuration belongs to this site only. Every site and project keeps its own."),
        m_locationSection);
    locationColumn->addWidget(m_locationFooter);
    m_form->addWidget(m_locationSection);
    m_form->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 0, 20, 0);
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setAutoDefault(false);
    m_cancelButton->setShortcut(QKeySequence(Qt::Key_Escape));
    buttons->addWidget(m_cancelButton);
    m_saveButton = new QPushButton(QStringLiteral("Save"), this);
    m_saveButton->setDefault(true);
    // Qt acts on default buttons only inside a QDialog, and this is a plain QWidget, so the
    // shortcut is what lets Return trigger Save. A disabled button ignores it.
    m_saveButton->setShortcut(QKeySequence(Qt::Key_Return));
    buttons->addWidget(m_saveButton);
    outer->addLayout(buttons);

    connect(m_baseURL, &QLineEdit::textChanged, this, [this] { setError(std::nullopt); });
    connect(m_cancelButton, &QPushButton::clicked, this, &SiteSettingsView::cancel);
    connect(m_saveButton, &QPushButton::clicked, this, &SiteSettingsView::save);
    // Comes last because it needs the Save button, which doesn't exist until just above.
    updateSaveButton();
}

SiteSettingsView::~SiteSettingsView() = default;

// A sign is accepted here and left to the range check: "+8080" gives 8080 and "-5" gives -5, which
// evaluateSave rejects. " 80 " gives 80, while "80a", "8 0" and a lone "+" give none.
std::optional<qint64> SiteSettingsView::readPort(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const qsizetype digitsStart = (trimmed[0] == QLatin1Char('+') || trimmed[0] == QLatin1Char('-')) ? 1 : 0;
    if (digitsStart == trimmed.size()) return std::nullopt;
    for (qsizetype i = digitsStart; i < trimmed.size(); ++i)
        if (trimmed[i] < QLatin1Char('0') || trimmed[i] > QLatin1Char('9')) return std::nullopt;
    // With only digits left, the conversion can fail just by overflow, as for 9223372036854775808,
    // one above the largest qint64.
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Decides what Save stores without touching the form or the store. The address is checked first,
// so two bad fields give the address message. When error is set, settings must not be used: after
// a bad port it already holds the base URL.
SiteSettingsView::SaveOutcome SiteSettingsView::evaluateSave(const QString &siteKey, const QString &baseURL,
                                                             bool useLocalServer, const QString &port) {
    SaveOutcome outcome;
    const QString address = baseURL.trimmed();
    // An empty address is valid. The normalized form serves only as a test; what gets stored is
    // the trimmed text as typed.
    if (!address.isEmpty() && !TRVSiteSettings::normalizedBaseURL(address)) {
        outcome.error = QStringLiteral("Invalid address: a full http or https URL is required, such as ") +
                        exampleBaseURL() + QLatin1Char('.');
        return outcome;
    }
    outcome.settings.baseURL = address;
    // Connection sites have no server controls, so the port argument is not parsed for them and
    // fixed values are stored.
    if (!siteKey.startsWith(projectPrefix)) {
        outcome.settings.useLocalServer = true;
        outcome.settings.previewPort = 8080;
        return outcome;
    }
    const auto number = readPort(port);
    // Both ends are allowed: 1024 and 65535 pass, 1023 and 65536 don't. The check runs even when
    // the server is switched off, so the stored port is in range either way.
    if (!number || *number < 1024 || *number > 65535) {
        outcome.error = QStringLiteral("Invalid port: choose a number between 1024 and 65535.");
        return outcome;
    }
    outcome.settings.useLocalServer = useLocalServer;
    outcome.settings.previewPort = *number;
    return outcome;
}

// Builds the key of each linked project and compares it whole. A "p:" key whose project is no
// longer linked therefore gives none, just like a connection key.
std::optional<QUuid> SiteSettingsView::ownProjectID(const QString &siteKey, const ProjectBookmarkStore &projects) {
    if (!siteKey.startsWith(projectPrefix)) return std::nullopt;
    for (const ProjectBookmark &p : projects.projects())
        if (projectPrefix + json::uuidText(p.id) == siteKey) return p.id;
    return std::nullopt;
}

// With a project, returns the connections assigned to it; without one, the connection whose id the
// "c:" key names. A "p:" key that is no longer linked matches neither rule, so its list is empty.
QList<ConnectionConfig> SiteSettingsView::siteConnections(const QString &siteKey,
                                                          const std::optional<QUuid> &ownProject,
                                                          const ConnectionStore &connections) {
    QList<ConnectionConfig> result;
    for (const ConnectionConfig &c : connections.connections()) {
        const bool belongs = ownProject ? c.projectID == ownProject
                                        : QStringLiteral("c:") + json::uuidText(c.id) == siteKey;
        if (belongs) result.append(c);
    }
    return result;
}

// The remote path is appended with no separator, so the slash after the port comes from the path
// itself: port 21 and "/www" give ":21/www".
QString SiteSettingsView::connectionSummary(const ConnectionConfig &c) {
    return displayName(c.proto) + QStringLiteral(" · ") + c.username + QLatin1Char('@') + c.host + QLatin1Char(':') +
           QString::number(c.port) + c.remotePath;
}

bool SiteSettingsView::isProjectSite() const { return m_inputs.site.key.startsWith(projectPrefix); }

void SiteSettingsView::setError(std::optional<QString> error) {
    if (m_error == error) return;
    m_error = std::move(error);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
}

// Save is held back only when the site must be linked to a project and none is chosen. A bad
// address or port leaves the button enabled and is reported on Save.
void SiteSettingsView::updateSaveButton() {
    m_saveButton->setEnabled(!(m_inputs.assignProject && !m_projectID));
}

void SiteSettingsView::updateRunningAddress() {
    if (!m_runningLabel) return;
    const auto url = m_inputs.server ? m_inputs.server->url() : std::nullopt;
    m_runningAddress->setText(url.value_or(QString()));
    m_runningLabel->setVisible(url.has_value());
    m_runningAddress->setVisible(url.has_value());
}

// Empties the Connection group and fills it again from the stores. It runs from the constructor
// and on both store signals, and keeps no row state between calls.
void SiteSettingsView::rebuildConnections() {
    const auto ownProject = ownProjectID(m_inputs.site.key, *m_inputs.projectStore);
    const QList<ConnectionConfig> connections = siteConnections(m_inputs.site.key, ownProject, *m_inputs.connections);
    auto *column = static_cast<QVBoxLayout *>(m_connectionSection->layout());
    // takeAt hands over the layout item, and deleting an item doesn't delete its widget, so the
    // two are disposed of separately. Taking index 0 until null comes back empties the layout.
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Out of the section now, deleted once whatever signal is running has returned.
            widget->hide();
            // Without a parent the old widget no longer turns up in findChildren, so
            // connectionButtons sees just the new rows even before the deletion happens.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // A linked project shows the group even with no connections, since the Add button is in it. A
    // connection site whose connection was removed, or an unlinked project, has neither and hides
    // it.
    m_connectionSection->setVisible(!connections.isEmpty() || ownProject.has_value());
    for (const ConnectionConfig &c : connections) {
        auto *row = new QWidget(m_connectionSection);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new QLabel(c.name.isEmpty() ? c.host : c.name, row);
        name->setTextFormat(Qt::PlainText);
        texts->addWidget(name);
        texts->addWidget(monospaced(connectionSummary(c), row));
        line->addLayout(texts, 1);
        auto *edit = new QPushButton(QStringLiteral("Edit…"), row);
        edit->setAutoDefault(false);
        // The handler holds its own copy of the connection, since the list is local to this call.
        // A change in the store rebuilds the rows and with them the copies.
        connect(edit, &QPushButton::clicked, this, [this, c] { editConnection(c); });
        line->addWidget(edit, 0, Qt::AlignTop);
        column->addWidget(row);
    }
    if (connections.isEmpty()) {
        auto *note = new QLabel(QStringLiteral("No connection yet — add the server this project publishes to."),
                                m_connectionSection);
        note->setWordWrap(true);
        QPalette palette = note->palette();
        palette.setColor(QPalette::WindowText, secondaryColor(note));
        note->setPalette(palette);
        column->addWidget(note);
    }
    if (ownProject) {
        auto *add = new QPushButton(connections.isEmpty() ? QStringLiteral("Add Connection…")
                                                          : QStringLiteral("Add Another Connection…"),
                                    m_connectionSection);
        add->setAutoDefault(false);
        connect(add, &QPushButton::clicked, this, [this] { editConnection(std::nullopt); });
        column->addWidget(add, 0, Qt::AlignLeft);
    }
    column->addWidget(caption(
        connections.isEmpty()
            ? QStringLiteral("No server is linked to this project yet. Add one and the sidebar shows its remote "
                             "files, ready to publish the pages you edit here.")
            : QStringLiteral("Protocol, host, port, user and remote folder of the server this project publishes to. "
                             "The password is kept in the system keyring and is never shown: change it from Edit…"),
        m_connectionSection));
}

QList<QPushButton *> SiteSettingsView::connectionButtons() const {
    return m_connectionSection->findChildren<QPushButton *>();
}

// Walks the layout, not the child list, to keep the order on screen. Inside a row the labels come
// before the button: name, summary, then Edit.
QStringList SiteSettingsView::connectionSectionTexts() const {
    QStringList texts;
    auto *column = m_connectionSection->layout();
    for (int i = 0; i < column->count(); ++i) {
        QWidget *widget = column->itemAt(i)->widget();
        if (!widget) continue;
        if (auto *label = qobject_cast<QLabel *>(widget)) texts.append(label->text());
        if (auto *button = qobject_cast<QPushButton *>(widget)) texts.append(button->text());
        for (QLabel *label : widget->findChildren<QLabel *>()) texts.append(label->text());
        for (QPushButton *button : widget->findChildren<QPushButton *>()) texts.append(button->text());
    }
    return texts;
}

// Stores the settings, then links the project, then closes; closing comes last because it ends the
// form. On an error nothing is written and the form stays open.
void SiteSettingsView::save() {
    // The method is public and can be called without the button, so it has to check for itself
    // that a required project is chosen.
    if (!m_saveButton->isEnabled()) return;
    const SaveOutcome outcome =
        evaluateSave(m_inputs.site.key, m_baseURL->text(), m_useLocalServer ? m_useLocalServer->isChecked() : true,
                     m_port ? m_port->text() : QString());
    if (outcome.error) {
        setError(outcome.error);
        return;
    }
    m_inputs.store->setSettings(outcome.settings, m_inputs.site.key);
    if (m_inputs.assignProject) m_inputs.assignProject(m_projectID);
    if (m_inputs.close) m_inputs.close();
}

void SiteSettingsView::cancel() {
    if (m_inputs.close) m_inputs.close();
}

// Allows one sheet at a time: an open one is rejected before the next is made. The project is
// looked up at this moment, so the sheet gets none if it was unlinked after the form opened.
void SiteSettingsView::editConnection(const std::optional<ConnectionConfig> &connection) {
    if (m_sheet) m_sheet->reject();
    m_sheet = new ConnectionSheet(
        *m_inputs.connections, connection, *m_inputs.projectStore,
        ownProjectID(m_inputs.site.key, *m_inputs.projectStore),
        [created = m_inputs.onConnectionCreated](const ConnectionConfig &c) {
            if (created) created(c);
        },
        [saved = m_inputs.onConnectionSaved](const ConnectionConfig &c, bool passwordChanged) {
            if (saved) saved(c, passwordChanged);
        },
        this);
    m_sheet->setMinimumHeight(560);
    // Deletion on close also clears the QPointer m_sheet, so connectionSheet() returns null again.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}
