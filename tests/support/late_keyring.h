#pragma once

#include "publishing/connection_store.h"
#include "support/manual_clock.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

// A keyring for the connection store that answers only when the test opens
// its doors: one for reads, one for writes and removals. Its items live in
// memory, by account.
struct LateKeyring {
    std::shared_ptr<TestGate> reads = std::make_shared<TestGate>();
    std::shared_ptr<TestGate> writes = std::make_shared<TestGate>();
    std::shared_ptr<QHash<QString, QString>> items = std::make_shared<QHash<QString, QString>>();

    ConnectionKeyring keyring() const {
        ConnectionKeyring keyring;
        // (What the coroutines use is copied into them: the lambdas may go first.)
        keyring.read = [gate = reads, store = items](QString account) -> QCoro::Task<std::optional<QString>> {
            const auto door = gate;
            const auto stored = store;
            co_await door->wait();
            const auto found = stored->constFind(account);
            co_return found == stored->cend() ? std::nullopt : std::optional<QString>(*found);
        };
        keyring.save = [gate = writes, store = items](QString value, QString account)
            -> QCoro::Task<std::optional<KeychainError>> {
            const auto door = gate;
            const auto stored = store;
            co_await door->wait();
            stored->insert(account, value);
            co_return std::nullopt;
        };
        keyring.remove = [gate = writes, store = items](QString account) -> QCoro::Task<bool> {
            const auto door = gate;
            const auto stored = store;
            co_await door->wait();
            stored->remove(account);
            co_return true;
        };
        return keyring;
    }
};
