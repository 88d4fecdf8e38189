#pragma once

#include <QString>

#include <optional>

// What the running system says of itself: its version and the computer's name.
namespace SystemInfo {

// The system's version as "major.minor", with ".patch" only when the patch
// number is above 0: the numbers of VERSION_ID in os-release, else the
// kernel's. Read once per run; any thread.
QString osVersionString();
// The computer's name: the pretty host name of /etc/machine-info, else the
// host name; trimmed and cut to 100 user-perceived characters; none when empty.
// Read at each call.
std::optional<QString> hostName();

// The pieces of the above, over given texts.
std::optional<QString> osVersionFromOsRelease(const QString &osRelease);
QString osVersionFromKernel(const QString &kernelVersion);
std::optional<QString> prettyHostName(const QString &machineInfo);
std::optional<QString> cleanHostName(const QString &name);

} // namespace SystemInfo
