#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

// What the settings panes share: the padded column they are laid out in,
// captions, headings and dividers.
namespace TRVSettingsStyle {

// The pane's column: 24 px on every side; the pane ends it with a stretch.
QVBoxLayout *paneColumn(QWidget *pane);
// Wrapping text in the caption font, in the secondary colour unless told.
QLabel *caption(const QString &text, QWidget *parent, bool secondary = true);
// 12 px semibold.
QLabel *heading(const QString &text, QWidget *parent);
// A horizontal divider with 4 px above and below.
QWidget *divider(QWidget *parent);
QColor secondaryColor(const QWidget *widget);
void setTextColor(QWidget *widget, const QColor &color);
// The caption font of the widget's font.
QFont captionFont(const QWidget *widget);

inline const QColor green{0x28, 0xa7, 0x45};
inline const QColor red{0xd7, 0x3a, 0x49};
inline const QColor orange{0xe0, 0x7b, 0x00};

} // namespace TRVSettingsStyle
