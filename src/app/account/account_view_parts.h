#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

class QLayout;

// What the account views share: a label that elides in
// the middle, link-style and accent-tinted buttons and the account fonts.
namespace TRVAccountViews {

// One line of text, cut in the middle with "…" when it does not fit.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget *parent);
    void setFullText(const QString &text);
    const QString &fullText() const { return m_full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();
    QString m_full;
};

// A flat button drawn as a link, in the palette's link colour.
QPushButton *linkButton(const QString &title, QWidget *parent);
// A prominent button filled with `accent`, white text.
QPushButton *prominentButton(const QString &title, const QColor &accent, QWidget *parent);
// A button of the small control size.
QPushButton *smallButton(const QString &title, QWidget *parent);
// The symbol as a fixed-size picture label, tinted.
QLabel *symbolLabel(const QString &symbol, const QColor &tint, int size, QWidget *parent);

// The widget's font at a pixel size and weight.
QFont sizedFont(const QWidget *widget, int pixels, QFont::Weight weight = QFont::Normal);
// The system red the account views draw problems in.
QColor red();
// The label colour and the secondary colour of the widget's palette.
QColor labelColor(const QWidget *widget);
QColor secondaryColor(const QWidget *widget);
void setTextColor(QWidget *widget, const QColor &color);
// Draws the label's text in the palette's secondary colour, following palette changes.
void makeSecondary(QWidget *label);

// Removes and deletes every item and widget of the layout.
void clearLayout(QLayout *layout);

} // namespace TRVAccountViews
