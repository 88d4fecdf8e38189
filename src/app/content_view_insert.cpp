/*
 * Answers a request to insert a table or an element by opening the matching sheet over this view's
 * window. The checks on the requester and on an open sheet come first, so a request turned down
 * there changes no state. The sheet deletes itself on closing, and its finished signal clears the
 * pointer that blocks a second sheet together with the state describing the insertion.
 */
#include "app/content_view.h"
#include "app/main_window_tracker.h"
#include "app/palettes/insert_element_sheet.h"
#include "app/palettes/table_builder_sheet.h"
#include "state/app_state.h"

#include <QDialog>

void ContentView::handleInsertRequest(const QString &name, const QVariant &object, const QVariantMap &userInfo) {
    // One window answers: the one whose model the request names, else the main window.
    const auto requester = userInfo.constFind(QStringLiteral("window"));
    if (requester != userInfo.cend()) {
        if (requester->value<QObject *>() != &m_state) return;
    } else if (TRVMainWindowTracker::shared().window() != window()) {
        return;
    }
    // A sheet already on screen keeps the window until it closes.
    if (m_insertSheet) return;
    QDialog *sheet = nullptr;
    if (name == QLatin1String("insertTableRequested")) {
        isPresentingTableBuilder = true;
        sheet = new TableBuilderSheet(m_state, window());
        connect(sheet, &QDialog::finished, this, [this] { isPresentingTableBuilder = false; });
    } else {
        const bool isElement = object.metaType() == QMetaType::fromType<TRVElement>();
        elementToInsert = isElement ? std::optional(object.value<TRVElement>()) : std::nullopt;
        // An object of another type has just emptied elementToInsert, so no sheet opens and
        // m_insertSheet stays null.
        if (!elementToInsert) return;
        sheet = new InsertElementSheet(m_state, *elementToInsert, window());
        connect(sheet, &QDialog::finished, this, [this] { elementToInsert.reset(); });
    }
    m_insertSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this] { m_insertSheet = nullptr; });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}
