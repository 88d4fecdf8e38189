#include "ai/ai_service.h"
#include "ai/grapheme_tally.h"
#include "platform/graphemes.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

const QString kNoProject =
    QStringLiteral("No project folder is open, so you can only update the file currently open in the editor.\n\n");

ProjectContext twoFileProject(qint64 omitted) {
    ProjectContext project;
    project.name = QStringLiteral("site");
    project.files = {QStringLiteral("css/site.css"), QStringLiteral("index.html")};
    project.contents = {{QStringLiteral("css/site.css"), QStringLiteral("body { color: red; }")}};
    project.omittedForBudget = omitted;
    return project;
}

} // namespace

TEST(AITurnText, layoutsOfTheTurn) {
    struct Case {
        const char *name;
        QString fileText;
        QString fileName;
        std::optional<ProjectContext> project;
        QString expected;
    };
    const QString fileBlock = QStringLiteral("Currently open file: index.html\n\nIts current content:\n```\n");
    const QString projectHead =
        QStringLiteral("Project folder: site\nYou can create and update files anywhere inside this folder. Every "
                       "\"path\" you return is relative to this folder's root.\n\nExisting project files:\n"
                       "- css/site.css\n- index.html\n\n--- css/site.css ---\n```\nbody { color: red; }\n```\n\n");
    const QList<Case> cases{
        {"nothing open", {}, {}, std::nullopt,
         kNoProject + "No file is currently open in the editor.\n\nUser request:\nMake it blue"},
        {"an empty file", {}, "index.html", std::nullopt,
         kNoProject + fileBlock + "(the file is empty)\n```\n\nUser request:\nMake it blue"},
        {"a file, whole", "<p>x</p>", "index.html", std::nullopt,
         kNoProject + fileBlock + "<p>x</p>\n```\n\nUser request:\nMake it blue"},
        {"a project, nothing omitted", {}, {}, twoFileProject(0),
         projectHead + "No file is currently open in the editor.\n\nUser request:\nMake it blue"},
        {"a project with omitted files", {}, {}, twoFileProject(3),
         projectHead +
             "(3 files not attached because of context limits: ask for their contents if you need them.)\n\n"
             "No file is currently open in the editor.\n\nUser request:\nMake it blue"},
        {"one omitted file", {}, {}, twoFileProject(1),
         projectHead +
             "(1 files not attached because of context limits: ask for their contents if you need them.)\n\n"
             "No file is currently open in the editor.\n\nUser request:\nMake it blue"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AIService::buildTurnText(QStringLiteral("Make it blue"), c.fileText, c.fileName, c.project),
                  c.expected);
    }
}

TEST(AITurnText, theSystemPromptIsTheFixedText) {
    const QString &prompt = AIService::systemPrompt();
    EXPECT_EQ(prompt.split(QLatin1Char('\n')).size(), 26);
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("You are an expert web developer working inside Corvallo Pro.")));
    EXPECT_FALSE(prompt.endsWith(QLatin1Char('\n')));
    EXPECT_EQ(QCryptographicHash::hash(prompt.toUtf8(), QCryptographicHash::Sha256).toHex(),
              "91408778a2b7068e06edf7428e1195d402175b13b551129f27b58540a2841964");
}

TEST(AIReplyFormat, theFirstBalancedObjectIsExtracted) {
    struct Case {
        const char *name;
        QString answer;
        std::optional<QString> expected;
    };
    const QString withBraces = QStringLiteral(R"({"message":"a } and \" quote {","files":[]})");
    const QList<Case> cases{
        {"no brace", "Just words.", std::nullopt},
        {"braces and an escaped quote in a string", withBraces, withBraces},
        {"prose before and after", "Sure thing. " + withBraces + " Done.", withBraces},
        {"a fence", "```json\n{\"message\":\"hi\"}\n```", QStringLiteral("{\"message\":\"hi\"}")},
        {"cut off", "{\"message\":\"hi", std::nullopt},
        {"an aside first", "{aside} {\"message\":\"hi\"}", QStringLiteral("{aside}")},
        {"nested", "x {\"a\":{\"b\":{}}} y", QStringLiteral("{\"a\":{\"b\":{}}}")},
        {"a brace joined by a combining mark is no brace", QStringLiteral("{\u0301 {\"m\":1}"), QStringLiteral("{\"m\":1}")},
        {"an escaped backslash ends before the quote", QStringLiteral(R"({"a":"x\\"} tail)"), QStringLiteral(R"({"a":"x\\"})")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AIService::extractReplyObject(c.answer), c.expected);
    }
}

TEST(AIReplyFormat, decodingTakesFallbacksForFilesButRefusesWrongTypes) {
    const auto decode = [](const char *text) { return AIService::decodeReply(QString::fromUtf8(text)); };

    auto reply = decode(R"(Here you go: {"message":"Done","files":[{"path":"a.html"},)"
                        R"({"path":"b.png","action":"create","imageSVG":"<svg/>","width":12.0,"height":"630"}]})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message, "Done");
    ASSERT_TRUE(reply->files);
    ASSERT_EQ(reply->files->size(), 2);
    EXPECT_EQ(reply->files->at(0), (AIFileEdit{"a.html", "update", "", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(reply->files->at(1), (AIFileEdit{"b.png", "create", "", QStringLiteral("<svg/>"), 12, std::nullopt}));
    EXPECT_EQ(reply->question, std::nullopt);

    struct WidthCase {
        const char *json;
        std::optional<qint64> width;
    };
    for (const WidthCase &c : {WidthCase{"12", 12}, WidthCase{"12.0", 12}, WidthCase{"12.5", std::nullopt},
                               WidthCase{"\"12\"", std::nullopt}, WidthCase{"1e30", std::nullopt},
                               WidthCase{"9223372036854775808", std::nullopt}, WidthCase{"-3", -3}}) {
        SCOPED_TRACE(c.json);
        const auto r = decode(QByteArray("{\"files\":[{\"path\":\"p.png\",\"width\":") + c.json + "}]}");
        ASSERT_TRUE(r && r->files && r->files->size() == 1);
        EXPECT_EQ(r->files->at(0).width, c.width);
    }

    // Null counts as absent.
    reply = decode(R"({"message":null,"files":null,"question":"Which page?"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message, std::nullopt);
    EXPECT_EQ(reply->files, std::nullopt);
    EXPECT_EQ(reply->question, "Which page?");
    reply = decode(R"({"files":[]})");
    ASSERT_TRUE(reply && reply->files);
    EXPECT_TRUE(reply->files->isEmpty());

    for (const char *unreadable : {R"({"files":"index.html"})", R"({"message":3})", R"({"question":["a"]})",
                                   R"({"files":[{"content":"x"}]})", R"({"files":[{"path":null}]})",
                                   R"({"files":[7]})", R"({"message": "a",})", "no object", R"({"a":1 )"}) {
        SCOPED_TRACE(unreadable);
        EXPECT_EQ(decode(unreadable), std::nullopt);
    }
}

TEST(AIReplyFormat, theRunningCountEqualsAFullCountWhereverPiecesSplitACharacter) {
    const QString text = QStringLiteral("e\u0301 👍🏽 🇫🇷🇩🇪 👩‍👩‍👧 a\u0308\u0323 x\r\ny 😀");
    // Every split of the text into two and into single code units.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        QString received;
        GraphemeTally tally;
        tally.append(received, text.left(cut));
        tally.append(received, text.mid(cut));
        ASSERT_EQ(tally.count(), Graphemes::count(text)) << cut;
    }
    QString received;
    GraphemeTally tally;
    for (QChar unit : text) {
        tally.append(received, QString(unit));
        ASSERT_EQ(tally.count(), Graphemes::count(received)) << received.size();
    }
}
