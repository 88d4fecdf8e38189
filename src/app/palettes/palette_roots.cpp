#include "app/palettes/palette_roots.h"

#include "app/palettes/snippets_panel_view.h"
#include "editor/theme.h"

#include <QLabel>
#include <QPalette>

QWidget *makePalettePlaceholder(const QString &name) {
    auto *label = new QLabel(name);
    label->setObjectName(QStringLiteral("palettePlaceholder"));
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumSize(200, 140);
    QFont font = label->font();
    font.setPointSizeF(11);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, TRVTheme::secondaryText());
    label->setPalette(colours);
    return label;
}

QWidget *makePaletteRoot(const QString &name, QPointer<AppState> state) {
    if (name == QLatin1String("Snippets")) return makeSnippetsRoot(std::move(state));
    return makePalettePlaceholder(name);
}
