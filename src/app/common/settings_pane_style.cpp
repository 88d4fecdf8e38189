/*
 * Builds the shared widgets of settings panes and derives their fonts and colours from the widget
 * passed in.
 */
#include "app/common/settings_pane_style.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace TRVSettingsStyle {

QVBoxLayout *paneColumn(QWidget *pane) {
    // Given the pane as parent, the layout installs itself there, so the pane must not have a
    // layout yet.
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(24, 24, 24, 24);
    return column;
}

QFont captionFont(const QWidget *widget) {
    QFont font = widget->font();
    // A 10 point font gives a caption of 8.5 points.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QColor secondaryColor(const QWidget *widget) { return widget->palette().color(QPalette::PlaceholderText); }

void setTextColor(QWidget *widget, const QColor &color) {
    // Works on a copy, so the other palette roles keep their colours.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

QLabel *caption(const QString &text, QWidget *parent, bool secondary) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Markup in the text is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(captionFont(parent));
    if (secondary) setTextColor(label, secondaryColor(parent));
    return label;
}

QLabel *heading(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    QFont font = parent->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QWidget *divider(QWidget *parent) {
    // The holder exists to carry the margins around the line, and it owns both.
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 4, 0, 4);
    auto *line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    return holder;
}

} // namespace TRVSettingsStyle
