/*
 * Defines the color accessors through one macro, each keeping its own function-local static built
 * from a 0xRRGGBB literal.
 */
#include "platform/file_tints.h"

// Shifts and masks split the literal into channels: 0xE04A26 gives red 0xE0 (224), green 0x4A (74)
// and blue 0x26 (38), with full opacity. The macro defines a static member, so a new tint also
// needs its declaration in the struct. The returned reference points at the static, so callers can
// hold it without copying.
#define TRV_FILE_TINT(name, hex)                                                                             \
    const QColor &TRVFileTints::name() {                                                                     \
        static const QColor value = QColor::fromRgb(int(((hex) >> 16) & 0xFF), int(((hex) >> 8) & 0xFF),     \
                                                    int((hex) & 0xFF));                                      \
        return value;                                                                                        \
    }

TRV_FILE_TINT(fileTintHTML, 0xE04A26)
TRV_FILE_TINT(fileTintCSS, 0x2E6FE0)
TRV_FILE_TINT(fileTintSass, 0xC4548A)
TRV_FILE_TINT(fileTintLess, 0x3E6DA8)
TRV_FILE_TINT(fileTintJavaScript, 0xD1A017)
TRV_FILE_TINT(fileTintTypeScript, 0x3178C6)
TRV_FILE_TINT(fileTintJSON, 0x54A048)
TRV_FILE_TINT(fileTintData, 0x7B68C4)
TRV_FILE_TINT(fileTintMarkdown, 0x5E6C7E)
TRV_FILE_TINT(fileTintPHP, 0x7A7EB8)
TRV_FILE_TINT(fileTintPython, 0x3D80B5)
TRV_FILE_TINT(fileTintSource, 0xE8622C)
TRV_FILE_TINT(fileTintComponent, 0x3EA37C)
TRV_FILE_TINT(fileTintShell, 0x5A9E44)
TRV_FILE_TINT(fileTintDatabase, 0x3E8E9E)
TRV_FILE_TINT(fileTintSVG, 0xDE8A17)
TRV_FILE_TINT(fileTintImage, 0x2E9E8F)
TRV_FILE_TINT(fileTintFont, 0xA65CC6)
TRV_FILE_TINT(fileTintArchive, 0xA8823E)
TRV_FILE_TINT(fileTintDocument, 0xC0473E)
TRV_FILE_TINT(fileTintMedia, 0xC0567E)
TRV_FILE_TINT(fileTintConfig, 0x8A8378)
TRV_FILE_TINT(fileTintText, 0x8C8880)
TRV_FILE_TINT(fileTintOther, 0x9A958D)
