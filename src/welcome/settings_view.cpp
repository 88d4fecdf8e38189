#include "welcome/settings_view.h"

#include <QLabel>
#include <QVBoxLayout>

SettingsView::SettingsView(std::shared_ptr<AppState> state, QWidget *parent)
    : QWidget(parent, Qt::Window), m_state(std::move(state)) {
    setObjectName(QStringLiteral("SettingsView"));
    // Its panes come with the settings; until then the window holds its title.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Settings"), this), 0, Qt::AlignTop);
    setMinimumSize(520, 400);
}
