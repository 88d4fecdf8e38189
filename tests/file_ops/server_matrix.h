#pragma once

// The servers the file operations are tried on: the three FTP servers, vsftpd
// with explicit TLS, and sshd over SFTP, all started by scripts/services.d.

#include "publishing_servers/server_harness.h"

#include <string>

inline const TestServer kFileOpServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"vsftpd_TLS", "CORVALLO_TEST_VSFTPD_TLS_PORT", TransferProtocol::ftps},
    {"proftpd", "CORVALLO_TEST_PROFTPD_PORT", TransferProtocol::ftp},
    {"pure_ftpd", "CORVALLO_TEST_PUREFTPD_PORT", TransferProtocol::ftp},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

inline std::string fileOpServerName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }
