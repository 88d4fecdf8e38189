/*
 * Lays out a section's title line and paints the title itself, so that it can be elided to
 * whatever width the accessories leave. An empty spacer widget reserves that width in the layout.
 * Painting, eliding and the tooltip area read the spacer's geometry, so they agree on where the
 * title lies.
 */
#include "app/tree/section_header.h"

#include "platform/plain_text.h"
#include "app/common/theme.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

SectionHeader::SectionHeader(const QString &title, QWidget *parent) : QWidget(parent), m_title(title) {
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(14, 0, 14, 6);
    m_layout->setSpacing(6);
    // The title is painted into this space, which takes what the accessories leave.
    m_titleSpace = new QWidget(this);
    m_titleSpace->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleSpace->setMinimumHeight(QFontMetrics(titleFont()).height());
    // An ignored width hint lets the spacer shrink as far as needed, so a long title does not
    // widen the sidebar.
    m_titleSpace->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_layout->addWidget(m_titleSpace, 1);
    setAccessibleName(title);
}

QFont SectionHeader::titleFont() {
    QFont font = TRVTheme::captionBoldFont();
    // The spacing widens the text, so measuring and painting must share this font; otherwise a
    // title could be cut off without its ellipsis.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return font;
}

void SectionHeader::setTitle(const QString &title) {
    if (title == m_title) return;
    m_title = title;
    setAccessibleName(title);
    update();
}

void SectionHeader::addAccessory(QWidget *accessory) { m_layout->addWidget(accessory, 0, Qt::AlignVCenter); }

QRect SectionHeader::titleRect() const { return m_titleSpace->geometry(); }

QString SectionHeader::shownTitle() const {
    return QFontMetrics(titleFont()).elidedText(m_title, Qt::ElideMiddle, titleRect().width());
}

void SectionHeader::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setFont(titleFont());
    painter.setPen(TRVTheme::inkTertiary());
    painter.drawText(titleRect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownTitle());
}

bool SectionHeader::event(QEvent *event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    // A title shortened to fit shows whole in its tooltip.
    const auto *help = static_cast<QHelpEvent *>(event);
    if (shownTitle() != m_title && titleRect().contains(help->pos())) {
        QToolTip::showText(help->globalPos(), plainToolTip(m_title), this, titleRect());
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}
