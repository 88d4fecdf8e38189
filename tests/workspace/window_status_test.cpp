#include "support/test_environment.h"
#include "workspace/window_layout.h"
#include "workspace/window_status.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(WindowStatusTest, fieldsAnnounceOnlyChanges) {
    WindowStatus status;
    QSignalSpy message(&status, &WindowStatus::statusMessageChanged);
    QSignalSpy busy(&status, &WindowStatus::isBusyChanged);
    status.setStatusMessage(QStringLiteral("Saved"));
    status.setStatusMessage(QStringLiteral("Saved"));
    status.setIsBusy(false);
    status.setIsBusy(true);
    EXPECT_EQ(message.count(), 1);
    EXPECT_EQ(busy.count(), 1);
    EXPECT_EQ(status.statusMessage(), QStringLiteral("Saved"));
    EXPECT_TRUE(status.isBusy());
}

TEST(WindowStatusTest, theRecoveryPairIsAnnouncedOnEveryAssignment) {
    WindowStatus status;
    QSignalSpy pair(&status, &WindowStatus::errorRecoveryPairChanged);
    status.setErrorRecoveryPair(std::nullopt);
    status.setErrorRecoveryPair(std::nullopt);
    EXPECT_EQ(pair.count(), 2);
}

TEST(WindowStatusTest, aRecoveryIsOfferedOnlyForTheErrorItWasMadeFor) {
    WindowStatus status;
    const QString text = QStringLiteral("The folder is gone.");
    status.setErrorRecoveryPair(TRVErrorRecoveryPair{text, TRVErrorRecovery::chooseProjectFolder});
    EXPECT_EQ(status.errorRecovery(), std::nullopt) << "no error shown";
    status.setErrorMessage(text);
    EXPECT_EQ(status.errorRecovery(), TRVErrorRecovery::chooseProjectFolder);
    status.setErrorMessage(QStringLiteral("Another error."));
    EXPECT_EQ(status.errorRecovery(), std::nullopt);
}

using WindowLayoutTest = IsolatedTest;

TEST_F(WindowLayoutTest, viewSettingsAreReadWrittenAndAnnouncedOnChange) {
    Preferences::standard().setString("TRVEditorLayout", "preview");
    Preferences::standard().setString("TRVSplitOrientation", "sideways");
    {
        WindowLayout layout;
        EXPECT_EQ(layout.editorLayout(), TRVEditorLayout::preview);
        EXPECT_EQ(layout.splitOrientation(), TRVSplitOrientation::vertical) << "an unknown text reads as the default";
        EXPECT_FALSE(layout.previewOnTop());
        QSignalSpy top(&layout, &WindowLayout::previewOnTopChanged);
        layout.setPreviewOnTop(false);
        EXPECT_EQ(top.count(), 0);
        EXPECT_EQ(Preferences::standard().boolValue("TRVPreviewOnTop"), false) << "written on every assignment";
        layout.setPreviewOnTop(true);
        layout.setSplitOrientation(TRVSplitOrientation::horizontal);
        EXPECT_EQ(top.count(), 1);
    }
    WindowLayout next;
    EXPECT_TRUE(next.previewOnTop());
    EXPECT_EQ(next.splitOrientation(), TRVSplitOrientation::horizontal);
}

TEST_F(WindowLayoutTest, panelFieldsStartAsTheWindowOpensAndAreNotStored) {
    WindowLayout layout;
    EXPECT_EQ(layout.bottomTab(), BottomTab::chat);
    EXPECT_TRUE(layout.isBottomPanelVisible());
    EXPECT_FALSE(layout.isBottomPanelFullyDetached());
    QSignalSpy tab(&layout, &WindowLayout::bottomTabChanged);
    layout.setBottomTab(BottomTab::log);
    layout.setBottomTab(BottomTab::log);
    EXPECT_EQ(tab.count(), 1);
    EXPECT_EQ(rawValue(layout.bottomTab()), "Log");
    EXPECT_EQ(bottomTabFromRawValue("AI Chat"), BottomTab::chat);
    EXPECT_FALSE(Preferences::standard().contains("TRVBottomTab"));
}

} // namespace
