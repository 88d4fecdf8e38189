#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// The welcome window: one for the application, made on first use.
class TRVWelcomeWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
public:
    static TRVWelcomeWindow &shared();

    // Builds the window on first use and shows it in front; with
    // `revealUpdates` it also asks for the updates to be revealed.
    void show(bool revealUpdates);
    // Takes the window off the screen; harmless when it is not shown.
    void dismiss();

    bool isPresented() const { return m_presented; }

signals:
    void isPresentedChanged();
    // "TRVWelcomeRevealUpdates"
    void revealUpdatesRequested();

private:
    explicit TRVWelcomeWindow(QObject *parent = nullptr);
    void setPresented(bool presented);

    QPointer<QWidget> m_panel;
    bool m_presented = false;
};
