/*
 * Supplies the small pieces the account widgets are put together from: a label that cuts long text
 * in the middle, makers for buttons and symbol pictures, and font, colour and layout helpers. The
 * makers return widgets owned by the parent passed in. linkButton, smallButton and symbolLabel
 * also read that parent's palette, font or pixel ratio, so they need one that is not null.
 */
#include "app/account/account_view_parts.h"

#include "app/common/settings_pane_style.h"
#include "app/common/icons.h"

#include <QLayout>
#include <QPainter>
#include <QResizeEvent>

namespace TRVAccountViews {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // The text's own width is kept out of the layout. Otherwise each cut made by elide() would
    // change the size hint and could set off another resize.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text) {
    m_full = text;
    setToolTip(QString());
    elide();
}

// Only the height comes from QLabel; the fixed 20 px keeps a long text from reporting a wide
// minimum.
QSize ElidedLabel::minimumSizeHint() const { return QSize(20, QLabel::minimumSizeHint().height()); }

void ElidedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // With no width yet, the full text's own width is the limit, so nothing is cut until a resize
    // brings a real one.
    const int room = width() > 0 ? width() : fontMetrics().horizontalAdvance(m_full);
    setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, room));
}

QPushButton *linkButton(const QString &title, QWidget *parent) {
    auto *button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QColor link = parent->palette().color(QPalette::Link);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; color: %1; text-align: left; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(link.name(), secondaryColor(parent).name()));
    return button;
}

QPushButton *prominentButton(const QString &title, const QColor &accent, QWidget *parent) {
    auto *button = new QPushButton(title, parent);
    button->setCursor(Qt::PointingHandCursor);
    // The faded accent is written as #AARRGGBB below, because the plain name() drops the alpha:
    // 0.4 turns #0a84ff into #660a84ff.
    QColor disabled = accent;
    disabled.setAlphaF(0.4);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                       " padding: 3px 10px; }"
                       "QPushButton:pressed { background: %2; }"
                       "QPushButton:disabled { background: %3; color: rgba(255, 255, 255, 160); }")
            .arg(accent.name(), accent.darker(120).name(), disabled.name(QColor::HexArgb)));
    return button;
}

QPushButton *smallButton(const QString &title, QWidget *parent) {
    auto *button = new QPushButton(title, parent);
    button->setFont(sizedFont(parent, 11));
    return button;
}

QLabel *symbolLabel(const QString &symbol, const QColor &tint, int size, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(TRVIcons::pixmap(symbol, tint, size, parent->devicePixelRatioF()));
    return label;
}

QFont sizedFont(const QWidget *widget, int pixels, QFont::Weight weight) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor red() { return TRVSettingsStyle::red; }

QColor labelColor(const QWidget *widget) { return widget->palette().color(QPalette::WindowText); }

QColor secondaryColor(const QWidget *widget) { return TRVSettingsStyle::secondaryColor(widget); }

void setTextColor(QWidget *widget, const QColor &color) { TRVSettingsStyle::setTextColor(widget, color); }

void makeSecondary(QWidget *label) { label->setForegroundRole(QPalette::PlaceholderText); }

// Widgets are hidden at once because deleteLater() leaves them alive until control returns to the
// event loop. Nested layouts are emptied first, then deleted as items; deleting a widget's item
// does not delete the widget.
void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

} // namespace TRVAccountViews
