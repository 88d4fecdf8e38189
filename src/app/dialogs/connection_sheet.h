#pragma once

#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"

#include <QDialog>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class ConnectionStore;
class ProjectBookmarkStore;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The window-modal form that creates or edits one saved connection, tests it
// with a client of its own and saves it with its password in the keyring.
// Shown with open(), never exec(). It closes itself after Save, Delete and
// Cancel; the presenter hears of a save through onCreate or onSave.
class ConnectionSheet : public QDialog {
    Q_OBJECT
public:
    struct TestState {
        enum class Case { failure, idle, testing, success };
        Case kind = Case::idle;
        QString message; // failure only
        bool operator==(const TestState &) const = default;
        static TestState failure(QString text) { return {Case::failure, std::move(text)}; }
    };

    // The form's text and choice fields, as typed.
    struct Fields {
        QString name;
        QString host;
        QString port = QStringLiteral("21");
        QString username;
        QString password;
        QString remotePath = QStringLiteral("/");
        TransferProtocol proto = TransferProtocol::ftp;
        bool passive = true;
    };

    using OnCreate = std::function<void(const ConnectionConfig &)>;
    using OnSave = std::function<void(const ConnectionConfig &, bool passwordChanged)>;

    ConnectionSheet(ConnectionStore &store, std::optional<ConnectionConfig> existing,
                    ProjectBookmarkStore &projectStore, std::optional<QUuid> defaultProjectID, OnCreate onCreate,
                    OnSave onSave, QWidget *parent = nullptr);
    ~ConnectionSheet() override;

    // ---- Rules of the form ----
    // 21 for FTP and FTPS, 22 for SFTP.
    static qint64 defaultPort(TransferProtocol proto);
    // The untrimmed text as a whole number: an optional sign, then digits only,
    // within 64 bits; none otherwise (" 21" and "" are not numbers).
    static std::optional<qint64> wholeNumber(const QString &text);
    // The Port field after the protocol changed from `from` to `to`.
    static QString protocolChanged(const QString &port, TransferProtocol from, TransferProtocol to);
    static bool canTest(const Fields &fields);
    // Fills host, port, username, remote path, protocol and passive from the
    // form; leaves id, name and the project link alone.
    static void applyFields(const Fields &fields, ConnectionConfig &config);
    // The typed name trimmed, else the host, else "Untitled".
    static QString savedName(const QString &typedName, const QString &host);
    // A new connection's starting point, with a new random identifier.
    static ConnectionConfig freshConfiguration();

    Fields fields() const;
    const TestState &testState() const { return m_testState; }
    // The client of the running test; it goes once every task that uses it
    // has ended (an abandoned test's logout among them).
    std::weak_ptr<FileTransferClient> testClient() const { return m_testClient; }
    // The keyring's refusal shown after a save that could not store the
    // password; none otherwise.
    const std::optional<QString> &saveError() const { return m_saveError; }
    // Whether the sheet waits for the keyring: the stored password being
    // read (the field is disabled meanwhile), or a save writing it.
    bool isWaitingForKeyring() const { return m_loadingPassword || m_saving; }
    const std::optional<QUuid> &projectID() const { return m_projectID; }
    bool isEditing() const { return m_existing.has_value(); }

    // The controls, for the presenter's layout checks and for tests.
    QLineEdit *nameField() const { return m_name; }
    QComboBox *protocolPicker() const { return m_proto; }
    QLineEdit *hostField() const { return m_host; }
    QLineEdit *portField() const { return m_port; }
    QLineEdit *remotePathField() const { return m_remotePath; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *passwordField() const { return m_password; }
    QCheckBox *passiveToggle() const { return m_passive; }
    QPushButton *testButton() const { return m_testButton; }
    QPushButton *deleteButton() const { return m_deleteButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *saveButton() const { return m_saveButton; }
    // The text of the result line; empty while nothing is shown.
    QString resultText() const;
    QLabel *resultLabel() const { return m_resultText; }
    QWidget *resultSpinner() const;

    // The buttons' actions. A save waits for the password being read, then
    // for the keyring to store the new one; the sheet closes after it.
    void save();
    void deleteConnection();
    void testConnection();

    // Closing in any way ends a running test first.
    void done(int result) override;

signals:
    void testStateChanged();
    // The keyring answered: the stored password is in the field, or a save ended.
    void keyringAnswered();

private:
    void loadFields();
    void passwordLoaded(const QString &stored);
    void passwordSaved(const ConnectionConfig &config, const QString &password, const std::optional<QString> &refusal);
    // Tells the presenter and closes.
    void finishSave(const ConnectionConfig &config, const QString &password);
    void setTestState(TestState state);
    void resetTestResult();
    void onProtocolChanged();
    // Forgets the running test and ends its client at once.
    void endTest();
    void updateResultLine();
    void updateTestButton();

    ConnectionStore &m_store;
    std::optional<ConnectionConfig> m_existing;
    ProjectBookmarkStore &m_projectStore;
    std::optional<QUuid> m_defaultProjectID;
    OnCreate m_onCreate;
    OnSave m_onSave;

    QString m_loadedPassword;
    bool m_loadingPassword = false;
    bool m_saveWhenLoaded = false;
    bool m_saving = false;
    bool m_closed = false;
    std::optional<QUuid> m_projectID;
    TransferProtocol m_shownProto = TransferProtocol::ftp;
    TestState m_testState;
    std::optional<QString> m_saveError;
    // A new connection already written by a save whose password the keyring
    // refused: the retry saves that one again.
    std::optional<ConnectionConfig> m_pendingNew;
    quint64 m_testGeneration = 0;
    FileTransferClientPtr m_testClient;

    QLineEdit *m_name = nullptr;
    QComboBox *m_proto = nullptr;
    QLineEdit *m_host = nullptr;
    QLineEdit *m_port = nullptr;
    QLineEdit *m_remotePath = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QCheckBox *m_passive = nullptr;
    QWidget *m_resultLine = nullptr;
    QProgressBar *m_spinner = nullptr;
    QLabel *m_resultIcon = nullptr;
    QLabel *m_resultText = nullptr;
    QPushButton *m_testButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_saveButton = nullptr;
};
