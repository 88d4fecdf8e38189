/*
 * Builds the settings window: a heading above the automation pane, which works on the shared
 * command server and takes the spare height, while the shared pointer keeps the model alive as
 * long as the window.
 */
#include "app/welcome/settings_view.h"

#include "app/automation/automation_pane.h"
#include "automation/command_server.h"

#include <QLabel>
#include <QVBoxLayout>

SettingsView::SettingsView(std::shared_ptr<AppState> state, QWidget *parent)
    : QWidget(parent, Qt::Window), m_state(std::move(state)) {
    setObjectName(QStringLiteral("SettingsView"));
    // The Automation pane is the window's one section for now.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Settings"), this), 0, Qt::AlignTop);
    layout->addWidget(new AutomationPane(TRVCommandServer::shared(), nullptr, this), 1);
    setMinimumSize(520, 400);
}
