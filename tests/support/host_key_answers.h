#pragma once

#include "transfer/file_transfer_client.h"

#include <QList>

#include <memory>

// Answers a client's question about an unknown SSH host key as a user would,
// and keeps the keys it was asked about.
struct HostKeyAnswers {
    bool trust = true;
    QList<TRVHostKey> asked;

    // Installs the answers on the client; they live as long as the client holds the question.
    static std::shared_ptr<HostKeyAnswers> on(FileTransferClient &client, bool trust = true) {
        auto answers = std::make_shared<HostKeyAnswers>();
        answers->trust = trust;
        client.setHostKeyQuestion([answers](TRVHostKey key) { return answers->answer(std::move(key)); });
        return answers;
    }

    QCoro::Task<bool> answer(TRVHostKey key) {
        asked.append(key);
        co_return trust;
    }
};
