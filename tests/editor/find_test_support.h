#pragma once

#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "editor/code_document.h"
#include "editor/text_range.h"
#include "editor_test_support.h"
#include "support/async_helpers.h"
#include "support/tab_records.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

// A code editor showing a document of the test's own, bound to its own find
// state the way the window binds the selected tab.
struct FindEditor {
    std::unique_ptr<OpenDocument> document;
    // The document's text.
    const QString &text;
    TRVFindState find;
    std::unique_ptr<CodeEditorView> editor;

    explicit FindEditor(const QString &initial, bool editable = true)
        : document(std::make_unique<OpenDocument>(textRecord(initial))), text(document->text()) {
        CodeEditorView::Value value;
        value.document = document.get();
        value.isEditable = editable;
        value.find = &find;
        editor = std::make_unique<CodeEditorView>(std::move(value));
        editor->resize(640, 400);
        editor->show();
        settle();
        // A large text's engine is made on a worker before the editor shows it.
        waitUntil([this] { return editor->activeDocument() != nullptr; });
    }

    CodeTextView *view() const { return editor->textView(); }
    void select(qsizetype location, qsizetype length) { view()->selectExactRange({location, length}); }
    TRVTextRange selection() const { return view()->selectedExactRange(); }

    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};
