/*
 * Fills the set of callbacks through which a code text view expands and saves snippets and shows
 * image previews. They capture nothing and look up the shared store and window when called, so the
 * returned hooks depend on no local object.
 */
#include "app/workspace/editor_palettes.h"

#include "app/palettes/image_preview_window.h"
#include "palettes/snippet_expansion.h"
#include "palettes/snippet_store.h"

CodeTextViewHooks editorPaletteHooks() {
    CodeTextViewHooks hooks;
    hooks.expandSnippet = [](const QString &text, qsizetype caret,
                             TRVCodeLanguage language) -> std::optional<CodeTextViewHooks::Expansion> {
        const auto expansion = snippetExpansion(text, caret, language);
        if (!expansion) return std::nullopt;
        return CodeTextViewHooks::Expansion{expansion->range, expansion->body};
    };
    hooks.defaultSnippetName = [](const QString &body) { return TRVSnippetStore::defaultSnippetName(body); };
    hooks.saveSnippet = [](const QString &name, const QString &trigger, const QString &body) {
        TRVSnippetStore::shared().addSnippet(name, trigger, body);
    };
    // All views share one window, so the owner's id goes with the show, follow and hide calls to
    // tell whose preview is meant.
    hooks.showImagePreview = [](const CodeTextViewHooks::ImagePreview &card, const QUuid &owner) {
        ImagePreviewWindow::shared().show({card.file, card.image, card.isLoading, card.unavailableReason}, owner);
    };
    hooks.followImagePreview = [](const QUuid &owner) { ImagePreviewWindow::shared().followMouse(owner); };
    hooks.hideImagePreview = [](const QUuid &owner) { ImagePreviewWindow::shared().hide(owner); };
    return hooks;
}
