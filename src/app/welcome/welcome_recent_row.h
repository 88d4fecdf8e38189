#pragma once

#include "welcome/welcome_values.h"
#include "workspace/project_bookmark.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

class QToolButton;
class QGraphicsOpacityEffect;

// A label that elides its text to its width (in the middle or at the head).
class TRVWelcomeElidedLabel : public QLabel {
    Q_OBJECT
public:
    TRVWelcomeElidedLabel(Qt::TextElideMode mode, QWidget *parent = nullptr);
    void setFullText(const QString &text);
    const QString &fullText() const { return m_text; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateElided();
    Qt::TextElideMode m_mode;
    QString m_text;
};

// The row's main button: a soft highlight under the pointer, a stronger one
// while pressed.
class TRVWelcomeRowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TRVWelcomeRowButton(QWidget *parent = nullptr);
    // The highlight's opacity now: 0.12 pressed, 0.06 under the pointer, else 0.
    qreal highlight() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovering = false;
};

// One linked project in the welcome card's recent list: a click opens it,
// the button that shows under the pointer removes it from the list.
class TRVWelcomeRecentRow : public QWidget {
    Q_OBJECT
public:
    TRVWelcomeRecentRow(const ProjectBookmark &project, const TRVWelcomeRowText &text, bool reachable,
                        const QColor &accent, QWidget *parent = nullptr);

    const ProjectBookmark &project() const { return m_project; }
    TRVWelcomeRowButton *mainButton() const { return m_main; }
    QToolButton *removeButton() const { return m_remove; }
    TRVWelcomeElidedLabel *nameLabel() const { return m_name; }
    TRVWelcomeElidedLabel *detailLabel() const { return m_detail; }
    // The remove button's opacity: 1 while the pointer is over the row.
    qreal removeOpacity() const;

signals:
    void openRequested(const ProjectBookmark &project);
    void removeRequested(const ProjectBookmark &project);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    ProjectBookmark m_project;
    TRVWelcomeRowButton *m_main = nullptr;
    QToolButton *m_remove = nullptr;
    QGraphicsOpacityEffect *m_removeOpacity = nullptr;
    TRVWelcomeElidedLabel *m_name = nullptr;
    TRVWelcomeElidedLabel *m_detail = nullptr;
    TRVWelcomeElidedLabel *m_connection = nullptr;
};
