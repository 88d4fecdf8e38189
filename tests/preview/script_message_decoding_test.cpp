/*
 * Checks how the Coordinator's decoders turn loosely typed script messages into inspect hits, edit
 * commits and flush results. The tests start from a well-formed map, change or remove fields
 * through with(), and look at whether the optional result is there. Two kinds of bad input are
 * kept apart: a bad tag, path or text drops the whole message, while a bad selection bound or
 * unusable panel content leaves only that part out. Flush results arrive as JSON text instead of a
 * map.
 */
#include "app/preview/web_preview.h"
#include "support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Coordinator = WebPreview::Coordinator;

// Carries no selStart or selEnd, so the decoded bounds stay empty unless a test adds them.
QVariantMap goodInspect() {
    return QVariantMap{{"tag", "p"}, {"path", QVariantList{0, 1, 2}}, {"panelJSON", R"({"selector":"p"})"}};
}

QVariantMap goodCommit() {
    return QVariantMap{{"tag", "p"}, {"path", QVariantList{0, 1, 2}}, {"text", "new"}, {"before", "old"}};
}

// Takes the map by value, so the caller's map stays as it was. An invalid QVariant removes the
// key, which is how a table row says that a field is missing rather than of the wrong type.
QVariantMap with(QVariantMap map, const QString &key, const QVariant &value) {
    if (value.isValid()) map.insert(key, value);
    else map.remove(key);
    return map;
}

QVariantList numbers(qsizetype count) {
    QVariantList list;
    for (qsizetype i = 0; i < count; ++i) list << 0;
    return list;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

TEST(ScriptMessageDecoding, MalformedFieldsDropTheWholeMessage) {
    struct Row {
        const char *name;
        QString key;
        QVariant value; // invalid: the key is left out
    };
    // Both message kinds share these fields, so each row runs through both decoders. Path rows
    // with a bad entry keep a good first one and spoil the second, which shows that one bad entry
    // is enough.
    const Row shared[] = {
        {"no tag", "tag", QVariant()},
        {"an empty tag", "tag", ""},
        {"a tag that is no string", "tag", 5},
        {"a tag past 256 units", "tag", QString(257, 'a')},
        {"no path", "path", QVariant()},
        {"a path that is no list", "path", "0,1"},
        {"a path with a string", "path", QVariantList{0, "1"}},
        {"a path with a Boolean", "path", QVariantList{0, true}},
        {"a path with NaN", "path", QVariantList{0, kNaN}},
        {"a path with infinity", "path", QVariantList{0, -kInfinity}},
        {"a path with 2^40", "path", QVariantList{0, std::pow(2.0, 40)}},
        {"a path with 1,025 entries", "path", numbers(1025)},
    };
    for (const Row &row : shared) {
        EXPECT_FALSE(Coordinator::decodeInspectHit(with(goodInspect(), row.key, row.value))) << row.name;
        EXPECT_FALSE(Coordinator::decodeEditCommit(with(goodCommit(), row.key, row.value))) << row.name;
    }
    const Row commits[] = {
        {"no text", "text", QVariant()},
        {"a text that is no string", "text", 3},
        {"a text past 8 Mi units", "text", QString(Coordinator::maxTextLength + 1, 'x')},
        {"no text before the edit", "before", QVariant()},
        {"a text before that is no string", "before", QVariantList{}},
        {"a text before past 8 Mi units", "before", QString(Coordinator::maxTextLength + 1, 'x')},
    };
    for (const Row &row : commits) EXPECT_FALSE(Coordinator::decodeEditCommit(with(goodCommit(), row.key, row.value))) << row.name;
    // A missing or non-string panelJSON drops the hit, unlike a string whose content is no usable
    // object, which costs only the panel.
    EXPECT_FALSE(Coordinator::decodeInspectHit(with(goodInspect(), "panelJSON", QVariant()))) << "no panel";
    EXPECT_FALSE(Coordinator::decodeInspectHit(with(goodInspect(), "panelJSON", 7))) << "a panel that is no string";
}

TEST(ScriptMessageDecoding, WellFormedFieldsAreTakenAsTheyAre) {
    const auto hit = Coordinator::decodeInspectHit(goodInspect());
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->tag, "p");
    EXPECT_EQ(hit->path, (QList<qint64>{0, 1, 2}));
    EXPECT_FALSE(hit->selStart);
    ASSERT_TRUE(hit->panel);
    EXPECT_EQ(hit->panel->value("selector").toString(), "p");

    struct PathRow {
        QVariantList path;
        QList<qint64> decoded;
    };
    // Fractions lose the part after the point: 1.5 gives 1 and 2.9 gives 2. The limits lie above
    // these rows: 2^31 and 1,024 entries still pass, where 2^40 and 1,025 entries drop the
    // message.
    const PathRow paths[] = {
        {{0, 1.5}, {0, 1}},
        {{-1}, {-1}},
        {{}, {}},
        {{std::pow(2.0, 31)}, {qint64(1) << 31}},
        {numbers(1024), QList<qint64>(1024, 0)},
        {{qlonglong(7), 2.9}, {7, 2}},
    };
    for (const PathRow &row : paths) {
        const auto decoded = Coordinator::decodeInspectHit(with(goodInspect(), "path", row.path));
        ASSERT_TRUE(decoded) << row.path.size();
        EXPECT_EQ(decoded->path, row.decoded);
    }

    struct SelectionRow {
        QVariant start;
        QVariant end;
        std::optional<qint64> selStart;
        std::optional<qint64> selEnd;
    };
    // A bad bound becomes nullopt by itself and leaves the other bound and the hit intact: "6"
    // with 11 gives nothing and 11, NaN with 2.5 gives nothing and 2. The 2^40 that drops a
    // message inside a path is here just left out.
    const SelectionRow selections[] = {
        {6, 11, 6, 11},
        {"6", 11, std::nullopt, 11},
        {kNaN, 2.5, std::nullopt, 2},
        {std::pow(2.0, 40), kInfinity, std::nullopt, std::nullopt},
        {true, QVariant(), std::nullopt, std::nullopt},
    };
    for (const SelectionRow &row : selections) {
        const auto decoded = Coordinator::decodeInspectHit(with(with(goodInspect(), "selStart", row.start), "selEnd", row.end));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->selStart, row.selStart) << row.start.toString().toStdString();
        EXPECT_EQ(decoded->selEnd, row.selEnd) << row.end.toString().toStdString();
    }
}

TEST(ScriptMessageDecoding, APanelThatIsNoObjectOrTooLargeIsNotPushed) {
    // Well-formed JSON of 5,242,888 units, 8 of them around the run of letters, so size is the
    // only reason left to refuse it.
    const QString large = "{\"x\":\"" + QString(5 * 1024 * 1024, 'a') + "\"}";
    for (const QString &panel : {QString("[]"), QString("{"), QString("\"text\""), large}) {
        const auto hit = Coordinator::decodeInspectHit(with(goodInspect(), "panelJSON", panel));
        ASSERT_TRUE(hit) << "the selection itself still counts";
        EXPECT_FALSE(hit->panel) << panel.left(20).toStdString();
    }
}

TEST(ScriptMessageDecoding, RefusalsAndFlushResults) {
    struct Row {
        const char *name;
        QVariant refused;
        bool hasBefore;
        std::optional<bool> decoded; // none: dropped
    };
    // Only the Boolean true counts as a refusal, and only then may before be missing. "yes" with a
    // before decodes as not refused; "yes" without one is dropped like a plain commit.
    const Row rows[] = {
        {"refused true without a text before", true, false, true},
        {"refused \"yes\" is no refusal", "yes", true, false},
        {"refused \"yes\" and no text before", "yes", false, std::nullopt},
        {"refused 1 is no refusal", 1, true, false},
        {"refused false", false, true, false},
    };
    for (const Row &row : rows) {
        QVariantMap message = with(goodCommit(), "refused", row.refused);
        if (!row.hasBefore) message.remove("before");
        const auto commit = Coordinator::decodeEditCommit(message);
        ASSERT_EQ(commit.has_value(), row.decoded.has_value()) << row.name;
        if (commit) {
            EXPECT_EQ(commit->refused, *row.decoded) << row.name;
        }
    }

    const QString flushed = QJsonDocument(QJsonObject{{"tag", "p"}, {"path", QJsonArray{0, 1}}, {"text", "a"}, {"before", "b"}})
                                .toJson(QJsonDocument::Compact);
    const auto commit = Coordinator::decodeFlushResult(flushed);
    ASSERT_TRUE(commit);
    EXPECT_EQ(*commit, (TRVEditCommit{"p", {0, 1}, "a", false, QString("b")}));
    // The last text resembles the first row above, refused with no before, yet gives no flush
    // result.
    for (const QString &bad : {QString(), QString("[]"), QString("{\"tag\":\"p\"}"), QString("not json"),
                               QString(R"({"tag":"p","path":[0],"text":"","refused":true})")})
        EXPECT_FALSE(Coordinator::decodeFlushResult(bad)) << bad.toStdString();
}

} // namespace
