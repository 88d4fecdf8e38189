/*
 * Shows a file as a centred icon, name and description on a dark background. setFile() fills the
 * three labels and keeps the full name, from which each resize works out the shortened text again,
 * so a widened panel gets its hidden letters back.
 */
#include "app/workspace/asset_placeholder.h"

#include "app/common/icons.h"
#include "tree/file_icon.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

AssetPlaceholder::AssetPlaceholder(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AssetPlaceholder"));
    // Without this a child widget does not paint its palette's window colour, and the dark
    // background would not appear.
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x20));
    setPalette(dark);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addStretch(1);
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    m_name = new QLabel(this);
    // A file name containing tags is shown literally instead of being rendered as rich text.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAlignment(Qt::AlignCenter);
    QFont nameFont = m_name->font();
    nameFont.setPixelSize(13);
    nameFont.setWeight(QFont::Medium);
    m_name->setFont(nameFont);
    m_name->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    m_description = new QLabel(this);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    QFont descriptionFont = m_description->font();
    descriptionFont.setPixelSize(11);
    m_description->setFont(descriptionFont);
    m_description->setStyleSheet(QStringLiteral("color: #5A5A5F;"));
    layout->addWidget(m_icon);
    layout->addWidget(m_name);
    layout->addWidget(m_description);
    layout->addStretch(1);
}

void AssetPlaceholder::setFile(const OpenFile &file) {
    const qsizetype dot = file.name.lastIndexOf(QLatin1Char('.'));
    // "Photo.JPG" gives "jpg" and "a.tar.gz" gives "gz"; a name without a dot gives an empty
    // extension.
    const QString extension = dot < 0 ? QString() : file.name.mid(dot + 1).toLower();
    const TRVFileIcon icon = fileIcon(extension);
    m_icon->setPixmap(TRVIcons::pixmap(icon.symbol, icon.tint, 42, devicePixelRatioF()));
    m_fullName = file.name;
    m_description->setText(file.placeholderText());
    // A new name does not change the widget's size, so Qt sends no resize event. The handler
    // ignores its argument, which makes null acceptable.
    resizeEvent(nullptr);
}

void AssetPlaceholder::resizeEvent(QResizeEvent *) {
    // One line, shortened in the middle when it does not fit.
    const int width = std::max(0, this->width() - 48);
    // The 48 taken off is the layout's left and right margin of 24 each: a panel 300 wide leaves
    // 252 for the name. The floor of 0 covers panels narrower than the margins.
    m_name->setText(QFontMetrics(m_name->font()).elidedText(m_fullName, Qt::ElideMiddle, width));
}

// Returns the text as displayed, which may be shortened, not the full file name.
QString AssetPlaceholder::nameText() const { return m_name->text(); }

QString AssetPlaceholder::descriptionText() const { return m_description->text(); }
