/*
 * Supplies the makers from which a server's tool groups are built, a fixed list first and then
 * those registered at run time.
 */
#include "automation/tool_group.h"

#include "automation/tool_groups.h"

namespace {

QList<TRVToolGroupMaker> &installedMakers() {
    static QList<TRVToolGroupMaker> makers;
    return makers;
}

} // namespace

void installToolGroup(TRVToolGroupMaker maker) {
    // Installing the same maker again changes nothing, so its group is not made twice for one
    // table.
    if (!installedMakers().contains(maker)) installedMakers().append(maker);
}

QList<TRVToolGroupMaker> toolGroupMakers() {
    const QList<TRVToolGroupMaker> own{makeWindowTools,   makeConnectionTools, makeServerFileTools, makePublishTools,
                                       makeFileTools,     makeDocumentTools,   makeProjectSearchTools,
                                       makeSettingsTools, makeAIKeyTools,      makeSnippetTools,
                                       makeAssistantTools, makeViewTools,      makeAccountTools};
    return own + installedMakers();
}
