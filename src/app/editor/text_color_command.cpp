/*
 * Colours the selected text by wrapping it in a span, then rewrites only the hex value while the
 * user goes on picking. start ties a find state to the shared dialog, whose colour signal leads to
 * colorChanged, and hiding or closing the dialog ends the session. The hex range, the last hex and
 * the selection after the wrap decide between updating that span and wrapping a new one.
 */
#include "app/editor/text_color_command.h"

#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"

#include <QColorDialog>
#include <QEvent>

#include <cmath>

namespace {

// The span's opening text before the colour: 20 UTF-16 units.
const QString &spanPrefix() {
    static const QString prefix = QStringLiteral("<span style=\"color: ");
    return prefix;
}

} // namespace

TRVTextColorCommand &TRVTextColorCommand::shared() {
    static TRVTextColorCommand *command = new TRVTextColorCommand;
    return *command;
}

QColorDialog *TRVTextColorCommand::panel() {
    static QPointer<QColorDialog> dialog;
    if (!dialog) {
        dialog = new QColorDialog;
        dialog->setWindowTitle(QStringLiteral("Colors"));
        dialog->setOption(QColorDialog::NoButtons, true);
        dialog->setOption(QColorDialog::ShowAlphaChannel, false);
        QObject::connect(dialog, &QColorDialog::currentColorChanged, &shared(), [](const QColor &color) {
            TRVTextColorCommand &command = shared();
            // The dialog's signal counts only between start and the closing of the panel.
            if (!command.m_wellActive) return;
            command.m_wellColor = color;
            command.colorChanged();
        });
    }
    return dialog;
}

TRVTextColorCommand::TRVTextColorCommand() = default;

QString TRVTextColorCommand::hexString(const QColor &color) {
    QColor rgb = color.isValid() ? color.toRgb() : QColor();
    if (!rgb.isValid()) rgb = QColor(Qt::black);
    const auto component = [](float value) -> int {
        // Values outside 0 to 1 are cut to that range; 0.5 gives 127.5, which rounds to 128 and
        // prints as "80".
        if (value <= 0) return 0;
        return int(std::lround(double(std::min(value, 1.0f)) * 255.0));
    };
    return QString::asprintf("#%02x%02x%02x", component(rgb.redF()), component(rgb.greenF()), component(rgb.blueF()));
}

void TRVTextColorCommand::clearSpan() {
    m_hexRange.reset();
    m_lastHex.reset();
    m_selectionAfterWrap.reset();
}

void TRVTextColorCommand::start(TRVFindState *find) {
    m_find = find;
    // Forgetting the old span makes the next colour change wrap the current selection. Nothing is
    // edited until that change.
    clearSpan();
    QColorDialog *dialog = panel();
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    m_wellColor = dialog->currentColor();
    m_wellActive = true;
    if (!m_closeObserved) {
        dialog->installEventFilter(this);
        m_closeObserved = true;
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

bool TRVTextColorCommand::eventFilter(QObject *watched, QEvent *event) {
    // Closing may deliver both events; panelDidClose only resets state, so a second call changes
    // nothing.
    if (watched == panel() && (event->type() == QEvent::Hide || event->type() == QEvent::Close)) panelDidClose();
    return QObject::eventFilter(watched, event);
}

void TRVTextColorCommand::panelDidClose() {
    m_wellActive = false;
    clearSpan();
}

void TRVTextColorCommand::colorChanged() {
    if (!m_find || !m_wellActive) return;
    const QString hex = hexString(m_wellColor);
    CodeTextView *view = m_find->textView();
    const bool editable = view && view->codeDocument() && !view->isReadOnly();

    // The span may be updated only while its range still holds the hex written last; any other
    // text there means that the offsets no longer fit.
    const bool spanUntouched = m_hexRange && m_lastHex && m_find->textInRange(*m_hexRange) == m_lastHex;
    const bool selectionKept = editable ? (m_selectionAfterWrap && view->selectedExactRange() == *m_selectionAfterWrap)
                                        : !m_selectionAfterWrap;
    if (spanUntouched && selectionKept) {
        // hexString gives 7 units each time, so the replacement keeps the length and m_hexRange
        // stays valid.
        if (hex != *m_lastHex && m_find->replaceText(*m_hexRange, hex)) m_lastHex = hex;
        return;
    }
    if (editable && view->selectedExactRange().length > 0) {
        // Taken before the wrap, which changes the selection.
        const qsizetype location = view->selectedExactRange().location;
        if (!m_find->wrapSelection(spanPrefix() + hex + QStringLiteral("\">"), QStringLiteral("</span>"))) return;
        // With the selection at 100 and a prefix of 20 units, the hex lies at 120 with length 7.
        m_hexRange = TRVTextRange{location + spanPrefix().size(), hex.size()};
        m_lastHex = hex;
        m_selectionAfterWrap = view->selectedExactRange();
        return;
    }
    // With no selection to wrap, the old span is forgotten, so later colours cannot rewrite it.
    clearSpan();
}
