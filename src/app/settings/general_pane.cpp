/*
 * Builds the general settings page and keeps its three inputs in step with the shared Preferences
 * store. Edits by the user are written at once, without an apply step. The store's changed signal
 * then picks the matching show method by key, so a change made elsewhere reaches the page by the
 * same path. Those methods read the value back and touch the widget in a way that does not store
 * it again.
 */
#include "app/settings/general_pane.h"

#include "app/common/settings_pane_style.h"
#include "platform/preferences.h"
#include "preview/browser.h"
#include "workspace/launch_preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// These strings identify the stored values. Changing one would leave the setting already saved
// under the old name unread.
const QString generalReopenKey = QStringLiteral("trv.reopenLastProject");
const QString generalPrefixKey = QStringLiteral("TRVSnippetTriggerPrefix");
const QString generalStandardPrefix = QStringLiteral("//");

// The standard prefix stands in just when nothing is stored. A stored empty text comes back empty,
// which keeps "turned off" apart from "never set".
QString generalStoredPrefix() {
    return Preferences::standard().stringValue(generalPrefixKey).value_or(generalStandardPrefix);
}

} // namespace

GeneralPane::GeneralPane(QWidget *parent) : QWidget(parent) {
    using namespace TRVSettingsStyle;
    setObjectName(QStringLiteral("GeneralPane"));
    QVBoxLayout *column = paneColumn(this);

    m_reopen = new QCheckBox(QStringLiteral("Reopen the last project at launch"), this);
    column->addWidget(m_reopen);
    column->addWidget(caption(
        QStringLiteral("At launch the app reopens the last project folder you used, if the permission is still "
                       "valid, and restores the files you were working on, returning to the selected one. Files "
                       "moved or deleted in the meantime are simply skipped. When this is off the app starts on the "
                       "bundled sample site instead, and your projects stay one click away in the sidebar or in the "
                       "Projects section."),
        this));
    column->addWidget(divider(this));

    column->addWidget(heading(QStringLiteral("Editor"), this));
    auto *prefixRow = new QHBoxLayout;
    prefixRow->setSpacing(8);
    prefixRow->addWidget(new QLabel(QStringLiteral("Snippet Trigger Prefix"), this));
    m_prefix = new QLineEdit(this);
    m_prefix->setObjectName(QStringLiteral("snippetTriggerPrefix"));
    m_prefix->setAccessibleName(QStringLiteral("Snippet Trigger Prefix"));
    m_prefix->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_prefix->setMinimumWidth(140);
    m_prefix->setMaximumWidth(320);
    prefixRow->addWidget(m_prefix, 1);
    prefixRow->addStretch(1);
    column->addLayout(prefixRow);
    // The example always shows the standard prefix, whatever is set.
    column->addWidget(caption(QStringLiteral("Type this prefix followed by a snippet's trigger key \u2014 ") +
                                  generalStandardPrefix +
                                  QStringLiteral("video with the standard prefix \u2014 then press Tab to replace it "
                                                 "with the snippet. Tab keeps indenting whenever what precedes the "
                                                 "cursor is not a snippet, so comments and web addresses are "
                                                 "unaffected. Leave the field empty to turn expansion off."),
                              this));
    column->addWidget(divider(this));

    column->addWidget(heading(QStringLiteral("Preview"), this));
    auto *browserRow = new QHBoxLayout;
    browserRow->setSpacing(8);
    browserRow->addWidget(new QLabel(QStringLiteral("Preview Browser"), this));
    m_browser = new QComboBox(this);
    m_browser->setObjectName(QStringLiteral("previewBrowser"));
    m_browser->setAccessibleName(QStringLiteral("Preview Browser"));
    m_browser->setIconSize(QSize(16, 16));
    m_browser->setMaximumWidth(280);
    const std::optional<TRVBrowser> systemDefault = TRVBrowser::systemDefault();
    // The default entry has to stay first with empty data, because showBrowser falls back to index
    // 0 and choosing it stores the empty text. The name in brackets is looked up once, when the
    // pane is built.
    m_browser->addItem(systemDefault ? QStringLiteral("System Default (%1)").arg(systemDefault->name)
                                     : QStringLiteral("System Default"),
                       QString());
    // A browser without a bundle identifier is left out, as there would be nothing to store for
    // it. The list is read once, so a browser installed later appears when the pane is next built.
    for (const TRVBrowser &browser : TRVBrowser::installed())
        if (browser.bundleIdentifier)
            m_browser->addItem(QIcon(TRVBrowser::icon(browser.url, 16)), browser.name, *browser.bundleIdentifier);
    browserRow->addWidget(m_browser, 1);
    browserRow->addStretch(1);
    column->addLayout(browserRow);
    column->addWidget(caption(
        QStringLiteral("Preview in Browser, and the button next to it in the toolbar, open pages in this browser. "
                       "Choose System Default to follow the browser set in the system settings. If the browser you "
                       "picked is no longer installed the preview quietly falls back to the system default. The "
                       "arrow next to the toolbar button still opens a single preview in any other installed "
                       "browser, without changing this choice."),
        this));
    column->addWidget(divider(this));
    column->addWidget(caption(QStringLiteral("AI engine keys are configured in the AI section and stay in the "
                                             "system keyring; folders you have already authorized are managed in "
                                             "Projects."),
                              this));
    column->addStretch(1);

    // The inputs are filled before the handlers are connected, so building the page writes nothing
    // to the preferences.
    showReopen();
    showPrefix();
    showBrowser();

    connect(m_reopen, &QCheckBox::toggled, this,
            [](bool on) { Preferences::standard().setBool(generalReopenKey, on); });
    // Every keystroke is stored; the empty text too.
    connect(m_prefix, &QLineEdit::textEdited, this,
            [](const QString &text) { Preferences::standard().setString(generalPrefixKey, text); });
    // activated fires for a choice by the user, even when the same entry is picked again, and not
    // when showBrowser sets the index.
    connect(m_browser, &QComboBox::activated, this, [this](int index) {
        Preferences::standard().setString(QString::fromLatin1(TRVBrowser::preferenceKey),
                                          m_browser->itemData(index).toString());
    });
    // A value written by this page may come back through here. That is harmless, since the show
    // methods then find the widget already showing it. Keys of other settings are ignored.
    connect(&Preferences::standard(), &Preferences::changed, this, [this](const QString &key) {
        if (key == generalReopenKey) showReopen();
        else if (key == generalPrefixKey) showPrefix();
        else if (key == QLatin1String(TRVBrowser::preferenceKey)) showBrowser();
    });
}

// Asks the launch code's own function instead of reading the key, so the box agrees with it when
// no value is stored.
void GeneralPane::showReopen() {
    const bool on = reopenLastProjectEnabled();
    if (m_reopen->isChecked() == on) return;
    // Without the blocker, toggled would write the value just read back into the preferences.
    const QSignalBlocker quiet(m_reopen);
    m_reopen->setChecked(on);
}

void GeneralPane::showPrefix() {
    // Only a different text is set, so the cursor of a field being edited stays.
    const QString stored = generalStoredPrefix();
    // No blocker is needed here: setText does not emit textEdited, the one signal of this field
    // that stores anything.
    if (m_prefix->text() != stored) m_prefix->setText(stored);
}

// Turns the stored identifier into a list position. Nothing stored and an empty text both lead to
// entry 0.
void GeneralPane::showBrowser() {
    // A stored browser that is not installed shows as the system default; the
    // preference keeps it.
    const QString stored =
        Preferences::standard().stringValue(QString::fromLatin1(TRVBrowser::preferenceKey)).value_or(QString());
    int index = stored.isEmpty() ? 0 : m_browser->findData(stored, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findData gives -1 for an identifier that is not in the list. Passing that on would leave the
    // box blank, so it becomes 0.
    if (index < 0) index = 0;
    const QSignalBlocker quiet(m_browser);
    m_browser->setCurrentIndex(index);
}
