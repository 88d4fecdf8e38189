#include "app/palettes/image_preview_window.h"

#include "editor/theme.h"
#include "platform/detached_task.h"
#include "publishing/clock.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

namespace {

constexpr int kMargin = 14;   // transparent margin that holds the shadow
constexpr int kPadding = 10;  // inside the card
constexpr int kWell = 128;    // the image well
constexpr int kLabelWidth = 150;

// The card: image well on a checkerboard, the name and the detail line, on a
// rounded light card with a soft shadow, always in the light appearance.
class CardPanel : public QWidget {
public:
    CardPanel()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_titleFont = TRVTheme::smallFont();
        m_titleFont.setWeight(QFont::DemiBold);
        m_detailFont = TRVTheme::captionFont();
    }

    void setCard(ImagePreviewCard card) {
        m_card = std::move(card);
        resize(fittingSize());
        update();
    }
    const ImagePreviewCard &card() const { return m_card; }

    QSize fittingSize() const {
        const QFontMetrics title(m_titleFont);
        const QFontMetrics detail(m_detailFont);
        const QRect detailRect =
            detail.boundingRect(QRect(0, 0, kLabelWidth, 1000), Qt::TextWordWrap | Qt::AlignHCenter, m_card.detailText());
        const int width = std::max(kWell, std::min(kLabelWidth, title.horizontalAdvance(m_card.file.name)));
        const int height = kWell + 8 + title.height() + 2 + detailRect.height();
        return {width + 2 * (kPadding + kMargin), height + 2 * (kPadding + kMargin)};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
        // Shadow: black at 22 %, spread over about 9 pixels, 3 pixels down.
        for (int i = 9; i > 0; --i) {
            QColor shade(0, 0, 0, int(0.22 * 255 / 9.0 * (10 - i) / 5.0));
            p.setPen(Qt::NoPen);
            p.setBrush(shade);
            p.drawRoundedRect(card.adjusted(-i / 2.0, -i / 2.0 + 3, i / 2.0, i / 2.0 + 3), 10 + i / 2.0, 10 + i / 2.0);
        }
        p.setBrush(TRVTheme::paperBright());
        p.setPen(QPen(TRVTheme::previewEdge(), 1));
        p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

        const QRectF well(card.center().x() - kWell / 2.0, card.top() + kPadding, kWell, kWell);
        QPainterPath clip;
        clip.addRoundedRect(well, 6, 6);
        p.save();
        p.setClipPath(clip);
        p.fillRect(well, Qt::white);
        const QColor grey = QColor::fromRgbF(0.92f, 0.92f, 0.92f);
        for (int y = 0; y < kWell; y += 8)
            for (int x = 0; x < kWell; x += 8)
                if (((x / 8) + (y / 8)) % 2 == 0) p.fillRect(QRectF(well.left() + x, well.top() + y, 8, 8), grey);
        if (m_card.image && !m_card.image->isNull()) {
            QSizeF size = m_card.image->size();
            size.scale(kWell, kWell, Qt::KeepAspectRatio);
            const QRectF target(well.center().x() - size.width() / 2, well.center().y() - size.height() / 2,
                                size.width(), size.height());
            p.drawImage(target, *m_card.image);
        } else if (!m_card.isLoading) {
            const QIcon icon = QIcon::fromTheme(QStringLiteral("image-x-generic"));
            icon.paint(&p, QRect(int(well.center().x()) - 11, int(well.center().y()) - 11, 22, 22));
        }
        p.restore();
        p.setPen(QPen(TRVTheme::previewEdge(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(well.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

        const QFontMetrics title(m_titleFont);
        const QRectF titleRect(card.center().x() - kLabelWidth / 2.0, well.bottom() + 8, kLabelWidth, title.height());
        p.setFont(m_titleFont);
        p.setPen(TRVTheme::ink());
        p.drawText(titleRect, Qt::AlignHCenter | Qt::AlignTop,
                   title.elidedText(m_card.file.name, Qt::ElideMiddle, kLabelWidth));
        p.setFont(m_detailFont);
        p.setPen(TRVTheme::inkTertiary());
        p.drawText(QRectF(titleRect.left(), titleRect.bottom() + 2, kLabelWidth, 1000),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_card.detailText());
    }

private:
    ImagePreviewCard m_card;
    QFont m_titleFont;
    QFont m_detailFont;
};

} // namespace

ImagePreviewWindow &ImagePreviewWindow::shared() {
    static ImagePreviewWindow *instance = new ImagePreviewWindow; // lives as long as the process
    return *instance;
}

ImagePreviewWindow::ImagePreviewWindow() : m_clock(TRVClock::system()) {}

void ImagePreviewWindow::setClock(std::shared_ptr<TRVClock> clock) { m_clock = std::move(clock); }

std::optional<ImagePreviewCard> ImagePreviewWindow::card() const {
    if (!m_panel) return std::nullopt;
    return static_cast<CardPanel *>(m_panel.data())->card();
}

bool ImagePreviewWindow::isVisible() const { return m_panel && m_panel->isVisible(); }

QWidget *ImagePreviewWindow::panel() const { return m_panel; }

void ImagePreviewWindow::show(const ImagePreviewCard &card, const QUuid &owner) {
    if (!m_panel) m_panel = new CardPanel;
    static_cast<CardPanel *>(m_panel.data())->setCard(card);
    m_owner = owner;
    fadeIn();
    placeNearMouse();
    QMetaObject::invokeMethod(
        this, [this, owner] { presentIfCurrent(owner); }, Qt::QueuedConnection);
}

void ImagePreviewWindow::followMouse(const QUuid &owner) {
    if (m_owner != owner || !m_panel || !m_panel->isVisible()) return;
    placeNearMouse();
}

void ImagePreviewWindow::hide(const std::optional<QUuid> &owner) {
    if (owner && m_owner != owner) return;
    m_owner.reset();
    if (m_panel) {
        fadeIn();
        m_panel->hide();
    }
    setRightClickMonitor(false);
}

void ImagePreviewWindow::fadeIn() {
    m_autoDismiss.request_stop();
    ++m_fadeToken;
    if (m_fade) m_fade->stop();
    if (m_panel) m_panel->setWindowOpacity(1.0);
}

void ImagePreviewWindow::placeNearMouse() {
    if (!m_panel) return;
    const QSize size = static_cast<CardPanel *>(m_panel.data())->fittingSize();
    const QPoint mouse = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(mouse);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    // Screen coordinates grow downwards here.
    int x = mouse.x() + 2;
    if (visible.right() + 1 < mouse.x() + 2 + size.width()) x = mouse.x() - 2 - size.width();
    int y = mouse.y() - size.height() / 2;
    x = std::min(std::max(x, visible.left()), std::max(visible.left(), visible.right() + 1 - size.width()));
    y = std::min(std::max(y, visible.top()), std::max(visible.top(), visible.bottom() + 1 - size.height()));
    m_panel->setGeometry(QRect(QPoint(x, y), size));
}

void ImagePreviewWindow::presentIfCurrent(const QUuid &owner) {
    if (!m_owner || *m_owner != owner || !m_panel) return;
    m_panel->show();
    m_panel->raise();
    setRightClickMonitor(true);
    m_autoDismiss.request_stop();
    m_autoDismiss = std::stop_source();
    // The window lives as long as the process, so it outlives the wait.
    startDetached([this, clock = m_clock, stop = m_autoDismiss.get_token(), owner]() -> QCoro::Task<> {
        if (co_await clock->sleep(autoDismissDelay, stop)) fadeOut(owner);
    });
}

void ImagePreviewWindow::fadeOut(const QUuid &owner) {
    if (m_owner != owner || !m_panel || !m_panel->isVisible()) return;
    m_owner.reset();
    const qint64 token = ++m_fadeToken;
    auto *fade = new QPropertyAnimation(m_panel, "windowOpacity", this);
    fade->setDuration(250);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, [this, token] {
        if (token != m_fadeToken || !m_panel) return;
        m_panel->hide();
        m_panel->setWindowOpacity(1.0);
        setRightClickMonitor(false);
    });
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ImagePreviewWindow::setRightClickMonitor(bool on) {
    if (on == m_monitoring) return;
    m_monitoring = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool ImagePreviewWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::RightButton)
        hide(std::nullopt); // the click goes on to its target
    return QObject::eventFilter(watched, event);
}
