#include "ai/ai_vocabulary.h"

#include <QJsonValue>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Each vendor's stored form reads back as that vendor, and no other text
// does; its key is kept under an account of its own; its catalogue is its
// own, the default model first and no model id twice; its key page is an
// https address.
TEST(AIVocabulary, EveryVendorReadsBackAndKeepsItsKeyAndModelsApart) {
    QSet<QString> raws, accounts, names, modelIDs;
    for (const AIVendor vendor : AIVendors::all()) {
        const QString raw = AIVendors::rawValue(vendor);
        SCOPED_TRACE(raw.toStdString());
        EXPECT_EQ(AIVendors::fromRawValue(raw), vendor);
        EXPECT_EQ(AIVendors::fromJson(AIVendors::toJson(vendor)), vendor);
        raws.insert(raw);
        accounts.insert(AIVendors::keychainAccount(vendor));
        names.insert(AIVendors::displayName(vendor));
        EXPECT_EQ(AIVendors::keyPageURL(vendor).scheme(), "https");
        const QList<AIModel> models = AIVendors::models(vendor);
        ASSERT_FALSE(models.isEmpty());
        EXPECT_EQ(AIVendors::defaultModelID(vendor), models.first().id);
        for (const AIModel &model : models) {
            EXPECT_EQ(model.vendor, vendor) << model.id.toStdString();
            EXPECT_FALSE(model.displayName.isEmpty()) << model.id.toStdString();
            EXPECT_FALSE(modelIDs.contains(model.id)) << model.id.toStdString();
            modelIDs.insert(model.id);
            EXPECT_EQ(AIModel::fromJson(model.toJson()), model);
        }
        // Only the on-device model needs no key.
        EXPECT_EQ(AIVendors::needsAPIKey(vendor), vendor != AIVendor::appleIntelligence);
    }
    const qsizetype count = AIVendors::all().size();
    EXPECT_EQ(raws.size(), count);
    EXPECT_EQ(accounts.size(), count);
    EXPECT_EQ(names.size(), count);
    // The exact forms only: another case, spelling or spacing is no vendor.
    for (const char *other : {"Anthropic", "appleIntelligence", "", " gemini"})
        EXPECT_FALSE(AIVendors::fromRawValue(QString::fromUtf8(other))) << other;
    EXPECT_EQ(AIRoles::fromRawValue("assistant"), AIRole::assistant);
    EXPECT_FALSE(AIRoles::fromRawValue("model")) << "another vendor's word for it";
}

struct ErrorTextCase {
    AIError error;
    QString text;
};

TEST(AIVocabulary, ErrorTexts) {
    const QList<ErrorTextCase> cases{
        {AIError::missingAPIKey(AIVendor::gemini), "No API key configured for Gemini (Google). Add one in Settings."},
        {AIError::http(529, ""), "The service responded with HTTP error 529."},
        {AIError::http(500, " \n\t\r\n "), "The service responded with HTTP error 500."},
        {AIError::http(401, "\n  bad key \n"), "HTTP error 401: bad key"},
        {AIError::decoding("Couldn't build the request body."), "Couldn't interpret the service response: Couldn't build the request body."},
        {AIError::network("Connection refused"), "Network error: Connection refused"},
        {AIError::refusal(""), "The model refused to answer this request."},
        {AIError::refusal(" \n"), "The model refused to answer this request."},
        {AIError::refusal(" the safety filters blocked the response.\n"), "The model refused to answer: the safety filters blocked the response."},
        {AIError::unavailable(" as is "), " as is "},
    };
    for (const ErrorTextCase &c : cases) {
        EXPECT_EQ(c.error.description(), c.text);
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.text);
    }
}

TEST(AIVocabulary, ServiceErrorMessage) {
    EXPECT_EQ(serviceErrorMessage(R"({"error":{"message":"invalid x-api-key","type":"x"}})"), QString("invalid x-api-key"));
    for (const QByteArray &body : {QByteArray(""), QByteArray("not json"), QByteArray(R"({"error":{"message":""}})"),
                                  QByteArray(R"({"error":{"message":7}})"), QByteArray(R"({"error":"message"})"),
                                  QByteArray(R"([{"error":{"message":"x"}}])"), QByteArray(R"({"message":"x"})")})
        EXPECT_FALSE(serviceErrorMessage(body)) << body.constData();
}

TEST(AIVocabulary, ErrorBodyKeepsAtMost64001BytesAndNeedsWholeCharacters) {
    ErrorBodyReader big;
    EXPECT_FALSE(big.append(QByteArray(60000, 'a')));
    EXPECT_TRUE(big.append(QByteArray(10000, 'a')));
    EXPECT_EQ(big.text(), QString(64001, 'a'));

    ErrorBodyReader small;
    small.append("0123456789");
    EXPECT_EQ(small.text(), "0123456789");

    ErrorBodyReader cut;
    cut.append(QByteArray(64000, 'a') + "\xc3\xa9");
    EXPECT_EQ(cut.bytes().size(), 64001);
    EXPECT_EQ(cut.text(), QString());
    EXPECT_EQ(AIError::readErrorBody("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(AIError::readErrorBody("\xff"), QString());
}

} // namespace

namespace {

TEST(AIVocabulary, JsonFormsOfVendorsAndModels) {
    EXPECT_EQ(AIVendors::toJson(AIVendor::appleIntelligence), QJsonValue("apple-intelligence"));
    EXPECT_EQ(AIVendors::fromJson(QJsonValue("gemini")), AIVendor::gemini);
    for (const QJsonValue &bad : {QJsonValue("Gemini"), QJsonValue(1), QJsonValue(), QJsonValue(QJsonObject{})})
        EXPECT_FALSE(AIVendors::fromJson(bad));

    const AIModel model{"claude-haiku-4-5", "Claude Haiku 4.5", AIVendor::anthropic};
    EXPECT_EQ(model.toJson(), QJsonObject({{"id", "claude-haiku-4-5"}, {"displayName", "Claude Haiku 4.5"}, {"vendor", "anthropic"}}));
    EXPECT_EQ(AIModel::fromJson(model.toJson()), model);
    for (const char *missing : {"id", "displayName", "vendor"}) {
        QJsonObject object = model.toJson();
        object.remove(missing);
        EXPECT_FALSE(AIModel::fromJson(object)) << missing;
    }
    QJsonObject wrongVendor = model.toJson();
    wrongVendor["vendor"] = "openai";
    EXPECT_FALSE(AIModel::fromJson(wrongVendor));
}

TEST(AIVocabulary, OnlyVisibleAsciiKeysAreSent) {
    EXPECT_TRUE(isSendableAPIKey("sk-ant-api03-AbC_d-09"));
    for (const QString &key : {QString("sk-ant\r\nX-Injected: 1"), QString("two words"), QString("k\u00e9y"), QString("tab\t")})
        EXPECT_FALSE(isSendableAPIKey(key)) << qPrintable(key);
    EXPECT_FALSE(unsendableAPIKeyText().contains("sk-"));
}

} // namespace
