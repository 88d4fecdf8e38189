// Everything this test program writes to stderr is kept and searched for the
// sentinel key when the run ends, then passed on.
#include "ai_streams.h"

#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

class StderrKeySearch : public ::testing::Environment {
public:
    void SetUp() override {
        if (!m_file.open()) return;
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        if (m_saved >= 0) ::dup2(m_file.handle(), STDERR_FILENO);
    }

    void TearDown() override {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
        QFile captured(m_file.fileName());
        ASSERT_TRUE(captured.open(QIODevice::ReadOnly));
        const QByteArray text = captured.readAll();
        if (!text.isEmpty()) std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        EXPECT_FALSE(text.contains(sentinelKey.toUtf8())) << "stderr holds the key";
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

[[maybe_unused]] ::testing::Environment *const stderrKeySearch =
    ::testing::AddGlobalTestEnvironment(new StderrKeySearch);

} // namespace
