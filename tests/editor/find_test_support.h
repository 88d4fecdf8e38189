#pragma once

#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "editor/code_document.h"
#include "editor/text_range.h"
#include "editor_test_support.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

// A code editor over a text owned by the test, bound to its own find state the
// way the window binds the selected tab.
struct FindEditor {
    QString text;
    TRVFindState find;
    std::unique_ptr<CodeEditorView> editor;

    explicit FindEditor(const QString &initial, bool editable = true) : text(initial) {
        CodeEditorView::Value value;
        value.text.get = [this]() -> const QString & { return text; };
        value.text.replace = [this](qsizetype position, qsizetype length, const QString &replacement) {
            text.replace(position, length, replacement);
        };
        value.isEditable = editable;
        value.find = &find;
        value.undoKey = QUuid::createUuid();
        editor = std::make_unique<CodeEditorView>(std::move(value));
        editor->resize(640, 400);
        editor->show();
        settle();
    }

    CodeTextView *view() const { return editor->textView(); }
    void select(qsizetype location, qsizetype length) { view()->selectExactRange({location, length}); }
    TRVTextRange selection() const { return view()->selectedExactRange(); }

    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};
