#include "app/palettes/palette_roots.h"

#include "app/palettes/css_designer_view.h"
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
    if (name == QLatin1String("CSS")) return makeCSSDesignerRoot(state);
    return makePalettePlaceholder(name);
}
