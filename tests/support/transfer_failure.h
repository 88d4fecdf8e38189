#pragma once

#include "support/async_helpers.h"
#include "transfer/transfer_error.h"

#include <gtest/gtest.h>

#include <optional>

// Runs the task and returns the TransferError it failed with (none when it succeeded).
template <typename T>
std::optional<TransferError> failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const TransferError &error) {
        return error;
    }
    return std::nullopt;
}

// Runs a task that should fail and returns its TransferError; a success fails
// the test with `whenSucceeded` and gives a stand-in error.
template <typename T>
TransferError expectFailure(QCoro::Task<T> task, const char *whenSucceeded) {
    if (std::optional<TransferError> error = failureOf(std::move(task))) return *error;
    ADD_FAILURE() << whenSucceeded;
    return TransferError::notConnected();
}
