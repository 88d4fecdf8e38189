#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QPointF>

#include <gtest/gtest.h>

using PreferencesTest = IsolatedTest;

TEST_F(PreferencesTest, freshStoreHasNoValues) {
    Preferences &prefs = Preferences::standard();
    EXPECT_FALSE(prefs.contains("TRVEditorLayout"));
    EXPECT_FALSE(prefs.object("TRVEditorLayout").isValid());
    EXPECT_EQ(prefs.boolValue("TRVPreviewOnTop"), std::nullopt);
}

TEST_F(PreferencesTest, valuesKeepTheirTypeAcrossARestart) {
    const QDateTime when = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    {
        Preferences &prefs = Preferences::standard();
        prefs.setBool("b", false);
        prefs.setString("s", "false");
        prefs.setInteger("i", 9007199254740993LL);
        prefs.setDouble("d", 0.25);
        prefs.setData("data", QByteArray("\x00\x01\xff", 3));
        prefs.setDate("date", when);
        prefs.setArray("a", QVariantList{QVariant(true), QVariant(QStringLiteral("x")), QVariant::fromValue<qint64>(3)});
        prefs.setDictionary("m", QVariantMap{{"k", QByteArray("v")}});
    }
    Preferences::resetStandard();
    Preferences &prefs = Preferences::standard();
    EXPECT_EQ(prefs.boolValue("b"), false);
    EXPECT_EQ(prefs.stringValue("b"), std::nullopt);
    EXPECT_EQ(prefs.stringValue("s"), QStringLiteral("false"));
    EXPECT_EQ(prefs.boolValue("s"), std::nullopt);
    EXPECT_EQ(prefs.integerValue("i"), 9007199254740993LL);
    EXPECT_EQ(prefs.doubleValue("d"), 0.25);
    EXPECT_EQ(prefs.integerValue("d"), std::nullopt);
    EXPECT_EQ(prefs.dataValue("data"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(prefs.dateValue("date"), when);
    const QVariantList list = prefs.arrayValue("a").value();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].typeId(), QMetaType::Bool);
    EXPECT_EQ(list[1].typeId(), QMetaType::QString);
    EXPECT_EQ(list[2].typeId(), QMetaType::LongLong);
    EXPECT_EQ(prefs.dictionaryValue("m").value().value("k").typeId(), QMetaType::QByteArray);
}

TEST_F(PreferencesTest, fileIsPrivateAndRewrittenWhole) {
    Preferences &prefs = Preferences::standard();
    prefs.setString("k", "v");
    const QFileInfo info(prefs.filePath());
    ASSERT_TRUE(info.exists());
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                    QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_TRUE(prefs.filePath().endsWith("Ferrowick/preferences.json"));
    prefs.remove("k");
    Preferences::resetStandard();
    EXPECT_FALSE(Preferences::standard().contains("k"));
}

TEST_F(PreferencesTest, unreadableFileGivesAnEmptyStore) {
    const QString path = Preferences::standardFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    f.close();
    Preferences &prefs = Preferences::standard();
    EXPECT_FALSE(prefs.contains("anything"));
    prefs.setBool("x", true);
    Preferences::resetStandard();
    EXPECT_EQ(Preferences::standard().boolValue("x"), true);
}

// Process-wide stores keep a reference to the standard store: a reset reads
// the file again into the same object.
TEST_F(PreferencesTest, aResetReadsTheFileAgainIntoTheSameStore) {
    Preferences &before = Preferences::standard();
    before.setString("k", "v");
    Preferences::resetStandard();
    EXPECT_EQ(&Preferences::standard(), &before);
    EXPECT_EQ(before.stringValue("k"), QStringLiteral("v"));
    ASSERT_TRUE(QFile::remove(before.filePath()));
    Preferences::resetStandard();
    EXPECT_FALSE(before.contains("k"));
    before.setBool("x", true);
    EXPECT_TRUE(before.lastSaveSucceeded());
}

TEST_F(PreferencesTest, unsupportedTypesAreRefused) {
    Preferences &prefs = Preferences::standard();
    EXPECT_FALSE(prefs.setValue("p", QVariant(QPointF(1, 2))));
    EXPECT_FALSE(prefs.contains("p"));
    EXPECT_TRUE(prefs.setValue("n", QVariant(int(7))));
    EXPECT_EQ(prefs.integerValue("n"), 7);
}

TEST_F(PreferencesTest, writesAnnounceTheKey) {
    Preferences &prefs = Preferences::standard();
    QStringList seen;
    QObject::connect(&prefs, &Preferences::changed, [&](const QString &k) { seen << k; });
    prefs.setInteger("a", 1);
    prefs.remove("a");
    prefs.remove("a");
    EXPECT_EQ(seen, (QStringList{"a", "a"}));
}

// A write saved soon is read at once, reaches the disk with the writes made
// meanwhile, and is never lost when the store ends before its save.
TEST_F(PreferencesTest, aWriteSavedSoonReachesTheDiskShortlyAfter_orWhenTheStoreEnds) {
    const QString path = QDir(makeFolder("soon")).filePath("preferences.json");
    auto onDisk = [&](const QString &key) { return Preferences(path).dataValue(key); };
    {
        Preferences prefs(path);
        prefs.setDataSoon("a", "1");
        prefs.setDataSoon("a", "2");
        EXPECT_EQ(prefs.dataValue("a"), QByteArray("2")) << "kept at once";
        EXPECT_EQ(onDisk("a"), std::nullopt) << "not saved before the event loop runs";
        ASSERT_TRUE(waitUntil([&] { return onDisk("a") == QByteArray("2"); }, 5000));

        prefs.setDataSoon("b", "3");
        prefs.setString("c", "now");
        EXPECT_EQ(onDisk("b"), QByteArray("3")) << "an immediate save takes the waiting write along";

        prefs.setDataSoon("d", "4");
    }
    EXPECT_EQ(onDisk("d"), QByteArray("4")) << "saved when the store ended";
    EXPECT_EQ(Preferences(path).stringValue("c"), QStringLiteral("now"));
}
