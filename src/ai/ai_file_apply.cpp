/*
 * Builds the outcomes of a file write, each factory filling just the fields its kind uses, and
 * adds helpers that join names for display and recognise image paths.
 */
#include "ai/ai_file_apply.h"

#include "ai/svg_snapshot.h"

#include <QFileInfo>

AIFileWriteOutcome AIFileWriteOutcome::applied(QString summary, std::optional<QString> warning) {
    AIFileWriteOutcome outcome;
    outcome.kind = Kind::applied;
    outcome.summary = std::move(summary);
    outcome.warning = std::move(warning);
    return outcome;
}

AIFileWriteOutcome AIFileWriteOutcome::failed(QString message) {
    AIFileWriteOutcome outcome;
    outcome.kind = Kind::failed;
    outcome.message = std::move(message);
    return outcome;
}

AIFileWriteOutcome AIFileWriteOutcome::noProject() {
    AIFileWriteOutcome outcome;
    outcome.kind = Kind::noProject;
    return outcome;
}

QString joinedAsList(const QStringList &names) {
    if (names.isEmpty()) return QString();
    if (names.size() == 1) return names.front();
    // The names a, b, c give "a, b and c"; with two, the joined part is a single name, so no comma
    // appears.
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.back();
}

bool isAIImagePath(const QString &path) {
    // Judged by the text after the last dot: "logo.svg.png" is looked up as "png".
    return svgImageFormatForExtension(QFileInfo(path).suffix()).has_value();
}
