#include "app/welcome/welcome_window.h"

#include <QCoreApplication>
#include <QTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

TRVWelcomeWindow::TRVWelcomeWindow(QObject *parent) : QObject(parent) {
    m_owedTimer = new QTimer(this);
    m_owedTimer->setSingleShot(true);
    m_owedTimer->setInterval(1500);
    connect(m_owedTimer, &QTimer::timeout, this, [this] {
        if (!m_owed) return;
        m_owed = false;
        show(false);
    });
}

void TRVWelcomeWindow::showAtLaunchIfNeeded() {
    if (mainWindowIsVisible && mainWindowIsVisible()) {
        m_owed = false;
        m_owedTimer->stop();
        show(false);
        return;
    }
    m_owed = true;
    m_owedTimer->start();
}

void TRVWelcomeWindow::mainWindowBecameKey() {
    if (!m_owed) return;
    m_owed = false;
    m_owedTimer->stop();
    show(false);
}

void TRVWelcomeWindow::markShownAtLaunch() {
    didShowAtLaunch = true;
    m_owed = false;
    m_owedTimer->stop();
}

TRVWelcomeWindow &TRVWelcomeWindow::shared() {
    static TRVWelcomeWindow *instance = [] {
        auto *window = new TRVWelcomeWindow;
        if (QCoreApplication *app = QCoreApplication::instance()) window->setParent(app);
        return window;
    }();
    return *instance;
}

void TRVWelcomeWindow::setPresented(bool presented) {
    if (m_presented == presented) return;
    m_presented = presented;
    emit isPresentedChanged();
}

void TRVWelcomeWindow::show(bool revealUpdates) {
    if (!m_panel) {
        auto *panel = new QWidget(nullptr, Qt::Window);
        panel->setAttribute(Qt::WA_DeleteOnClose, false);
        panel->setWindowTitle(QStringLiteral("Welcome to Corvallo Pro"));
        auto *layout = new QVBoxLayout(panel);
        auto *title = new QLabel(QStringLiteral("Welcome to Corvallo Pro"), panel);
        QFont font = title->font();
        font.setPixelSize(22);
        font.setBold(true);
        title->setFont(font);
        layout->addWidget(title);
        layout->addWidget(new QLabel(QStringLiteral("Open a project folder or the sample site to begin."), panel));
        panel->resize(420, 160);
        m_panel = panel;
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    setPresented(true);
    if (revealUpdates) emit revealUpdatesRequested();
}

void TRVWelcomeWindow::dismiss() {
    if (m_panel) m_panel->hide();
    setPresented(false);
}
