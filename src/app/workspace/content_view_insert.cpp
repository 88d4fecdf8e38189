#include "app/workspace/content_view.h"
#include "app/common/main_window_tracker.h"
#include "app/palettes/insert_element_sheet.h"
#include "app/palettes/table_builder_sheet.h"
#include "state/app_state.h"

#include <QDialog>

void ContentView::handleInsertRequest(QObject *requester, const std::optional<TRVElement> &element) {
    // One window answers: the one whose model the request names, else the main window.
    if (requester) {
        if (requester != &m_state) return;
    } else if (TRVMainWindowTracker::shared().window() != window()) {
        return;
    }
    // A sheet already on screen keeps the window until it closes.
    if (m_insertSheet) return;
    QDialog *sheet = nullptr;
    if (!element) {
        isPresentingTableBuilder = true;
        sheet = new TableBuilderSheet(m_state, window());
        connect(sheet, &QDialog::finished, this, [this] { isPresentingTableBuilder = false; });
    } else {
        elementToInsert = element;
        sheet = new InsertElementSheet(m_state, *elementToInsert, window());
        connect(sheet, &QDialog::finished, this, [this] { elementToInsert.reset(); });
    }
    m_insertSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this] { m_insertSheet = nullptr; });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}
