#pragma once

#include <QFont>
#include <QPointer>
#include <QStringView>
#include <QWidget>

#include <vector>

class CodeTextView;

// The line numbers at the left of the code editor: the 1-based number of every
// line whose first line fragment is visible, right-aligned 8 pixels from the
// ruler's right edge, on the editor's background. Lines are those of the exact
// text: a line feed, a carriage return, the pair CR LF, U+2028 or U+2029 ends
// one. The line starts come from the shown document, which keeps them current
// with every change, so drawing never scans the text.
class LineNumberRulerView : public QWidget {
    Q_OBJECT
public:
    // The narrowest the ruler gets; it widens to hold the number of the last line.
    static constexpr int ruleThickness = 38;

    explicit LineNumberRulerView(CodeTextView *client);

    CodeTextView *client() const;
    const QFont &numberFont() const { return m_numberFont; }

    // The width that holds the number of the shown document's last line,
    // right-aligned 8 pixels from the right edge, with room to its left.
    int thickness() const;
    // Takes that width when it changed (the view moves its text beside it).
    void refreshThickness();

    // The numbers drawn and the tops of their labels, in ruler coordinates (for tests).
    struct Label {
        int number = 0;
        qreal top = 0;
    };
    std::vector<Label> visibleLabels() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<CodeTextView> m_client;
    QFont m_numberFont;
};
