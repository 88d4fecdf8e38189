/*
 * Builds the settings page for choosing an AI engine, its model and its keys. The pane passes
 * clicks to the AIService and redraws when the service reports a new vendor, model or key
 * presence, so the controls show what the service holds. Each key row does the same with its own
 * AIKeyRowModel: typed text and button presses go to the model, and its changed signal leads to a
 * redraw. Work the model does as a coroutine is started detached, with a weak pointer to the
 * model. Both redraws block signals while they refill an input, so that showing a value is not
 * taken for an edit.
 */
#include "app/settings/ai_pane.h"

#include "ai/ai_service.h"
#include "app/common/settings_pane_style.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "settings/ai_key_row_model.h"
#include "settings/ai_settings_messages.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// A symbol and a wrapping text side by side.
QWidget *aiPaneSymbolLine(const QString &symbol, const QColor &tint, QLabel *text, QWidget *parent) {
    // Icon and text share one container, so a caller can show or hide the pair through the widget
    // returned here.
    auto *line = new QWidget(parent);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new QLabel(line);
    icon->setPixmap(TRVIcons::pixmap(symbol, tint, 14, parent->devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);
    // The text label was created with another parent. Moving it into the line makes the line its
    // owner and lets it vanish with the icon.
    text->setParent(line);
    layout->addWidget(text, 1);
    return line;
}

QLabel *aiPaneRowLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return label;
}

} // namespace

AIKeyTestRow::AIKeyTestRow(AIService &ai, AIVendor vendor, QWidget *parent) : QWidget(parent) {
    using namespace TRVSettingsStyle;
    setObjectName(QStringLiteral("AIKeyTestRow.") + AIVendors::rawValue(vendor));
    // The model is a child of the row, so it lives as long as the row does, and the plain pointer
    // in redraw stays valid.
    m_model = new AIKeyRowModel(ai, vendor, this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    auto *header = new QLabel(m_model->headerText(), this);
    QFont headerFont = font();
    headerFont.setPixelSize(11);
    headerFont.setWeight(QFont::Medium);
    header->setFont(headerFont);
    setTextColor(header, secondaryColor(this));
    column->addWidget(header);

    auto *keyLine = new QHBoxLayout;
    keyLine->setSpacing(8);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("keyField"));
    // Password mode masks the key and blocks copying and cutting it.
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setAccessibleName(AIVendors::displayName(vendor) + QStringLiteral(" API key"));
    m_field->setMinimumWidth(120);
    keyLine->addWidget(m_field, 1);
    m_test = new QPushButton(QStringLiteral("Test"), this);
    m_test->setObjectName(QStringLiteral("testButton"));
    m_test->setFixedWidth(52);
    keyLine->addWidget(m_test);
    m_indicator = new QLabel(this);
    m_indicator->setObjectName(QStringLiteral("testIndicator"));
    m_indicator->setFixedWidth(16);
    keyLine->addWidget(m_indicator);
    m_spinner = new QProgressBar(this);
    m_spinner->setObjectName(QStringLiteral("testSpinner"));
    // An empty range gives Qt's busy animation, since a key test has no measurable progress.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(16, 8);
    keyLine->addWidget(m_spinner);
    // The title is just a first value; redraw replaces it with the one the model gives for its
    // present state.
    m_second = new QPushButton(QStringLiteral("Save"), this);
    m_second->setObjectName(QStringLiteral("saveOrRemoveButton"));
    m_second->setFixedWidth(72);
    keyLine->addWidget(m_second);
    column->addLayout(keyLine);

    m_result = caption(QString(), this, false);
    m_result->setObjectName(QStringLiteral("resultLine"));
    column->addWidget(m_result);

    auto *statusLine = new QHBoxLayout;
    statusLine->setSpacing(6);
    m_statusIcon = new QLabel(this);
    statusLine->addWidget(m_statusIcon);
    m_status = caption(QString(), this);
    m_status->setObjectName(QStringLiteral("keyStatus"));
    m_status->setWordWrap(false);
    statusLine->addWidget(m_status);
    statusLine->addStretch(1);
    auto *getKey = new QLabel(QStringLiteral("<a href=\"%1\">Get a key</a>").arg(AIVendors::keyPageURL(vendor).toString()), this);
    getKey->setObjectName(QStringLiteral("getKeyLink"));
    getKey->setFont(captionFont(this));
    getKey->setTextFormat(Qt::RichText);
    // The link can be followed with the mouse or the keyboard. QLabel does not open links by
    // itself unless told to, so the handler below does it.
    getKey->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(getKey, &QLabel::linkActivated, this, [](const QString &link) { QDesktopServices::openUrl(QUrl(link)); });
    statusLine->addWidget(getKey);
    column->addLayout(statusLine);

    m_message = caption(QString(), this, false);
    m_message->setObjectName(QStringLiteral("messageLine"));
    setTextColor(m_message, red);
    column->addWidget(m_message);

    // Each edit goes straight to the model. If the model answers with changed, redraw finds the
    // same text in the field and leaves it alone, which ends the loop.
    connect(m_field, &QLineEdit::textChanged, m_model, &AIKeyRowModel::setKey);
    // Return in the field does nothing.
    connect(m_test, &QPushButton::clicked, this, [model = m_model] {
        // The click handler returns at once and the test goes on as a detached task. The weak
        // pointer is checked before the call, in case the row and its model are gone when the task
        // body runs.
        startDetached([model = QPointer<AIKeyRowModel>(model)]() -> QCoro::Task<> {
            if (model) co_await model->test();
        });
    });
    connect(m_second, &QPushButton::clicked, this, [model = m_model] {
        // One button serves for both saving and removing. The model decides which applies, in step
        // with the title it supplies to redraw.
        startDetached([model = QPointer<AIKeyRowModel>(model)]() -> QCoro::Task<> {
            if (model) co_await model->pressSecondButton();
        });
    });
    connect(m_model, &AIKeyRowModel::changed, this, &AIKeyTestRow::redraw);
    // The model's signal is connected first, then its starting state is drawn by hand.
    redraw();
}

// Qt sends a show event whenever the row becomes visible again, for instance after another pane
// was in front. The flag limits the filling to the first time, so text typed since then is not
// replaced by a second fill.
void AIKeyTestRow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_appeared) return;
    // Set before the task starts, so a further show event cannot start another one while the first
    // is still waiting.
    m_appeared = true;
    startDetached([model = QPointer<AIKeyRowModel>(m_model)]() -> QCoro::Task<> {
        if (model) co_await model->fillOnAppear();
    });
}

void AIKeyTestRow::redraw() {
    using namespace TRVSettingsStyle;
    using TestState = AIKeyRowModel::TestState;
    const AIKeyRowModel &row = *m_model;
    // Setting the text moves the cursor to the end, so it is done only when the model's key
    // differs from the field. The blocker keeps textChanged from sending the same key back to the
    // model.
    if (m_field->text() != row.key()) {
        const QSignalBlocker quiet(m_field);
        m_field->setText(row.key());
    }
    m_test->setEnabled(row.canTest());
    m_second->setText(row.secondButtonTitle());
    m_second->setEnabled(row.canUseSecondButton());

    // Spinner and indicator take turns: exactly one of them is visible, whatever the state.
    m_spinner->setVisible(row.state() == TestState::testing);
    m_indicator->setVisible(row.state() != TestState::testing);
    const qreal ratio = devicePixelRatioF();
    switch (row.state()) {
    case TestState::ok:
        m_indicator->setPixmap(TRVIcons::pixmap(QStringLiteral("checkmark.circle.fill"), green, 16, ratio));
        break;
    case TestState::fail:
        m_indicator->setPixmap(TRVIcons::pixmap(QStringLiteral("xmark.circle.fill"), red, 16, ratio));
        break;
    case TestState::idle:
    // Idle keeps the indicator visible but empty, so its fixed width stays reserved beside the
    // button.
    case TestState::testing: m_indicator->clear(); break;
    }
    const std::optional<QString> result = row.resultText();
    // A hidden label takes no room in the layout, so the row shrinks when there is no result to
    // show.
    m_result->setVisible(result.has_value());
    m_result->setText(result.value_or(QString()));
    // Any state other than ok uses red, so result text shown while idle or testing would be red
    // too.
    setTextColor(m_result, row.state() == TestState::ok ? green : red);

    // The icon follows the saved key and not the test, so a failed test of newly typed text does
    // not change it.
    const bool saved = row.hasSavedKey();
    m_statusIcon->setPixmap(saved ? TRVIcons::pixmap(QStringLiteral("checkmark.circle.fill"), green, 12, ratio)
                                  : TRVIcons::pixmap(QStringLiteral("exclamationmark.circle"), orange, 12, ratio));
    m_status->setText(row.statusText());

    m_message->setVisible(row.message().has_value());
    m_message->setText(row.message().value_or(QString()));
}

// The grid has five rows: warning, engine, model, separator and keys. Column 0 holds the labels,
// and column 1 takes the spare width.
AIPane::AIPane(AIService &ai, QWidget *parent) : QWidget(parent), m_ai(&ai) {
    using namespace TRVSettingsStyle;
    setObjectName(QStringLiteral("AIPane"));
    QVBoxLayout *column = paneColumn(this);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(14);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    column->addStretch(1);

    m_warning = caption(QString(), this, false);
    m_warning->setObjectName(QStringLiteral("engineWarning"));
    setTextColor(m_warning, orange);
    m_warningLine = aiPaneSymbolLine(QStringLiteral("exclamationmark.triangle.fill"), orange, m_warning, this);
    // The warning spans both columns. While it is hidden the engine row moves up.
    grid->addWidget(m_warningLine, 0, 0, 1, 2);

    grid->addWidget(aiPaneRowLabel(QStringLiteral("AI Engine"), this), 1, 0);
    auto *engineColumn = new QVBoxLayout;
    engineColumn->setSpacing(6);
    m_engines = new QButtonGroup(this);
    for (AIVendor vendor : AIVendors::all()) {
        auto *option = new QRadioButton(this);
        option->setObjectName(QStringLiteral("engine.") + AIVendors::rawValue(vendor));
        // The enumerator's value serves as the button's id, which the click handler casts back and
        // redraw uses for its lookup. No vendor may have the value -1, because QButtonGroup takes
        // that as a request to choose an id itself.
        m_engines->addButton(option, static_cast<int>(vendor));
        engineColumn->addWidget(option);
    }
    engineColumn->addWidget(caption(
        QStringLiteral("The engine you choose is the one that answers in the chat, using your key: you only pay for "
                       "your own tokens. Switching engines resets the model to the new provider's default. You can "
                       "pick an engine before adding its key: the chat just won't answer until the key is in place, "
                       "or until the on-device model is ready."),
        this));
    m_onDeviceNote = aiPaneSymbolLine(
        QStringLiteral("checkmark.seal"), secondaryColor(this),
        caption(QStringLiteral("No key needed \u2014 runs on-device. Requires the on-device model to be turned on."), this),
        this);
    m_onDeviceNote->setObjectName(QStringLiteral("onDeviceNote"));
    engineColumn->addWidget(m_onDeviceNote);
    grid->addLayout(engineColumn, 1, 1);

    grid->addWidget(aiPaneRowLabel(QStringLiteral("Model"), this), 2, 0);
    m_models = new QComboBox(this);
    m_models->setObjectName(QStringLiteral("modelPicker"));
    m_models->setAccessibleName(QStringLiteral("Model"));
    m_models->setMaximumWidth(280);
    grid->addWidget(m_models, 2, 1, Qt::AlignLeft);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, 3, 0, 1, 2);

    grid->addWidget(aiPaneRowLabel(QStringLiteral("API Keys"), this), 4, 0);
    auto *keys = new QVBoxLayout;
    keys->setSpacing(16);
    m_anthropicRow = new AIKeyTestRow(ai, AIVendor::anthropic, this);
    m_geminiRow = new AIKeyTestRow(ai, AIVendor::gemini, this);
    keys->addWidget(m_anthropicRow);
    keys->addWidget(m_geminiRow);
    keys->addWidget(caption(QStringLiteral("Keys stay in the system keyring: they are never written to disk in the "
                                           "clear, nor included in the project."),
                            this));
    grid->addLayout(keys, 4, 1);

    // idClicked comes from user clicks and not from setChecked, so the selection made in redraw
    // does not call setVendor again.
    connect(m_engines, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_ai) m_ai->setVendor(static_cast<AIVendor>(id));
    });
    // activated is also limited to the user's choice. The stored item data is the model's id; the
    // visible text is just its display name.
    connect(m_models, &QComboBox::activated, this, [this](int index) {
        if (m_ai) m_ai->setModelID(m_models->itemData(index).toString());
    });
    connect(&ai, &AIService::vendorChanged, this, &AIPane::redraw);
    connect(&ai, &AIService::modelIDChanged, this, &AIPane::redraw);
    connect(&ai, &AIService::keyPresenceChanged, this, &AIPane::redraw);
    redraw();
}

// The on-device engine needs no key and has no row, so callers must be ready for a null pointer.
AIKeyTestRow *AIPane::keyRow(AIVendor vendor) const {
    switch (vendor) {
    case AIVendor::anthropic: return m_anthropicRow;
    case AIVendor::gemini: return m_geminiRow;
    case AIVendor::appleIntelligence: break;
    }
    return nullptr;
}

void AIPane::redraw() {
    if (!m_ai) return;
    const AIService &ai = *m_ai;
    const std::optional<QString> warning = engineWarning(ai);
    m_warningLine->setVisible(warning.has_value());
    m_warning->setText(warning.value_or(QString()));

    for (AIVendor vendor : AIVendors::all()) {
        QAbstractButton *option = m_engines->button(static_cast<int>(vendor));
        QString text = AIVendors::displayName(vendor);
        // An engine without its key stays selectable and carries the reason in its label, as its
        // name, a dash and the message. The text is rebuilt from the plain name on each redraw, so
        // the suffix goes away once nothing is missing.
        if (const std::optional<QString> missing = missingKeyMessage(vendor, ai))
            text += QStringLiteral(" \u2014 ") + *missing;
        option->setText(text);
        // Checking one button unchecks the previous one, because the group is exclusive. That is
        // why no other option has to be cleared here.
        if (vendor == ai.vendor() && !option->isChecked()) option->setChecked(true);
    }
    m_onDeviceNote->setVisible(ai.vendor() == AIVendor::appleIntelligence);

    // Clearing and refilling moves the current index several times. The blocker hides these steps
    // from anything that listens to the box.
    const QSignalBlocker quiet(m_models);
    m_models->clear();
    for (const AIModel &model : AIVendors::models(ai.vendor())) m_models->addItem(model.displayName, model.id);
    // An id that is not among this vendor's models gives -1, and the box then shows no selection
    // instead of a wrong one.
    m_models->setCurrentIndex(m_models->findData(ai.modelID()));
}
