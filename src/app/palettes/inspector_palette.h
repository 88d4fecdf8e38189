#pragma once

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QWebEnginePage>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

// The Inspector palette's page: it loads its own document once and then
// refuses every navigation, opens no windows and grants no permissions.
class TRVInspectorPanelPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit TRVInspectorPanelPage(QWebEngineProfile *profile, QObject *parent = nullptr);

signals:
    // A navigation the page turned away.
    void navigationRefused(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    bool m_loadedOnce = false;
};

// The web view of the Inspector palette, showing the palette's page, which
// draws what the bridge hands it and sends breadcrumb clicks back.
class TRVInspectorPanelWebView : public QWidget {
    Q_OBJECT
public:
    // The page's go-between: takes the page's load and its messages to the
    // bridge. It refers to its web view weakly.
    class Coordinator : public QObject {
    public:
        explicit Coordinator(QObject *parent = nullptr) : QObject(parent) {}
        QPointer<QWebEngineView> web_view;
        void loadFinished(bool ok);
        void receive(const QJsonValue &name, const QJsonValue &body);
    };

    explicit TRVInspectorPanelWebView(QWidget *parent = nullptr);
    ~TRVInspectorPanelWebView() override;

    QWebEngineView *webView() const { return m_view; }
    Coordinator *coordinator() const { return m_coordinator; }

    // The palette's page and the script that gives it its message handlers.
    static QString pageSource();
    static QString channelScript();

private:
    QWebEngineView *m_view = nullptr;
    Coordinator *m_coordinator = nullptr;
};

// Published to the palette's page as its message handler: hands each message
// to its target while the target lives, so the channel keeps nothing alive.
class TRVInspectorWeakHandler : public QObject {
    Q_OBJECT
public:
    TRVInspectorWeakHandler(TRVInspectorPanelWebView::Coordinator *target, QObject *parent);

    Q_INVOKABLE void post(const QJsonValue &name, const QJsonValue &body);

private:
    QPointer<TRVInspectorPanelWebView::Coordinator> target;
};

// The Inspector palette's root: the web view, 320 wide, at least 240 and
// ideally 460 high.
class TRVInspectorPaletteRoot : public QWidget {
    Q_OBJECT
public:
    explicit TRVInspectorPaletteRoot(QWidget *parent = nullptr);

    TRVInspectorPanelWebView *panel() const { return m_panel; }
    QSize sizeHint() const override { return {320, 460}; }

private:
    TRVInspectorPanelWebView *m_panel;
};
