#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <functional>

// The small bordered toolbar button of the main window and the preview pane:
// an icon and a title in a white box with rounded corners and a thin warm-grey
// border. Callers add their own tooltip and enabled state; a disabled button
// does not run its action.
class TRVChromeButton : public QAbstractButton {
    Q_OBJECT
public:
    // `systemImage` names the icon shown before the title; `tint` colours the
    // icon and the title; `action` runs when the button is pressed.
    TRVChromeButton(QString title, QString systemImage, QColor tint, std::function<void()> action,
                    QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString systemImage() const { return m_systemImage; }
    QColor tint() const { return m_tint; }
    void setTint(const QColor &tint) {
        if (m_tint == tint) return;
        m_tint = tint;
        update();
    }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Layout of the label, in pixels.
    static constexpr int horizontalPadding = 12;
    static constexpr int verticalPadding = 5;
    static constexpr int spacing = 4;
    static constexpr int cornerRadius = 6;
    static constexpr int iconExtent = 14;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap tintedIcon(qreal devicePixelRatio) const;

    QString m_title;
    QString m_systemImage;
    QColor m_tint;
    std::function<void()> m_action;
};
