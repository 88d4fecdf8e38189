#include "workspace/reindent_selected_file.h"

#include "editor/code_reindenter.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

ReindentResult reindentSelectedFile(Tabs &tabs, WindowStatus &status) {
    const auto index = tabs.selectedFileIndex();
    if (!index) return ReindentResult::noEditableTab;
    const OpenFile &tab = tabs.openFiles().at(*index);
    if (tab.kind != TRVFileKind::text) return ReindentResult::noEditableTab;
    const QString name = tab.name;
    const QString unit = QStringLiteral("  ");
    QString reindented;
    switch (TRVCodeReindenter::family(name)) {
    case TRVCodeReindenter::Family::brace:
        reindented = TRVCodeReindenter::reindentCode(tab.text, name, unit);
        break;
    case TRVCodeReindenter::Family::none:
        status.setErrorMessage(name + QStringLiteral(
                                   " can't be re-indented: only HTML, CSS, JavaScript and PHP files are supported."));
        return ReindentResult::unsupported;
    case TRVCodeReindenter::Family::markup:
        reindented = TRVCodeReindenter::reindentMarkup(tab.text, unit);
        break;
    }
    if (reindented == tab.text) {
        status.setStatusMessage(name + QStringLiteral(" is already indented."));
        return ReindentResult::alreadyIndented;
    }
    OpenDocument *document = tabs.document(tab.id);
    if (!document) return ReindentResult::noEditableTab;
    document->write(reindented, TRVSavedText::stays);
    status.setStatusMessageOfStep(QStringLiteral("Re-indented ") + name + QLatin1Char('.'), document);
    return ReindentResult::reindented;
}
