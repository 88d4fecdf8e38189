#pragma once

#include "feedback/feedback_attachment.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// The JSON report the feedback service takes, and the probes that identify
// the running copy in it. Main thread (the probes read the screen).

// The five picture types a report may carry.
const QStringList &feedbackImageMimeTypes();

// A "feedback" report of the message and the attachments; none when any
// attachment has another type or holds more than 5 MiB (never a partial report).
std::optional<QJsonObject> feedbackPayload(const QString &message, const QList<TRVFeedbackAttachment> &attachments);
// The context member, with source "palette".
QJsonObject feedbackContext();

// The source repository named in every report.
QString feedbackRepositoryURL();
// The application's desktop identifier, or "ferrowick" when it has none.
QString feedbackBundleIdentifier();

// "<version> (<build>)", or the version alone without a build number.
// The members every report starts with: its type, the app, bundle,
// repository, version, system and build type.
QJsonObject feedbackReportBase(const QString &type);
QString appVersionString();
QString appVersionString(const QString &version, const QString &build);
QString feedbackOSString();
// "dev" for developer builds, "release" otherwise.
QString buildType();
QString buildType(const QString &configured);
// The screen member: "<width>x<height>@<ratio>x", each truncated.
QString feedbackScreenString(double width, double height, double ratio);

// The service's base address: the TRVFeedbackEndpoint preference when set
// (https, or http to this computer only), else the built-in one; empty when
// neither is usable.
QString feedbackEndpoint();
bool isAcceptableFeedbackEndpoint(const QString &endpoint);
// The app key: the one kept in the keyring when there is one, else the built-in one.
QString feedbackIngestKey();
// Once at launch: reads the key kept in the keyring, moving a key left in the
// preferences there first. A kept key with other than visible ASCII
// characters is not used.
QCoro::Task<void> loadFeedbackIngestKey();
