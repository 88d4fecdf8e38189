#include "app/tree/section_header.h"

#include "platform/theme.h"

#include <QHBoxLayout>
#include <QPainter>

SectionHeader::SectionHeader(const QString &title, QWidget *parent) : QWidget(parent), m_title(title) {
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(14, 0, 14, 6);
    m_layout->setSpacing(6);
    // The title is painted into this space, which takes what the accessories leave.
    m_titleSpace = new QWidget(this);
    m_titleSpace->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleSpace->setMinimumHeight(QFontMetrics(titleFont()).height());
    m_titleSpace->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_layout->addWidget(m_titleSpace, 1);
    setAccessibleName(title);
}

QFont SectionHeader::titleFont() {
    QFont font = TRVTheme::captionBoldFont();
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
