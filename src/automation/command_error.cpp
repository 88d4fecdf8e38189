/*
 * Carries a failure as a code and a message, with the message's UTF-8 bytes stored alongside.
 */
#include "automation/command_error.h"

TRVCommandError::TRVCommandError(QString code, QString message)
    : m_code(std::move(code)), m_message(std::move(message)), m_what(m_message.toUtf8()) {}
