/*
 * Picks a re-indenter by the selected document's name, runs it on the text, and writes the result
 * back only if it differs, reporting the outcome in the window's status.
 */
#include "workspace/reindent_selected_file.h"

#include "editor/code_reindenter.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

ReindentResult reindentSelectedFile(Tabs &tabs, WindowStatus &status) {
    OpenDocument *document = tabs.selectedDocument();
    if (!document || !document->isText()) return ReindentResult::noEditableTab;
    const QString name = document->name();
    const QString &text = document->text();
    const QString unit = QStringLiteral("  ");
    QString reindented;
    // The name alone decides the family. An unsupported one returns here, before the document is
    // touched.
    switch (TRVCodeReindenter::family(name)) {
    case TRVCodeReindenter::Family::brace:
        reindented = TRVCodeReindenter::reindentCode(text, name, unit);
        break;
    case TRVCodeReindenter::Family::none:
        status.setErrorMessage(name + QStringLiteral(
                                   " can't be re-indented: only HTML, CSS, JavaScript and PHP files are supported."));
        return ReindentResult::unsupported;
    case TRVCodeReindenter::Family::markup:
        reindented = TRVCodeReindenter::reindentMarkup(text, unit);
        break;
    }
    // Returning before the write keeps an already indented tab from becoming modified and losing
    // its undo history.
    if (reindented == text) {
        status.setStatusMessage(name + QStringLiteral(" is already indented."));
        return ReindentResult::alreadyIndented;
    }
    // Only the text is replaced; the saved text stays, which is why the tab then counts as
    // modified.
    document->write(reindented, TRVSavedText::stays);
    status.setStatusMessageOfStep(QStringLiteral("Re-indented ") + name + QLatin1Char('.'), document);
    return ReindentResult::reindented;
}
