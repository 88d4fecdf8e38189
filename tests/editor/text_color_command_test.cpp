/*
 * Drives the colour command through the shared colour panel and checks the HTML left in an
 * editor's text. A test selects text, calls start and then sets panel colours: the first wraps the
 * selection in a span, and later ones rewrite the hex digits while that span is still current. The
 * command and the panel are shared between tests, so a run has to end with the panel hidden.
 */
#include "app/editor/text_color_command.h"
#include "find_test_support.h"

#include <QColorDialog>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The command is process-wide: every test starts it afresh and closes the panel.
class TextColorCommandTest : public ::testing::Test {
protected:
    // Hiding the panel makes the command drop its active state and its remembered range, so
    // neither leaks into the next test.
    void TearDown() override { TRVTextColorCommand::panel()->hide(); }

    static void pick(const QColor &color) { TRVTextColorCommand::panel()->setCurrentColor(color); }
    static TRVTextColorCommand &command() { return TRVTextColorCommand::shared(); }
};

} // namespace

// Components are clamped and rounded to 8 bits, and alpha is dropped: 0.5 * 255 = 127.5 becomes
// 80, 1.5 becomes ff and -0.2 becomes 00. An invalid colour gives black.
TEST_F(TextColorCommandTest, hexFormsOfColours) {
    struct Case {
        QColor color;
        QString hex;
    };
    for (const Case &c : {Case{QColor::fromRgbF(0.5f, 0.25f, 1.0f), "#8040ff"}, Case{QColor(Qt::red), "#ff0000"},
                          Case{QColor(0x12, 0xAB, 0xEF), "#12abef"}, Case{QColor::fromHsvF(0, 0, 1), "#ffffff"},
                          Case{QColor::fromRgbF(1.5f, -0.2f, 0.5f, 0.1f), "#ff0080"}, Case{QColor(), "#000000"}})
        EXPECT_EQ(TRVTextColorCommand::hexString(c.color), c.hex);
}

TEST_F(TextColorCommandTest, dragThroughColoursEditsOneSpan) {
    FindEditor f("0123456789hello world");
    f.select(10, 5);
    command().start(&f.find);
    EXPECT_TRUE(TRVTextColorCommand::panel()->isVisible());
    EXPECT_EQ(f.text, "0123456789hello world");
    pick(Qt::red);
    EXPECT_EQ(f.text, "0123456789<span style=\"color: #ff0000\">hello</span> world");
    // Ten digits plus the 20 characters of the tag before the colour put the # at 30; with six hex
    // digits the length is 7.
    EXPECT_EQ(command().hexRange(), (TRVTextRange{30, 7}));
    for (const QColor &color : {QColor(255, 128, 0), QColor(255, 255, 0), QColor::fromRgbF(0.5f, 0.25f, 1.0f)})
        pick(color);
    EXPECT_EQ(f.text, "0123456789<span style=\"color: #8040ff\">hello</span> world");
    EXPECT_EQ(f.text.count("<span"), 1);
    // Every colour is one undo step of the document.
    EXPECT_TRUE(f.find.undo());
    EXPECT_EQ(f.text, "0123456789<span style=\"color: #ffff00\">hello</span> world");
}

// An empty selection leaves the text alone but keeps the command active, so a selection made later
// is wrapped by the next colour.
TEST_F(TextColorCommandTest, withoutASelectionTheCommandOnlyWaits) {
    FindEditor f("plain");
    f.select(2, 0);
    command().start(&f.find);
    pick(QColor(1, 2, 3));
    EXPECT_EQ(f.text, "plain");
    EXPECT_TRUE(command().isWellActive());
    EXPECT_FALSE(command().hexRange().has_value());
    f.select(0, 5);
    pick(QColor(4, 5, 6));
    EXPECT_EQ(f.text, "<span style=\"color: #040506\">plain</span>");
}

TEST_F(TextColorCommandTest, aNewSelectionOrAnEditedColourStartsANewSpan) {
    FindEditor f("one two");
    f.select(0, 3);
    command().start(&f.find);
    pick(Qt::red);
    // The user selects another word.
    const qsizetype two = f.text.indexOf("two");
    f.select(two, 3);
    pick(Qt::blue);
    EXPECT_EQ(f.text, "<span style=\"color: #ff0000\">one</span> <span style=\"color: #0000ff\">two</span>");
    // The user types over the digits of the last span's colour, then selects the span.
    const TRVTextRange hex = *command().hexRange();
    EXPECT_TRUE(f.find.replaceText(hex, "#123456"));
    f.select(0, f.text.size());
    pick(Qt::green);
    EXPECT_TRUE(f.text.startsWith("<span style=\"color: #00ff00\"><span style=\"color: #ff0000\">one"));
    EXPECT_TRUE(f.text.contains("#123456"));
}

TEST_F(TextColorCommandTest, closingThePanelForgetsTheSpan) {
    FindEditor f("word");
    f.select(0, 4);
    command().start(&f.find);
    pick(Qt::red);
    TRVTextColorCommand::panel()->hide();
    EXPECT_FALSE(command().isWellActive());
    EXPECT_FALSE(command().hexRange().has_value());
    // With the panel closed, a colour set on it must not reach the text.
    pick(Qt::blue);
    EXPECT_EQ(f.text, "<span style=\"color: #ff0000\">word</span>");
    f.select(0, f.text.size());
    command().start(&f.find);
    pick(Qt::green);
    EXPECT_EQ(f.text.count("<span"), 2);
}

TEST_F(TextColorCommandTest, aReadOnlyViewNeverGetsASpan) {
    FindEditor f("word", false);
    f.select(0, 4);
    command().start(&f.find);
    pick(Qt::red);
    pick(Qt::blue);
    EXPECT_EQ(f.text, "word");
    EXPECT_FALSE(command().hexRange().has_value());
}
