#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineView>

#include <map>
#include <optional>

class QWebEngineLoadingInfo;
class QWidget;

// The model of one site window: its web view and what the toolbar shows.
// A field announces a change only when its value differs. Main thread only.
class TRVSiteBrowser : public QObject {
    Q_OBJECT
public:
    // Makes the web view and starts loading the address.
    explicit TRVSiteBrowser(const QUrl &address, QObject *parent = nullptr);
    ~TRVSiteBrowser() override;

    QWebEngineView *webView() const { return m_view; }
    const QString &address() const { return m_address; }
    bool canGoBack() const { return m_canGoBack; }
    bool canGoForward() const { return m_canGoForward; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &failure() const { return m_failure; }

    // Loads the address afresh and clears the failure line.
    void load(const QUrl &address);
    // Reloads the page from the server and clears the failure line.
    void reload();
    // Brings the fields up to date with the web view; a failure text, when
    // given, replaces the failure line.
    void syncState(bool loading, const std::optional<QString> &failure);

    // The text for the failure line of a finished load; none for a success or a cancel.
    static std::optional<QString> failureMessage(const QWebEngineLoadingInfo &info);

signals:
    void changed();

private:
    template <typename T> void assign(T &field, const T &value) {
        if (field == value) return;
        field = value;
        emit changed();
    }
    QPointer<QWebEngineView> m_view;
    QString m_address;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    bool m_isLoading = false;
    std::optional<QString> m_failure;
};

// The window's subtitle for an address: its host, with ":<port>" when it
// names one; its whole text without a host.
QString displayAddress(const QUrl &address);

// The small browser windows that sites open in, one per site key; a window
// holds no window model and closes without asking. Main thread only.
class TRVSiteWindowController : public QObject {
    Q_OBJECT
public:
    static TRVSiteWindowController &shared();

    // Opens the key's window on the address, or loads the address in the
    // existing one and brings it forward.
    void open(const QUrl &address, const QString &title, const QString &key);
    QWidget *window(const QString &key) const;
    TRVSiteBrowser *browser(const QString &key) const;

private:
    using QObject::QObject;
    struct Session {
        QPointer<QWidget> window;
        QPointer<TRVSiteBrowser> browser;
    };
    std::map<QString, Session> m_sessions;
};
