#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <optional>

// A small busy indicator: a turning arc of the given size, drawn in the fixed
// colour or else the palette's secondary text colour, animated while shown.
class TRVSpinner : public QWidget {
public:
    TRVSpinner(int size, QWidget *parent, std::optional<QColor> colour = std::nullopt);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_timer;
    int m_step = 0;
    std::optional<QColor> m_colour;
};
