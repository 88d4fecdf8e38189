#pragma once

#include "app/palettes/image_preview_card_view.h"
#include "palettes/image_preview_card.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

class QPropertyAnimation;
class QScreen;
class QWidget;
class TRVClock;

// The one floating image preview of the process: a borderless window beside
// the mouse that never takes the focus and lets clicks through, shows one
// card for one owner at a time, fades away 2 s after it appeared and vanishes
// on any right-click. Callers pass their own identifier, so they move or hide
// only a preview that is still theirs. Main thread only.
class ImagePreviewWindow : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds autoDismissDelay{2000};
    static constexpr std::chrono::milliseconds fadeDuration{250};
    // Between the pointer and the card's near edge.
    static constexpr int pointerGap = 16;

    static ImagePreviewWindow &shared();

    // The clock the wait before the fade and the fade itself run on; the
    // system clock unless a test puts in its own. Applies from the next show.
    void setClock(std::shared_ptr<TRVClock> clock);

    // Puts the card in the panel, makes the owner current, places the panel at
    // the mouse, and shows it on the next turn of the event loop unless another
    // show or a hide came first.
    void show(const ImagePreviewCard &card, const QUuid &owner);
    // Places the visible panel at the mouse again when the owner is current.
    void followMouse(const QUuid &owner);
    // Hides the preview: always without an owner, else only the owner's own.
    void hide(const std::optional<QUuid> &owner = std::nullopt);

    const std::optional<QUuid> &owner() const { return m_owner; }
    std::optional<ImagePreviewCard> card() const;
    bool isVisible() const;
    QWidget *panel() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ImagePreviewWindow();
    void fadeIn();
    void placeNearMouse();
    void presentIfCurrent(const QUuid &owner);
    void fadeOut(const QUuid &owner);
    void setRightClickMonitor(bool on);

    QPointer<ImagePreviewCardView> m_panel;
    std::optional<QUuid> m_owner;
    std::shared_ptr<TRVClock> m_clock;
    std::stop_source m_autoDismiss;
    std::stop_source m_fadeWait;
    qint64 m_fadeToken = 0;
    QPointer<QPropertyAnimation> m_fade;
    bool m_monitoring = false;
};
