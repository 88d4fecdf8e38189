#pragma once

#include <QColor>

// The tints of the file icons (tree/file_icon.h), one per kind of file. Each
// is made once, on its first read (thread-safe); any thread. The views read
// them through TRVTheme, which carries them too.
struct TRVFileTints {
    TRVFileTints() = delete;

    static const QColor &fileTintHTML();
    static const QColor &fileTintCSS();
    static const QColor &fileTintSass();
    static const QColor &fileTintLess();
    static const QColor &fileTintJavaScript();
    static const QColor &fileTintTypeScript();
    static const QColor &fileTintJSON();
    static const QColor &fileTintData();
    static const QColor &fileTintMarkdown();
    static const QColor &fileTintPHP();
    static const QColor &fileTintPython();
    static const QColor &fileTintSource();
    static const QColor &fileTintComponent();
    static const QColor &fileTintShell();
    static const QColor &fileTintDatabase();
    static const QColor &fileTintSVG();
    static const QColor &fileTintImage();
    static const QColor &fileTintFont();
    static const QColor &fileTintArchive();
    static const QColor &fileTintDocument();
    static const QColor &fileTintMedia();
    static const QColor &fileTintConfig();
    static const QColor &fileTintText();
    static const QColor &fileTintOther();
};
