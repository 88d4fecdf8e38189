# Precompiled headers: the Qt, QCoro and standard headers most sources include.
# The application library, the test programs and the bridge each build one;
# the test programs share the test support library's.
set(CORVALLO_PCH_CORE
    <algorithm> <functional> <memory> <optional> <vector> <exception>
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
    <QJsonDocument> <QJsonObject> <QList> <QObject> <QPointer> <QSet> <QString>
    <QStringList> <QThread> <QTimer> <QUrl> <QUuid> <QCoreApplication>
    <qcoro/qcorotask.h>)
set(CORVALLO_PCH_GUI
    <QColor> <QImage> <QPainter> <QTextBlock> <QTextDocument> <QWidget>
    <QtConcurrent/QtConcurrentRun>)
set(CORVALLO_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h> <QTest> <QSignalSpy> <QTemporaryDir>)
