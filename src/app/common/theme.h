#pragma once

#include "platform/file_tints.h"

#include <QColor>
#include <QFont>

class QPalette;

// The application's shared colours and fonts. Each constant is made once, on
// its first read (thread-safe), and then shared by every window; read fonts and
// the colours derived from the system palette only once the application object
// exists. The chrome surfaces' colours follow the application palette at each
// read. Sizes are in pixels. The file-icon tints come from TRVFileTints.
class TRVTheme : public TRVFileTints {
public:
    TRVTheme() = delete;

    // Whether the palette is a dark one: its window colour's lightness is
    // below 128.
    static bool isDark(const QPalette &palette);

    // Editor and dark panels
    static const QColor &editorBackground();
    static const QColor &editorText();
    static const QColor &editorDivider();
    static const QColor &editorMuted();
    static const QColor &secondaryText();
    static const QColor &panelDeep();
    static const QColor &panelText();
    static const QColor &panelSurface();
    static const QColor &panelEdge();

    // Chrome surfaces (the bars, the sidebar, the palettes' lists): light
    // colours under a light application palette; under a dark one, colours
    // made from that palette, so the chrome follows a dark desktop theme.
    static const QColor &paper();
    static const QColor &paperShade();
    static const QColor &paperEdge();
    static const QColor &paperBright();
    static const QColor &chromeBorder();
    static const QColor &ink();
    static const QColor &inkSecondary();
    static const QColor &inkTertiary();
    static const QColor &sidebarPaper();
    static const QColor &sidebarRowFill();
    static const QColor &sidebarInkFaint();
    static const QColor &sidebarEdge();
    // Text fields and buttons on a chrome surface.
    static const QColor &fieldBackground();
    static const QColor &previewWhite();
    static const QColor &previewPaper();
    static const QColor &previewEdge();

    // Coloured accents
    static const QColor &red();
    static const QColor &panelRed();
    static const QColor &amber();
    static const QColor &brightGreen();
    static const QColor &panelBrightGreen();
    static const QColor &green();
    static const QColor &grassGreen();
    static const QColor &deepGreen();
    static const QColor &panelGreen();
    static const QColor &mint();
    static const QColor &welcomeCream();
    static const QColor &welcomeGold();
    static const QColor &welcomeBrown();
    static const QColor &badgeOrange();
    static const QColor &badgeBlue();
    static const QColor &badgePurple();
    static const QColor &badgeGrey();
    static const QColor &rowBlue();
    static const QColor &skyBlue();

    // Derived from the system palette
    static const QColor &accent();
    static const QColor &snippetAccent();
    static const QColor &primary();
    static const QColor &secondary();
    static const QColor &clear();
    static const QColor &clearAlt();
    static const QColor &primary4();
    static const QColor &primary6();
    static const QColor &primary6Alt();
    static const QColor &primary8();
    static const QColor &primary12();
    static const QColor &primary12Alt();
    static const QColor &accent25();


    // Fonts
    static const QFont &editorFont();
    static const QFont &chromeButtonFont();
    static const QFont &bodyFont();
    static const QFont &headingFont();
    static const QFont &smallFont();
    static const QFont &captionFont();
    static const QFont &captionBoldFont();
    static const QFont &monoFont();
    static const QFont &monoCaptionFont();
};
