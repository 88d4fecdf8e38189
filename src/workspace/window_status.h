#pragma once

#include "platform/observed_value.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstddef>

#include <memory>
#include <optional>

class OpenDocument;
struct TRVCopyControl;

// A recovery action offered for one error text.
enum class TRVErrorRecovery { chooseProjectFolder };
struct TRVErrorRecoveryPair {
    QString message;
    TRVErrorRecovery recovery;
};

// What a window tells its user in the status line: the status and the error
// text, whether a long operation is busy, the recovery offered for an error
// and the state of the online check. Main thread only. Every field announces
// a change only when the assigned value differs, except the recovery pair,
// which is announced on every assignment. A recovery is offered only while the
// error text is the one it was made for. A status made by an edit of a
// document (one undo step) is cleared when that step is undone, and the owner
// clears the status when the window's project changes: the line never reports
// what belongs to another project or to an undone edit.
class WindowStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> statusMessage READ statusMessage WRITE setStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isBusy READ isBusy WRITE setIsBusy NOTIFY isBusyChanged)
    Q_PROPERTY(std::optional<TRVErrorRecoveryPair> errorRecoveryPair READ errorRecoveryPair WRITE setErrorRecoveryPair NOTIFY errorRecoveryPairChanged)
    Q_PROPERTY(std::optional<QString> checkOnlineResult READ checkOnlineResult WRITE setCheckOnlineResult NOTIFY checkOnlineResultChanged)
    Q_PROPERTY(bool isCheckingOnline READ isCheckingOnline WRITE setIsCheckingOnline NOTIFY isCheckingOnlineChanged)
    Q_PROPERTY(std::optional<QString> checkOnlineMissingBaseURLSite READ checkOnlineMissingBaseURLSite WRITE setCheckOnlineMissingBaseURLSite NOTIFY checkOnlineMissingBaseURLSiteChanged)
public:
    explicit WindowStatus(QObject *parent = nullptr);

    const std::optional<QString> &statusMessage() const { return m_statusMessage.get(); }
    void setStatusMessage(std::optional<QString> value);
    // The status of an edit that was `document`'s newest undo step: it is
    // cleared when that step is undone, unless another status came first.
    // Without a document it is a plain status.
    void setStatusMessageOfStep(const QString &message, OpenDocument *document);
    const std::optional<QString> &errorMessage() const { return m_errorMessage.get(); }
    void setErrorMessage(std::optional<QString> value) { m_errorMessage.set(std::move(value)); }
    bool isBusy() const { return m_isBusy.get(); }
    void setIsBusy(bool value) { m_isBusy.set(value); }
    const std::optional<TRVErrorRecoveryPair> &errorRecoveryPair() const { return m_errorRecoveryPair.get(); }
    void setErrorRecoveryPair(std::optional<TRVErrorRecoveryPair> value) { m_errorRecoveryPair.set(std::move(value)); }
    const std::optional<QString> &checkOnlineResult() const { return m_checkOnlineResult.get(); }
    void setCheckOnlineResult(std::optional<QString> value) { m_checkOnlineResult.set(std::move(value)); }
    bool isCheckingOnline() const { return m_isCheckingOnline.get(); }
    void setIsCheckingOnline(bool value) { m_isCheckingOnline.set(value); }
    const std::optional<QString> &checkOnlineMissingBaseURLSite() const { return m_checkOnlineMissingBaseURLSite.get(); }
    void setCheckOnlineMissingBaseURLSite(std::optional<QString> value) {
        m_checkOnlineMissingBaseURLSite.set(std::move(value));
    }

    // File copies running on workers (duplicate, import): while any runs,
    // how far they got ("Copying… 12 files"), refreshed ten times a second;
    // none when none runs.
    const std::optional<QString> &copyProgress() const { return m_copyProgress.get(); }
    void beginCopy(std::shared_ptr<TRVCopyControl> control);
    void endCopy(const std::shared_ptr<TRVCopyControl> &control);
    // Asks every running copy to stop; each removes what it had half made.
    void stopCopies();

    // The recovery offered for the current error text, if any.
    std::optional<TRVErrorRecovery> errorRecovery() const;

    // While a caller that reports the error text itself runs (an automation
    // call answers with it), the window presents no alert for it.
    void beginReportingErrors() { ++m_errorReporters; }
    void endReportingErrors() { --m_errorReporters; }
    bool errorsReportedElsewhere() const { return m_errorReporters > 0; }

signals:
    void statusMessageChanged();
    void errorMessageChanged();
    void isBusyChanged();
    void errorRecoveryPairChanged();
    void checkOnlineResultChanged();
    void isCheckingOnlineChanged();
    void checkOnlineMissingBaseURLSiteChanged();
    void copyProgressChanged();

private:
    void showCopyProgress();

    void stopWatchingStep();
    void checkStep();

    int m_errorReporters = 0;
    // The document whose undo step made the status, and its undo depth then.
    QPointer<OpenDocument> m_stepDocument;
    std::size_t m_stepDepth = 0;
    QMetaObject::Connection m_stepWatch;
    ObservedValue<std::optional<QString>> m_statusMessage{std::nullopt, [this] { emit statusMessageChanged(); }};
    ObservedValue<std::optional<QString>> m_errorMessage{std::nullopt, [this] { emit errorMessageChanged(); }};
    ObservedValue<bool> m_isBusy{false, [this] { emit isBusyChanged(); }};
    ObservedValue<std::optional<TRVErrorRecoveryPair>, AlwaysChanged> m_errorRecoveryPair{
        std::nullopt, [this] { emit errorRecoveryPairChanged(); }};
    ObservedValue<std::optional<QString>> m_checkOnlineResult{std::nullopt, [this] { emit checkOnlineResultChanged(); }};
    ObservedValue<bool> m_isCheckingOnline{false, [this] { emit isCheckingOnlineChanged(); }};
    ObservedValue<std::optional<QString>> m_checkOnlineMissingBaseURLSite{
        std::nullopt, [this] { emit checkOnlineMissingBaseURLSiteChanged(); }};
    QList<std::shared_ptr<TRVCopyControl>> m_copies;
    QTimer m_copyTicker;
    ObservedValue<std::optional<QString>> m_copyProgress{std::nullopt, [this] { emit copyProgressChanged(); }};
};
