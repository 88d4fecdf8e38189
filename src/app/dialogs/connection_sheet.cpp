/*
 * Edits one server connection, new or existing, and can try it out before saving. The constructor
 * fills the widgets and then connects their signals; an existing connection's password arrives
 * later from the keyring, and a Save pressed meanwhile waits for it. Saving checks the fields,
 * writes the connection to the store, hands a typed password to the keyring, and reports through
 * the callbacks before closing. A test runs detached on its own client, and a generation counter
 * tells its coroutine whether the result is still wanted. Detached work returns to the sheet
 * through a QPointer, as the sheet may be gone by then.
 */
#include "app/dialogs/connection_sheet.h"

#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "platform/plain_text.h"
#include "app/dialogs/dialogs.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "transfer/ftp_client.h"
#include "transfer/sftp_client.h"
#include "transfer/transfer_error.h"
#include "workspace/project_bookmark_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Whether the host-key alert was answered with "Trust and Connect".
QCoro::Task<bool> trustAnswer(QCoro::Task<int> alert) {
    // The alert yields the index of the button chosen, so a dismissed alert (-1) refuses the key
    // like the other buttons do.
    const int button = co_await std::move(alert);
    co_return button == 0;
}

// The icon of a system symbol name. A stand-in until the shared icon table
// draws the symbols.
QLabel *captionLabel(const QString &text, QWidget *parent) {
    // A small wrapped note in the palette's placeholder colour, read once when the label is made.
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

QFormLayout *formIn(QGroupBox *box) {
    auto *form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

const QColor &successGreen() {
    static const QColor green(0x1e, 0x8e, 0x3e);
    return green;
}

const QColor &failureRed() {
    static const QColor red(0xb3, 0x26, 0x1e);
    return red;
}

// Ends a test client's session at once: an FTP control connection is dropped
// without a word, whatever the client is waiting for; an SFTP session ends as
// soon as its current step returns.
void abandonClient(const FileTransferClientPtr &client) {
    if (!client) return;
    // The session is dropped before the disconnect is started, so that the disconnect doesn't have
    // to wait for a server that isn't answering.
    if (auto *ftp = dynamic_cast<FTPClient *>(client.get())) ftp->session().reset();
    // The capture holds its own share of the client, because endTest has already cleared the
    // sheet's pointer.
    startDetached([client]() -> QCoro::Task<> { co_await client->disconnect(); });
}

} // namespace

// The stores are held by reference and must outlive the sheet. The connection store must also
// outlive the detached keyring calls, which use a plain pointer to it and may still run after the
// sheet is gone.
ConnectionSheet::ConnectionSheet(ConnectionStore &store, std::optional<ConnectionConfig> existing,
                                 ProjectBookmarkStore &projectStore, std::optional<QUuid> defaultProjectID,
                                 OnCreate onCreate, OnSave onSave, QWidget *parent)
    : QDialog(parent), m_store(store), m_existing(std::move(existing)), m_projectStore(projectStore),
      m_defaultProjectID(std::move(defaultProjectID)), m_onCreate(std::move(onCreate)), m_onSave(std::move(onSave)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    setWindowTitle(m_existing ? QStringLiteral("Edit Connection") : QStringLiteral("New Connection"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    auto *title = new QLabel(windowTitle(), this);
    QFont headline = title->font();
    headline.setPixelSize(13);
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);
    column->addSpacing(4);
    column->addWidget(captionLabel(QStringLiteral("Credentials are stored in the system keyring."), this));
    column->addSpacing(14);

    auto *general = new QGroupBox(this);
    QFormLayout *generalForm = formIn(general);
    m_name = new QLineEdit(general);
    m_name->setPlaceholderText(QStringLiteral("My site"));
    generalForm->addRow(QStringLiteral("Name"), m_name);
    m_proto = new QComboBox(general);
    // The protocol travels as the item's data, so fields and loadFields don't depend on the order
    // of the list.
    for (TransferProtocol proto : allTransferProtocols()) m_proto->addItem(displayName(proto), int(proto));
    generalForm->addRow(QStringLiteral("Protocol"), m_proto);
    column->addWidget(general);

    auto *server = new QGroupBox(QStringLiteral("Server"), this);
    QFormLayout *serverForm = formIn(server);
    m_host = new QLineEdit(server);
    m_host->setPlaceholderText(QStringLiteral("ftp.example.com"));
    serverForm->addRow(QStringLiteral("Host"), m_host);
    m_port = new QLineEdit(server);
    serverForm->addRow(QStringLiteral("Port"), m_port);
    m_remotePath = new QLineEdit(server);
    m_remotePath->setPlaceholderText(QStringLiteral("/www"));
    serverForm->addRow(QStringLiteral("Remote path"), m_remotePath);
    column->addWidget(server);

    auto *credentials = new QGroupBox(QStringLiteral("Credentials"), this);
    QFormLayout *credentialsForm = formIn(credentials);
    m_username = new QLineEdit(credentials);
    credentialsForm->addRow(QStringLiteral("Username"), m_username);
    m_password = new QLineEdit(credentials);
    m_password->setEchoMode(QLineEdit::Password);
    credentialsForm->addRow(QStringLiteral("Password"), m_password);
    column->addWidget(credentials);

    auto *mode = new QGroupBox(this);
    auto *modeColumn = new QVBoxLayout(mode);
    m_passive = new QCheckBox(QStringLiteral("Passive mode"), mode);
    modeColumn->addWidget(m_passive);
    modeColumn->addWidget(captionLabel(QStringLiteral("Leave passive mode on: it is the mode supported by nearly "
                                                      "every server and by networks behind NAT."),
                                       mode));
    column->addWidget(mode);

    column->addSpacing(12);
    m_resultLine = new QWidget(this);
    auto *result = new QHBoxLayout(m_resultLine);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(6);
    m_spinner = new QProgressBar(m_resultLine);
    // An empty range makes the bar a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(16, 16);
    result->addWidget(m_spinner);
    m_resultIcon = new QLabel(m_resultLine);
    result->addWidget(m_resultIcon);
    m_resultText = new QLabel(m_resultLine);
    m_resultText->setWordWrap(true);
    m_resultText->setTextFormat(Qt::PlainText);
    QFont callout = m_resultText->font();
    callout.setPixelSize(12);
    m_resultText->setFont(callout);
    result->addWidget(m_resultText, 1);
    // The line keeps its room while empty, so a result doesn't push the buttons down.
    m_resultLine->setMinimumHeight(std::max({m_spinner->height(), 14, QFontMetrics(callout).height()}));
    column->addWidget(m_resultLine);

    column->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    m_testButton = new QPushButton(QStringLiteral("Test Connection"), this);
    buttons->addWidget(m_testButton);
    if (m_existing) {
        m_deleteButton = new QPushButton(QStringLiteral("Delete"), this);
        m_deleteButton->setStyleSheet(QStringLiteral("color: #b3261e;"));
        buttons->addWidget(m_deleteButton);
    }
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(m_cancelButton);
    m_saveButton = new QPushButton(QStringLiteral("Save"), this);
    buttons->addWidget(m_saveButton);
    // A focused auto-default button would take Return for itself; without it Return goes to Save.
    // The delete button is null for a new connection.
    for (QPushButton *button : {m_testButton, m_deleteButton, m_cancelButton})
        if (button) button->setAutoDefault(false);
    m_saveButton->setDefault(true);
    column->addLayout(buttons);

    // The defaults go in first; loadFields then overwrites them for an existing connection and
    // leaves them for a new one.
    const Fields initial;
    m_port->setText(initial.port);
    m_remotePath->setText(initial.remotePath);
    m_passive->setChecked(initial.passive);
    loadFields();
    // Read after loadFields has picked the protocol and before the signal is connected:
    // onProtocolChanged needs the protocol shown until then to recognise its default port.
    m_shownProto = TransferProtocol(m_proto->currentData().toInt());

    // Connected after the fields are filled, so that loading doesn't count as editing.
    for (QLineEdit *field : {m_host, m_port, m_username, m_password, m_remotePath})
        connect(field, &QLineEdit::textChanged, this, &ConnectionSheet::resetTestResult);
    connect(m_passive, &QCheckBox::toggled, this, &ConnectionSheet::resetTestResult);
    connect(m_proto, &QComboBox::currentIndexChanged, this, &ConnectionSheet::onProtocolChanged);
    for (QLineEdit *field : {m_host, m_port, m_username})
        connect(field, &QLineEdit::textChanged, this, &ConnectionSheet::updateTestButton);
    connect(m_testButton, &QPushButton::clicked, this, &ConnectionSheet::testConnection);
    if (m_deleteButton) connect(m_deleteButton, &QPushButton::clicked, this, &ConnectionSheet::deleteConnection);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_saveButton, &QPushButton::clicked, this, &ConnectionSheet::save);

    // The filling above sent no signals to these slots, so the first state is set by hand.
    updateResultLine();
    updateTestButton();
}

// Covers a sheet destroyed without passing through done. After done the client is already gone,
// and this changes nothing but the counter.
ConnectionSheet::~ConnectionSheet() { endTest(); }

qint64 ConnectionSheet::defaultPort(TransferProtocol proto) { return proto == TransferProtocol::sftp ? 22 : 21; }

// Accepts an optional sign and the digits 0 to 9, nothing else: "+21" gives 21, while an empty
// text, "-", " 21" and a number too large for 64 bits give none. Whether the number makes sense as
// a port isn't judged here.
std::optional<qint64> ConnectionSheet::wholeNumber(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    const qsizetype digitsStart = (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) ? 1 : 0;
    if (digitsStart == text.size()) return std::nullopt;
    for (qsizetype i = digitsStart; i < text.size(); ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Moves the port along with the protocol unless the user chose a port of their own. From FTP to
// SFTP, "21" and a blank field become "22", while "2121" stays. A text that isn't a number stays
// too, since an empty optional never equals the default.
QString ConnectionSheet::protocolChanged(const QString &port, TransferProtocol from, TransferProtocol to) {
    if (trimSpacesAndTabs(port).isEmpty()) return QString::number(defaultPort(to));
    if (wholeNumber(port) == defaultPort(from)) return QString::number(defaultPort(to));
    return port;
}

// A password isn't required, as some accounts have none. The port isn't trimmed, so "21 " keeps
// the test disabled.
bool ConnectionSheet::canTest(const Fields &fields) {
    return !trimSpacesAndTabs(fields.host).isEmpty() && !trimSpacesAndTabs(fields.username).isEmpty() &&
           wholeNumber(fields.port).has_value();
}

void ConnectionSheet::applyFields(const Fields &fields, ConnectionConfig &config) {
    const ConnectionConfig::HostEntry entry = ConnectionConfig::normalizedHost(fields.host);
    config.host = entry.host;
    const auto typed = wholeNumber(fields.port);
    config.port = typed.value_or(defaultPort(fields.proto));
    // A port given with the host counts when the port field is blank or holds the protocol's
    // default. With 2121 from the host entry under FTP, a field of "21" gives 2121, but a field of
    // "8021" stays 8021.
    if (entry.port && (trimSpacesAndTabs(fields.port).isEmpty() || typed == defaultPort(fields.proto)))
        config.port = *entry.port;
    config.username = trimSpacesAndTabs(fields.username);
    config.remotePath = fields.remotePath.isEmpty() ? QStringLiteral("/") : fields.remotePath;
    config.proto = fields.proto;
    config.passive = fields.passive;
}

// Expects the host after applyFields has normalized it, so a nameless connection is called by the
// host that is saved, not by the text typed.
QString ConnectionSheet::savedName(const QString &typedName, const QString &host) {
    const QString name = trimSpacesAndTabs(typedName);
    if (!name.isEmpty()) return name;
    if (!host.isEmpty()) return host;
    return QStringLiteral("Untitled");
}

// Makes a new id on every call, so a caller that needs the same connection again has to keep the
// result, as m_pendingNew does.
ConnectionConfig ConnectionSheet::freshConfiguration() {
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.port = 21;
    config.remotePath = QStringLiteral("/");
    config.proto = TransferProtocol::ftp;
    config.passive = true;
    return config;
}

ConnectionSheet::Fields ConnectionSheet::fields() const {
    Fields f;
    f.name = m_name->text();
    f.host = m_host->text();
    f.port = m_port->text();
    f.username = m_username->text();
    f.password = m_password->text();
    f.remotePath = m_remotePath->text();
    f.proto = TransferProtocol(m_proto->currentData().toInt());
    f.passive = m_passive->isChecked();
    return f;
}

void ConnectionSheet::loadFields() {
    if (!m_existing) {
        m_projectID = m_defaultProjectID;
        return;
    }
    const ConnectionConfig &c = *m_existing;
    // The project is kept only if the store still lists it. Saving writes m_projectID back, so a
    // connection whose project is gone is saved without one.
    m_projectID.reset();
    if (c.projectID) {
        for (const ProjectBookmark &project : m_projectStore.projects())
            if (project.id == *c.projectID) m_projectID = project.id;
    }
    m_name->setText(c.name);
    m_host->setText(c.host);
    m_username->setText(c.username);
    m_remotePath->setText(c.remotePath);
    // The protocol signal isn't connected yet, so this can't rewrite the port; the stored port is
    // set below in any case.
    m_proto->setCurrentIndex(m_proto->findData(int(c.proto)));
    m_passive->setChecked(c.passive);
    m_port->setText(QString::number(c.port));
    // The stored password comes from the keyring off the main thread; the
    // field waits for it, disabled.
    m_loadingPassword = true;
    m_password->setEnabled(false);
    // Whether the sheet still exists is checked after the wait, since it can close while the
    // keyring works. No stored password is treated as an empty one.
    startDetached([sheet = QPointer<ConnectionSheet>(this), store = &m_store, id = c.id]() -> QCoro::Task<> {
        const std::optional<QString> stored = co_await store->password(id);
        if (sheet) sheet->passwordLoaded(stored.value_or(QString()));
    });
}

void ConnectionSheet::passwordLoaded(const QString &stored) {
    // Kept as the baseline finishSave compares with, to tell whether the password changed.
    m_loadedPassword = stored;
    m_password->setText(stored);
    m_password->setEnabled(true);
    // Must be cleared before the save below, which would otherwise put itself off again.
    m_loadingPassword = false;
    updateResultLine();
    updateTestButton();
    emit keyringAnswered();
    // The exchange uses up the remembered Save, so it runs once; a sheet cancelled in the meantime
    // saves nothing.
    if (std::exchange(m_saveWhenLoaded, false) && !m_closed) save();
}

void ConnectionSheet::setTestState(TestState state) {
    // An equal state returns without redrawing. Callers that also changed m_saveError therefore
    // call updateResultLine themselves.
    if (m_testState == state) return;
    m_testState = std::move(state);
    updateResultLine();
    updateTestButton();
    emit testStateChanged();
}

void ConnectionSheet::resetTestResult() {
    // A save error outranks the test state on the result line, so it has to go as well or it would
    // stay visible after the edit.
    m_saveError.reset();
    setTestState({});
    updateResultLine();
}

void ConnectionSheet::onProtocolChanged() {
    const auto to = TransferProtocol(m_proto->currentData().toInt());
    const TransferProtocol from = m_shownProto;
    m_shownProto = to;
    const QString port = protocolChanged(m_port->text(), from, to);
    // Setting the port resets the result through textChanged, but a port such as 2121 doesn't
    // change, so the reset below is still needed.
    if (port != m_port->text()) m_port->setText(port);
    resetTestResult();
}

void ConnectionSheet::save() {
    // A second click while the keyring is storing the password would otherwise write the
    // connection twice.
    if (m_saving) return;
    // The flag says whether the password changed: it needs the stored one.
    if (m_loadingPassword) {
        m_saveWhenLoaded = true;
        return;
    }
    // After a refused password, a new connection is built on m_pendingNew, so the next try keeps
    // the id of the first. Fields the sheet doesn't show keep their values from whichever
    // configuration is the base.
    ConnectionConfig config = m_existing ? *m_existing : m_pendingNew ? *m_pendingNew : freshConfiguration();
    config.projectID = m_projectID;
    const Fields f = fields();
    applyFields(f, config);
    config.name = savedName(f.name, config.host);
    // Nothing is saved while a field can't be: the sheet says which.
    if (const std::optional<QString> problem = ConnectionStore::fieldProblem(config, f.password)) {
        m_saveError = *problem;
        updateResultLine();
        return;
    }
    // The connection is written before its password, so a keyring refusal leaves it in the store
    // and only the password is left to retry.
    if (m_existing)
        m_store.update(config);
    else
        m_store.add(config);
    if (f.password.isEmpty()) {
        finishSave(config, f.password);
        return;
    }
    // The keyring stores it off the main thread; the sheet waits, spinning.
    m_saving = true;
    m_saveError.reset();
    updateResultLine();
    // Configuration and password are captured as values, because the call goes on when the sheet
    // closes. The password is then still stored, but nobody is told through the callbacks.
    startDetached([sheet = QPointer<ConnectionSheet>(this), store = &m_store, config, password = f.password]() -> QCoro::Task<> {
        const std::optional<KeychainError> refused = co_await store->setPassword(password, config.id);
        if (sheet)
            sheet->passwordSaved(config, password, refused ? std::optional<QString>(refused->userText()) : std::nullopt);
    });
}

void ConnectionSheet::passwordSaved(const ConnectionConfig &config, const QString &password,
                                    const std::optional<QString> &refusal) {
    // Cleared first on both outcomes, or save would return early and a retry would be impossible.
    m_saving = false;
    if (refusal) {
        // The connection is saved; the sheet stays so Save can try again.
        if (!m_existing) m_pendingNew = config;
        m_saveError = *refusal;
        updateResultLine();
    } else if (!m_closed) {
        finishSave(config, password);
    }
    emit keyringAnswered();
}

void ConnectionSheet::finishSave(const ConnectionConfig &config, const QString &password) {
    m_saveError.reset();
    updateResultLine();
    if (m_existing) {
        // The flag compares with the password loaded from the keyring: typing the same one again
        // reports no change.
        if (m_onSave) m_onSave(config, password != m_loadedPassword);
    } else if (m_onCreate) {
        m_onCreate(config);
    }
    // Comes after the callbacks, so the owner has the configuration before the dialog reports that
    // it finished.
    accept();
}

void ConnectionSheet::deleteConnection() {
    if (!m_existing) return;
    // The keyring item goes off the main thread, after the calls asked before.
    m_store.remove(m_existing->id);
    accept();
}

void ConnectionSheet::testConnection() {
    // Ends an earlier test before its client is replaced, so that one is logged out and its result
    // ignored.
    endTest();
    // The test uses a throwaway id and the values typed, so it needs nothing saved and changes
    // nothing in the store.
    ConnectionConfig config = freshConfiguration();
    const Fields f = fields();
    applyFields(f, config);
    const QString password = f.password;
    m_saveError.reset();
    // A field that can't be saved isn't sent to a server either.
    if (const std::optional<QString> problem = ConnectionStore::fieldProblem(config, password)) {
        setTestState(TestState::failure(*problem));
        // Called again because setTestState does nothing when the same failure was already set,
        // while the save error has just been cleared.
        updateResultLine();
        return;
    }
    setTestState({TestState::Case::testing, {}});
    updateResultLine();

    // Marks this run. If endTest left the counter at 5, this test is 6; starting another makes it
    // 7 and then 8, so the first coroutine finds 8 instead of 6 and drops its result.
    const quint64 generation = ++m_testGeneration;
    FileTransferClientPtr client;
    if (config.proto == TransferProtocol::sftp)
        client = std::make_shared<SFTPClient>();
    else
        client = std::make_shared<FTPClient>();
    // An unknown host key is put to the user over the sheet, as a connect from the window would.
    client->setHostKeyQuestion([sheet = QPointer<QWidget>(this)](TRVHostKey key) {
        return trustAnswer(TRVDialogs::askAlert(hostKeyAlert(key), sheet));
    });
    // Stored before the start, so that endTest can reach the client however early the sheet
    // closes.
    m_testClient = client;
    startDetached([sheet = QPointer<ConnectionSheet>(this), generation, client, config, password]() -> QCoro::Task<> {
        std::optional<QString> failure;
        try {
            co_await client->connect(config, password);
            // A superseded test lists nothing: it only logs out.
            if (sheet && sheet->m_testGeneration == generation) co_await client->list(config.remotePath);
        } catch (const TransferError &error) {
            failure = error.userText();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        // Stands after the handlers, as a coroutine can't await inside one, and so runs after a
        // success and after a caught failure alike.
        co_await client->disconnect();
        // Checked once more because the sheet may have closed, or another test begun, during the
        // logout.
        if (!sheet || sheet->m_testGeneration != generation) co_return;
        // The client has logged out already; dropping it here keeps endTest from disconnecting it
        // a second time.
        sheet->m_testClient.reset();
        sheet->setTestState(failure ? TestState::failure(*failure) : TestState{TestState::Case::success, {}});
    });
}

void ConnectionSheet::endTest() {
    // Counting up first makes a running coroutine's result stale before its client is taken away,
    // so the error this causes never reaches the result line.
    ++m_testGeneration;
    abandonClient(std::exchange(m_testClient, nullptr));
}

// Accept and reject both end here. m_closed keeps a late keyring answer from saving or calling
// back, and the running test ends before the dialog reports its result.
void ConnectionSheet::done(int result) {
    m_closed = true;
    endTest();
    QDialog::done(result);
}

QString ConnectionSheet::resultText() const { return m_resultText->text(); }

QWidget *ConnectionSheet::resultSpinner() const { return m_spinner; }

void ConnectionSheet::updateResultLine() {
    // An empty symbol means work in progress and shows the spinner; otherwise the icon takes its
    // place.
    auto show = [this](const QString &text, const QColor &color, const QString &symbol) {
        m_spinner->setVisible(symbol.isEmpty());
        m_resultIcon->setVisible(!symbol.isEmpty());
        if (!symbol.isEmpty()) m_resultIcon->setPixmap(TRVIcons::pixmap(symbol, color, 14, devicePixelRatioF()));
        m_resultText->setText(text);
        QPalette palette = m_resultText->palette();
        palette.setColor(QPalette::WindowText, color);
        m_resultText->setPalette(palette);
    };
    // What is shown goes by rank: a save error, then the test's state, then the wait for the
    // keyring while no test has a result.
    if (m_saveError) {
        show(*m_saveError, failureRed(), QStringLiteral("xmark.circle.fill"));
        return;
    }
    switch (m_testState.kind) {
    case TestState::Case::idle:
        if (isWaitingForKeyring()) {
            show(QString(), palette().color(QPalette::PlaceholderText), QString());
            return;
        }
        m_spinner->setVisible(false);
        m_resultIcon->setVisible(false);
        m_resultText->clear();
        return;
    case TestState::Case::testing:
        show(QStringLiteral("Testing…"), palette().color(QPalette::PlaceholderText), QString());
        return;
    case TestState::Case::success:
        show(QStringLiteral("Connection successful"), successGreen(), QStringLiteral("checkmark.circle.fill"));
        return;
    case TestState::Case::failure:
        show(m_testState.message, failureRed(), QStringLiteral("xmark.circle.fill"));
        return;
    }
}

void ConnectionSheet::updateTestButton() {
    // While the stored password is loading its field is empty, and a test would log in without it.
    m_testButton->setEnabled(canTest(fields()) && m_testState.kind != TestState::Case::testing && !m_loadingPassword);
}
