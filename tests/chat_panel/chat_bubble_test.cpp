// A reply's bubble taking a long paragraph as it grows: held in blocks cut
// where its lines wrap, so each growth lays out only its end, shown a frame's
// share at a time, and copied as it was received.

#include "app/ai/chat_tab_view.h"
#include "support/async_helpers.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class ChatBubbleTest : public ::testing::Test {
protected:
    void SetUp() override {
        list.setObjectName(QStringLiteral("ChatList"));
        list.setWidgetResizable(true);
        list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto *items = new QWidget;
        auto *layout = new QVBoxLayout(items);
        bubble = new ChatBubble(QStringLiteral("white"), QColor(40, 40, 40), items);
        layout->addWidget(bubble, 0, Qt::AlignLeft);
        layout->addStretch(1);
        list.setWidget(items);
        list.resize(500, 400);
        list.show();
        QCoreApplication::processEvents();
    }
    // A paragraph of `length` characters or a little more, without a break.
    static QString paragraph(qsizetype length) {
        QString text;
        for (int word = 0; text.size() < length; ++word) text += QStringLiteral("word%1 ").arg(word);
        return text;
    }

    QScrollArea list;
    ChatBubble *bubble = nullptr;
};

} // namespace

TEST_F(ChatBubbleTest, aGrowingParagraphIsHeldInBlocksCutWhereItsLinesWrap_andCopiesAsReceived) {
    const QString text = paragraph(60'000) + QStringLiteral("\nA second paragraph.\r\nAnd a third, after CR LF: ☕ 𝄞.");
    for (qsizetype length = 500; length < text.size(); length += 700) {
        bubble->setText(text.left(length));
        QCoreApplication::processEvents();
    }
    bubble->setText(text);
    QCoreApplication::processEvents();
    EXPECT_EQ(bubble->text(), text);

    // The first paragraph is cut into blocks of whole lines, none of them long.
    QTextDocument *document = bubble->document();
    ASSERT_GT(document->blockCount(), 10);
    int cutsAtWraps = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        EXPECT_LE(block.length() - 1, 4096 + 700);
        document->documentLayout()->blockBoundingRect(block);
        if (block.next().isValid() && block.layout()->lineCount() > 1) ++cutsAtWraps;
    }
    EXPECT_GT(cutsAtWraps, 5) << "blocks are cut where a line ends";

    // Copied whole, or across a cut, it is the text as received.
    bubble->selectAll();
    bubble->copy();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, text);
    // 20 characters before the first cut and 20 after it.
    const int cut = document->begin().next().position() - 1;
    QTextCursor across(document);
    across.setPosition(cut - 20);
    across.setPosition(cut + 1 + 20, QTextCursor::KeepAnchor);
    bubble->setTextCursor(across);
    bubble->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text.mid(cut - 20, 40)) << "no line break where the block was cut";

    // A shorter text replaces the end, the cuts after it go too.
    bubble->setText(text.left(9000));
    EXPECT_EQ(bubble->text(), text.left(9000));
    bubble->selectAll();
    bubble->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text.left(9000));
}

TEST_F(ChatBubbleTest, aTextThatArrivesFasterThanItIsLaidOutIsShownAShareAtATime) {
    const QString text = paragraph(50'000);
    int frames = 0;
    while (!bubble->showText(text, 16 * 1024)) {
        ++frames;
        EXPECT_EQ(bubble->text(), text.left(bubble->text().size()));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(bubble->text(), text);
    EXPECT_TRUE(bubble->showText(text, 16 * 1024)) << "nothing more to show";
}
