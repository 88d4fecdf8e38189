/*
 * Builds the dialog that presents a document check and the object that opens and closes it. The
 * constructor lays out a header, three stacked pages and a footer, then ties the validation
 * state's signals to three refresh methods: one for the title and counts, one that picks the page,
 * one that rebuilds the message rows. A click on a row turns its line number into a text range,
 * which the find state selects. The presenter follows the state's presented flag, and a closing
 * sheet clears that same flag, so both directions meet in the validation state.
 */
#include "app/search/validation_sheet.h"

#include "app/editor/find_state.h"
#include "app/common/theme.h"
#include "app/common/icons.h"
#include "platform/product.h"
#include "search/validation_state.h"
#include "state/app_state.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The failure symbol's square: a large title's size.
constexpr int kFailureSymbolSize = 36;

QFont sheetFont(int pixels, bool bold = false, bool mono = false) {
    QFont font = mono ? TRVTheme::monoFont() : QFont();
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFrame *sheetDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void setSecondary(QLabel *label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, TRVTheme::inkSecondary());
    label->setPalette(palette);
}

// Info leaves the switch and shares the final return, so a value outside the enumeration also gets
// the info symbol. With no default label, a compiler can still warn when a new severity is not
// handled here.
QString symbolOf(TRVValidationSeverity severity) {
    switch (severity) {
    case TRVValidationSeverity::error: return QStringLiteral("xmark.octagon.fill");
    case TRVValidationSeverity::warning: return QStringLiteral("exclamationmark.triangle.fill");
    case TRVValidationSeverity::info: break;
    }
    return QStringLiteral("info.circle.fill");
}

// Hands back a reference, so each colour returned here has to outlive the call; a local or
// temporary QColor must not be returned.
const QColor &tintOf(TRVValidationSeverity severity) {
    switch (severity) {
    case TRVValidationSeverity::error: return TRVTheme::red();
    case TRVValidationSeverity::warning: return TRVTheme::amber();
    case TRVValidationSeverity::info: break;
    }
    return TRVTheme::inkSecondary();
}

// One message as a plain button over its whole width: the severity symbol, the
// text wrapped onto as many lines as it needs, and the location. Disabled
// without a line.
class MessageRow : public QAbstractButton {
public:
    MessageRow(const TRVValidationMessage &message, QWidget *parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("validationRow"));
        setFocusPolicy(Qt::NoFocus);
        // Qt then repaints the row when the pointer enters or leaves, which paintEvent needs
        // because it reads underMouse().
        setAttribute(Qt::WA_Hover);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(10);
        auto *symbol = new QLabel(this);
        symbol->setPixmap(TRVIcons::pixmap(symbolOf(message.severity), tintOf(message.severity), 14, devicePixelRatioF()));
        symbol->setAlignment(Qt::AlignTop);
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto *text = new QLabel(message.text, this);
        text->setObjectName(QStringLiteral("messageText"));
        // A QLabel guesses the format by default, so a message that quotes markup could be
        // rendered as rich text instead of being shown literally.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, TRVTheme::ink());
        text->setPalette(palette);
        row->addWidget(text, 1, Qt::AlignTop);
        const QString location = message.locationText();
        if (!location.isEmpty()) {
            auto *where = new QLabel(location, this);
            where->setTextFormat(Qt::PlainText);
            where->setObjectName(QStringLiteral("location"));
            where->setFont(sheetFont(10, false, true));
            setSecondary(where);
            row->addWidget(where, 0, Qt::AlignTop);
        }
        // The labels cover most of the button, so they let the mouse through to it. This has to
        // come after the last label is added, because findChildren sees just those that exist by
        // now.
        for (QLabel *label : findChildren<QLabel *>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A disabled button emits no clicked signal, so a message without a line never reaches
        // revealLine by a click. A line of 0 still enables the row, and revealLine then turns it
        // down.
        setEnabled(message.line.has_value());
        if (isEnabled()) setCursor(Qt::PointingHandCursor);
    }

protected:
    // QAbstractButton leaves painting to its subclasses. This draws just the highlight, and the
    // child labels paint themselves on top of it.
    void paintEvent(QPaintEvent *) override {
        if (!isEnabled() || !(underMouse() || isDown())) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor fill = TRVTheme::ink();
        // The ink colour is laid on at 12% while pressed and 6% while hovered, so the text above
        // stays readable.
        fill.setAlphaF(isDown() ? 0.12 : 0.06);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 5, 5);
    }
};

} // namespace

TRVValidationSheet::TRVValidationSheet(AppState &state, QWidget *parent) : QDialog(parent), m_state(&state) {
    setObjectName(QStringLiteral("validationSheet"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(productName());
    setMinimumSize(460, 300);
    resize(560, 420);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(sheetFont(13, true));
    m_summary = new QLabel(this);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setFont(sheetFont(11));
    setSecondary(m_summary);
    header->addWidget(m_title);
    header->addStretch(1);
    header->addWidget(m_summary);
    stack->addLayout(header);
    stack->addWidget(sheetDivider(this));

    m_body = new QStackedWidget(this);
    m_progressPage = new QWidget(m_body);
    {
        auto *column = new QVBoxLayout(m_progressPage);
        column->setSpacing(10);
        column->addStretch(1);
        auto *bar = new QProgressBar(m_progressPage);
        // Equal minimum and maximum of 0 make Qt show a busy indicator without a percentage, as
        // the length of the wait is unknown.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedWidth(160);
        column->addWidget(bar, 0, Qt::AlignHCenter);
        auto *text = new QLabel(QStringLiteral("Contacting the W3C validator…"), m_progressPage);
        text->setObjectName(QStringLiteral("progressText"));
        text->setFont(sheetFont(12));
        setSecondary(text);
        column->addWidget(text, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    m_failurePage = new QWidget(m_body);
    {
        auto *column = new QVBoxLayout(m_failurePage);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(10);
        column->addStretch(1);
        // At the size of a large title, in the secondary text's colour.
        auto *symbol = new QLabel(m_failurePage);
        symbol->setObjectName(QStringLiteral("failureSymbol"));
        symbol->setPixmap(TRVIcons::pixmap(QStringLiteral("wifi.exclamationmark"), TRVTheme::inkSecondary(),
                                           kFailureSymbolSize, devicePixelRatioF()));
        column->addWidget(symbol, 0, Qt::AlignHCenter);
        m_failureText = new QLabel(m_failurePage);
        m_failureText->setObjectName(QStringLiteral("failureText"));
        m_failureText->setTextFormat(Qt::PlainText);
        m_failureText->setWordWrap(true);
        m_failureText->setAlignment(Qt::AlignHCenter);
        m_failureText->setFont(sheetFont(12));
        setSecondary(m_failureText);
        column->addWidget(m_failureText);
        column->addStretch(1);
    }
    auto *scroll = new QScrollArea(m_body);
    // The list takes the width of the viewport. Together with the horizontal bar being off, this
    // makes long messages wrap instead of running out of view.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listPage = scroll;
    auto *list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("validationList"));
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(10, 8, 10, 8);
    m_rows->setSpacing(2);
    // This stretch stays the last item and pushes the rows to the top. fillRows inserts in front
    // of it, and rows() skips it because it has no widget.
    m_rows->addStretch(1);
    scroll->setWidget(list);
    m_body->addWidget(m_progressPage);
    m_body->addWidget(m_failurePage);
    m_body->addWidget(m_listPage);
    stack->addWidget(m_body, 1);
    stack->addWidget(sheetDivider(this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 12, 16, 12);
    footer->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setDefault(true);
    m_done->setAutoDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    // However it closes (Done, Esc, the window), closing only clears the flag.
    connect(this, &QDialog::finished, this, [this] {
        // The dialog is already hidden when finished is emitted, so the presenter's follow, called
        // through this change, does not reject it a second time.
        if (m_state) m_state->validation().setIsPresented(false);
    });
    footer->addWidget(m_done);
    stack->addLayout(footer);

    TRVValidationState &validation = state.validation();
    connect(&validation, &TRVValidationState::titleChanged, this, &TRVValidationSheet::updateHeader);
    // Both parts depend on the running flag: the header hides its counts during a run, and the
    // body switches to or from the progress page.
    connect(&validation, &TRVValidationState::isRunningChanged, this, [this] {
        updateHeader();
        updateBody();
    });
    connect(&validation, &TRVValidationState::messagesChanged, this, [this] {
        updateHeader();
        fillRows();
        updateBody();
    });
    connect(&validation, &TRVValidationState::failureMessageChanged, this, &TRVValidationSheet::updateBody);
    // The signals report later changes only, so the state as it is now has to be drawn once by
    // hand.
    updateHeader();
    fillRows();
    updateBody();
    m_done->setFocus();
}

// Zero counts are left out rather than written as "0 errors". One error, no warnings and three
// infos give "1 error"; two warnings alone give "2 warnings".
QString TRVValidationSheet::issueSummary(const QList<TRVValidationMessage> &messages) {
    qsizetype errors = 0;
    qsizetype warnings = 0;
    for (const TRVValidationMessage &m : messages) {
        if (m.severity == TRVValidationSeverity::error) ++errors;
        if (m.severity == TRVValidationSeverity::warning) ++warnings;
    }
    QStringList parts;
    if (errors != 0) parts.append(QStringLiteral("%1 error%2").arg(errors).arg(errors == 1 ? "" : "s"));
    if (warnings != 0) parts.append(QStringLiteral("%1 warning%2").arg(warnings).arg(warnings == 1 ? "" : "s"));
    return parts.join(QStringLiteral(", "));
}

void TRVValidationSheet::revealLine(AppState &state, const TRVValidationMessage &message) {
    if (!message.line) return;
    const std::optional<OpenFile> tab = state.tabs().selectedFile();
    if (!tab || *message.line < 1) return;
    // A reference into the local copy held by tab, so tab has to stay alive until the offsets are
    // worked out.
    const QString &text = tab->text;
    qsizetype start = 0;
    for (int i = 1; i < *message.line; ++i) {
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), start);
        // The line lies beyond the text.
        if (feed < 0) return;
        start = feed + 1;
    }
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    // The last line has no feed after it, so it ends with the text.
    if (end < 0) end = text.size();
    if (TRVFindState *find = TRVFindState::of(state)) find->select(start, end - start);
}

QList<QWidget *> TRVValidationSheet::rows() const {
    QList<QWidget *> list;
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget *row = m_rows->itemAt(i)->widget()) list.append(row);
    return list;
}

// The count is refreshed during a run too but stays hidden, so it is up to date when the run ends
// and the label is shown again.
void TRVValidationSheet::updateHeader() {
    if (!m_state) return;
    const TRVValidationState &validation = m_state->validation();
    m_title->setText(validation.title());
    m_summary->setVisible(!validation.isRunning());
    m_summary->setText(issueSummary(validation.messages()));
}

// The order of the tests sets the priority. A running check wins over a failure message that is
// still set, and a failure wins over the list. With neither, the list page shows, even when it has
// no rows.
void TRVValidationSheet::updateBody() {
    if (!m_state) return;
    const TRVValidationState &validation = m_state->validation();
    if (validation.isRunning()) {
        m_body->setCurrentWidget(m_progressPage);
    } else if (validation.failureMessage()) {
        m_failureText->setText(*validation.failureMessage());
        m_body->setCurrentWidget(m_failurePage);
    } else {
        m_body->setCurrentWidget(m_listPage);
    }
}

void TRVValidationSheet::fillRows() {
    // Deleting a widget also takes its item out of the layout. rows() returns a separate list, so
    // the loop is not disturbed, and afterwards the trailing stretch is the single item left, at
    // index 0.
    for (QWidget *row : rows()) delete row;
    if (!m_state) return;
    int at = 0;
    for (const TRVValidationMessage &message : m_state->validation().messages()) {
        auto *row = new MessageRow(message, m_rows->parentWidget());
        // The message is captured by value, because the state's list may have been replaced by the
        // time of the click.
        connect(row, &QAbstractButton::clicked, this, [this, message] {
            if (m_state) revealLine(*m_state, message);
        });
        // Counting up from 0 keeps the order of the messages and leaves the stretch behind the
        // last row.
        m_rows->insertWidget(at++, row);
    }
}

TRVValidationSheetPresenter::TRVValidationSheetPresenter(AppState &state, QWidget *window)
    : QObject(window), m_state(&state), m_window(window) {
    connect(&state.validation(), &TRVValidationState::isPresentedChanged, this, &TRVValidationSheetPresenter::follow);
    // The flag may already be true before the presenter exists, and then no change signal would
    // come.
    follow();
}

// Can be called repeatedly: an open sheet is not opened twice, and one that is already hidden is
// not rejected again.
void TRVValidationSheetPresenter::follow() {
    if (!m_state) return;
    const bool presented = m_state->validation().isPresented();
    if (presented && !m_sheet) {
        m_sheet = new TRVValidationSheet(*m_state, m_window);
        m_sheet->setAttribute(Qt::WA_DeleteOnClose);
        // With delete on close, Qt destroys the dialog later, from the event loop. Clearing the
        // pointer at once lets a new sheet open before the old one is gone.
        connect(m_sheet, &QDialog::finished, this, [this] { m_sheet.clear(); });
        // open() returns at once instead of running its own event loop, so the result arrives
        // through finished.
        m_sheet->open();
    } else if (!presented && m_sheet && m_sheet->isVisible()) {
        // Closing from the state's side takes the same route as Esc, so the finished handlers run
        // here as well.
        m_sheet->reject();
    }
}
