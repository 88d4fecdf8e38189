/*
 * Checks the JSON report built from a message and its attachments, the small functions that supply
 * some of its values, and the choice of endpoint. The attachment and report tests build a report
 * with feedbackPayload and read it back member by member, so they pin down the format that leaves
 * the program. The probe test passes its inputs as arguments and needs no set-up. The endpoint
 * test works through stored preferences, which outlive a single case, so each case sets or removes
 * the key before it reads.
 */
#include "feedback/feedback_payload.h"

#include "platform/preferences.h"
#include "support/test_environment.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// Fills the data with `size` copies of one byte above 0x7F. That is no real image, so the cases
// below turn on the declared type and the size alone.
TRVFeedbackAttachment payloadTestAttachment(const QString &mime, qint64 size, const QString &name = QStringLiteral("a.png")) {
    TRVFeedbackAttachment attachment;
    attachment.name = name;
    attachment.mime = mime;
    attachment.data = QByteArray(size, '\x89');
    return attachment;
}

class FeedbackPayloadTest : public IsolatedTest {};

} // namespace

TEST_F(FeedbackPayloadTest, AttachmentsAreAllTakenOrTheReportIsRefused) {
    const QString png = QStringLiteral("image/png");
    struct Case {
        const char *label;
        QList<TRVFeedbackAttachment> attachments;
        bool built;
    };
    // The limit is inclusive, and types are compared with case. One refused attachment refuses the
    // whole report: in the mix, two good images don't save the text/html one. Nothing is dropped
    // quietly.
    const Case cases[] = {
        {"none", {}, true},
        {"exactly the limit", {payloadTestAttachment(png, kFeedbackAttachmentLimit)}, true},
        {"one byte over", {payloadTestAttachment(png, kFeedbackAttachmentLimit + 1)}, false},
        {"heic", {payloadTestAttachment(QStringLiteral("image/heic"), 10)}, false},
        {"pdf", {payloadTestAttachment(QStringLiteral("application/pdf"), 10)}, false},
        {"type in capitals", {payloadTestAttachment(QStringLiteral("image/PNG"), 10)}, false},
        {"mix with one bad",
         {payloadTestAttachment(png, 10), payloadTestAttachment(QStringLiteral("image/gif"), 10),
          payloadTestAttachment(QStringLiteral("text/html"), 10)},
         false},
        {"all five types",
         {payloadTestAttachment(png, 1), payloadTestAttachment(QStringLiteral("image/jpeg"), 2),
          payloadTestAttachment(QStringLiteral("image/gif"), 3), payloadTestAttachment(QStringLiteral("image/webp"), 4),
          payloadTestAttachment(QStringLiteral("image/svg+xml"), 5)},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<QJsonObject> report = feedbackPayload(QStringLiteral("Hi"), c.attachments);
        ASSERT_EQ(report.has_value(), c.built);
        // A refused report has no members to look at; the assertion above has already checked that
        // the refusal was expected.
        if (!report) continue;
        const QJsonArray images = report->value(QStringLiteral("images")).toArray();
        ASSERT_TRUE(report->value(QStringLiteral("images")).isArray());
        ASSERT_EQ(images.size(), c.attachments.size());
        for (qsizetype i = 0; i < images.size(); ++i) {
            const QJsonObject image = images[i].toObject();
            // Two of the three members are compared below. The count makes a member added to or
            // missing from the format fail here.
            EXPECT_EQ(image.size(), 3);
            EXPECT_EQ(image.value(QStringLiteral("mime")).toString(), c.attachments[i].mime);
            // With this option decoding stops at an invalid character instead of skipping it, so
            // stray characters in the text can't pass unnoticed.
            EXPECT_EQ(QByteArray::fromBase64(image.value(QStringLiteral("dataB64")).toString().toLatin1(),
                                             QByteArray::AbortOnBase64DecodingErrors),
                      c.attachments[i].data);
        }
    }
}

TEST_F(FeedbackPayloadTest, ReportCarriesTheIdentifyingMembers) {
    // Blanks at both ends, a line break, non-ASCII letters and a no-break space: the message must
    // come through untrimmed and unchanged.
    const QString message = QStringLiteral("  Line one\nLine two — ü \u00A0 ");
    // The time stamp must lie between two clock readings taken around the call. Equality is
    // allowed, as all three can fall in the same millisecond.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QJsonObject report = feedbackPayload(message, {}).value();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // Ten members are read below, counting repo, which is compared with its copy in the context.
    // The eleventh is images, present even without attachments.
    EXPECT_EQ(report.size(), 11);
    EXPECT_EQ(report.value(QStringLiteral("type")).toString(), QStringLiteral("feedback"));
    EXPECT_EQ(report.value(QStringLiteral("app")).toString(), QStringLiteral("Corvallo"));
    EXPECT_FALSE(report.value(QStringLiteral("bundle")).toString().isEmpty());
    EXPECT_EQ(report.value(QStringLiteral("message")).toString(), message);
    EXPECT_EQ(report.value(QStringLiteral("version")).toString(), appVersionString());
    EXPECT_EQ(report.value(QStringLiteral("os")).toString(), QSysInfo::prettyProductName());
    const QString type = report.value(QStringLiteral("build_type")).toString();
    EXPECT_TRUE(type == QLatin1String("dev") || type == QLatin1String("release"));
    const qint64 ts = report.value(QStringLiteral("ts")).toInteger();
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, after);
    const QJsonObject context = report.value(QStringLiteral("context")).toObject();
    EXPECT_EQ(context.value(QStringLiteral("source")).toString(), QStringLiteral("palette"));
    EXPECT_EQ(context.value(QStringLiteral("repo")), report.value(QStringLiteral("repo")));
    EXPECT_EQ(context.value(QStringLiteral("locale")).toString(), QLocale::system().name());
    EXPECT_FALSE(context.value(QStringLiteral("host")).toString().isEmpty());
    // The offscreen platform has a primary screen.
    EXPECT_TRUE(context.value(QStringLiteral("screen")).toString().contains(QLatin1Char('@')));
}

TEST(FeedbackProbes, VersionBuildTypeAndScreenLines) {
    // An empty build number drops the parentheses as well, while an empty version is replaced by a
    // word and keeps the build.
    EXPECT_EQ(appVersionString(QStringLiteral("2.3"), QStringLiteral("41")), QStringLiteral("2.3 (41)"));
    EXPECT_EQ(appVersionString(QStringLiteral("2.3"), QString()), QStringLiteral("2.3"));
    EXPECT_EQ(appVersionString(QString(), QStringLiteral("7")), QStringLiteral("unknown (7)"));
    // Only the exact text "dev" gives a dev build; an empty or differently capitalised value falls
    // back to release.
    EXPECT_EQ(buildType(QStringLiteral("dev")), QStringLiteral("dev"));
    EXPECT_EQ(buildType(QStringLiteral("release")), QStringLiteral("release"));
    EXPECT_EQ(buildType(QString()), QStringLiteral("release"));
    EXPECT_EQ(buildType(QStringLiteral("Dev")), QStringLiteral("release"));
    EXPECT_EQ(feedbackScreenString(1440, 900, 2), QStringLiteral("1440x900@2x"));
    // Fractions are cut off, not rounded: 982.9 becomes 982 and a scale of 1.5 becomes 1.
    EXPECT_EQ(feedbackScreenString(1512.5, 982.9, 1.5), QStringLiteral("1512x982@1x"));
}

TEST_F(FeedbackPayloadTest, EndpointPreferenceIsTrimmedAndCheckedElseTheBuiltInOne) {
    const QString key = QStringLiteral("TRVFeedbackEndpoint");
    // Reads the built-in endpoint with the preference removed, so the expectations below follow it
    // if it changes.
    const QString builtIn = [&] {
        Preferences::standard().remove(key);
        return feedbackEndpoint();
    }();
    struct Case {
        std::optional<QString> stored;
        QString expected;
    };
    // A blank preference counts as absent and gives the built-in endpoint. A filled one that is
    // refused gives an empty string instead, with no fallback. Plain http is refused for the
    // ordinary host but accepted for the two loopback addresses, port included.
    const Case cases[] = {
        {std::nullopt, builtIn},
        {QStringLiteral("  https://feedback.example.org \n"), QStringLiteral("https://feedback.example.org")},
        {QStringLiteral(" \t\n "), builtIn},
        {QStringLiteral("http://example.com"), QString()},
        {QStringLiteral("ftp://example.com"), QString()},
        {QStringLiteral("not a url"), QString()},
        {QStringLiteral("http://127.0.0.1:8123"), QStringLiteral("http://127.0.0.1:8123")},
        {QStringLiteral("http://[::1]:8123"), QStringLiteral("http://[::1]:8123")},
    };
    for (const Case &c : cases) {
        if (c.stored)
            Preferences::standard().setString(key, *c.stored);
        else
            Preferences::standard().remove(key);
        EXPECT_EQ(feedbackEndpoint(), c.expected) << (c.stored ? c.stored->toStdString() : "absent");
    }
}
