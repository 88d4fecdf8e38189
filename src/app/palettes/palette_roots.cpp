/*
 * Maps palette names to factories and builds a palette's content from them, with a placeholder
 * wherever none is made. It also holds the body widget for content bound to the model, which swaps
 * that content for a message when the model is missing or destroyed.
 */
#include "app/palettes/palette_roots.h"

#include "state/app_state.h"

#include <QHash>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace {

// The table is made on first use, so registering doesn't depend on the order in which static
// objects are initialised.
QHash<QString, TRVPaletteRootFactory> &roots() {
    static QHash<QString, TRVPaletteRootFactory> table;
    return table;
}

// Small text in the secondary colour of the widget's palette.
void makeSecondary(QLabel *label) {
    QFont font = label->font();
    font.setPointSizeF(11);
    label->setFont(font);
    QPalette colours = label->palette();
    QColor secondary = colours.color(QPalette::WindowText);
    secondary.setAlphaF(0.55);
    colours.setColor(QPalette::WindowText, secondary);
    label->setPalette(colours);
}

} // namespace

// Registering a name again replaces its factory; windows already made keep their content.
void registerPaletteRoot(const QString &name, TRVPaletteRootFactory factory) { roots().insert(name, std::move(factory)); }

void unregisterPaletteRoot(const QString &name) { roots().remove(name); }

QWidget *makePalettePlaceholder(const QString &name) {
    auto *label = new QLabel(name);
    label->setObjectName(QStringLiteral("palettePlaceholder"));
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumSize(200, 140);
    makeSecondary(label);
    return label;
}

QWidget *makePaletteRoot(const QString &name, QPointer<AppState> state) {
    const auto found = roots().constFind(name);
    // An empty factory counts as unregistered, and one that returns null also ends at the
    // placeholder, so callers always get a widget.
    if (found == roots().cend() || !*found) return makePalettePlaceholder(name);
    if (QWidget *root = (*found)(state.data())) return root;
    return makePalettePlaceholder(name);
}

TRVStatefulPaletteBody::TRVStatefulPaletteBody(AppState *state, const Builder &build, QWidget *parent)
    : TRVStatefulPaletteBody(state, build, TRVPaletteBodySize{}, parent) {}

TRVStatefulPaletteBody::TRVStatefulPaletteBody(AppState *state, const Builder &build, TRVPaletteBodySize size,
                                               QWidget *parent)
    : QWidget(parent), m_size(size), m_state(state) {
    setObjectName(QStringLiteral("statefulPaletteBody"));
    setFixedWidth(m_size.width);
    setMinimumHeight(m_size.minimumHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Nothing is connected on these early returns, as the message then stays for good.
    if (!state || !build) {
        showUnavailable();
        return;
    }
    m_content = build(*state);
    if (!m_content) {
        showUnavailable();
        return;
    }
    layout->addWidget(m_content);
    // The content may refer to the model: it goes with it.
    connect(state, &QObject::destroyed, this, [this] { showUnavailable(); });
}

// Runs at most once, since the first label stays. Deleting the content also clears its guarded
// pointer, so content() turns null. When called through destroyed, the model's own members are
// already gone, so the content's destructors must not use it.
void TRVStatefulPaletteBody::showUnavailable() {
    if (m_unavailable) return;
    delete m_content.data();
    m_unavailable = new QLabel(QStringLiteral("App state unavailable"), this);
    m_unavailable->setObjectName(QStringLiteral("appStateUnavailable"));
    m_unavailable->setAlignment(Qt::AlignCenter);
    makeSecondary(m_unavailable);
    layout()->addWidget(m_unavailable);
}

QSize TRVStatefulPaletteBody::sizeHint() const { return QSize(m_size.width, m_size.idealHeight); }
