#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPainter;

// Google's "G": four arcs of one circle and the bar, 12 × 12 px.
class TRVGoogleMark : public QWidget {
public:
    explicit TRVGoogleMark(QWidget *parent = nullptr);
    // The mark drawn in `box` (its centre and its 12 px scale).
    static void paint(QPainter &painter, const QRectF &box);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Microsoft's four squares, 1 px apart; sized by its holder.
class TRVMicrosoftMark : public QWidget {
public:
    explicit TRVMicrosoftMark(QWidget *parent = nullptr);
    static void paint(QPainter &painter, const QRectF &box);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A provider's sign-in button: its mark and title on a 24 px rounded field
// with a 1 px border, stretched to its column's width; the title is its tooltip.
class TRVProviderButton : public QAbstractButton {
    Q_OBJECT
public:
    using MarkFactory = std::function<QWidget *(QWidget *parent)>;
    TRVProviderButton(const QString &title, const MarkFactory &mark, std::function<void()> action,
                      QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QString m_fullTitle;
};

// "Sign in with Apple" on a 24 px rounded field: black with white text in the
// light appearance, white with black text in the dark one.
class TRVWebAppleButton : public QAbstractButton {
    Q_OBJECT
public:
    TRVWebAppleButton(bool dark, std::function<void()> action, QWidget *parent = nullptr);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QColor fillColor() const;
    QColor textColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_title = nullptr;
    bool m_dark = false;
};
