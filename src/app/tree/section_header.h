#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;

// The title line of a sidebar section: a bold small upper-case title in
// faint ink, shortened in the middle and never wrapped, and an accessory
// widget at its right end.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SectionHeader(const QString &title, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    // The title as it fits the width now.
    QString shownTitle() const;
    // Puts a widget at the right end (the header takes it over).
    void addAccessory(QWidget *accessory);

    static QFont titleFont();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect titleRect() const;
    QString m_title;
    QHBoxLayout *m_layout = nullptr;
    QWidget *m_titleSpace = nullptr;
};
