#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

class QPainter;

// A plain button that draws one of the small line symbols of the editor's bars
// ("chevron.down", "chevron.right", "chevron.up", "xmark") in a colour that
// dims when the button is disabled.
class TRVSymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    TRVSymbolButton(QString symbol, QSize frame, qreal stroke, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    void setColors(const QColor &enabled, const QColor &disabled);
    QColor currentColor() const { return isEnabled() ? m_enabled : m_disabled; }

    QSize sizeHint() const override { return m_frame; }

    // Draws a symbol centred in a rectangle.
    static void drawSymbol(QPainter &painter, const QString &symbol, const QRectF &rect, const QColor &color,
                           qreal stroke);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QSize m_frame;
    qreal m_stroke;
    QColor m_enabled;
    QColor m_disabled;
};
