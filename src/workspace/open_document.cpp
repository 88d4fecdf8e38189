#include "workspace/open_document.h"

#include "workspace/tabs.h"

#include <algorithm>

namespace {

const QString &noText() {
    static const QString none;
    return none;
}

} // namespace

OpenDocument::OpenDocument(Tabs &tabs, QUuid id, QObject *parent) : QObject(parent), m_tabs(tabs), m_id(id) {
    m_modified = text() != savedText();
}

const QString &OpenDocument::text() const {
    if (m_closed) return m_closedText;
    const OpenFile *tab = m_tabs.tabEntry(m_id);
    return tab ? tab->text : noText();
}

const QString &OpenDocument::savedText() const {
    const OpenFile *tab = m_tabs.tabEntry(m_id);
    return tab ? tab->savedText : noText();
}

void OpenDocument::write(const QString &newText, TRVSavedText saved) {
    const QString &current = text();
    edit(0, current.size(), newText, saved);
}

void OpenDocument::edit(qsizetype position, qsizetype length, const QString &replacement, TRVSavedText saved) {
    {
        const QString &current = text();
        position = std::clamp<qsizetype>(position, 0, current.size());
        length = std::clamp<qsizetype>(length, 0, current.size() - position);
        std::optional<TRVTextChange> change =
            smallestChange(position, QStringView(current).mid(position, length), replacement);
        if (change) applyChanges({std::move(*change)}, true);
    }
    if (saved == TRVSavedText::follows) {
        setSaved(text());
        emit reloaded();
    }
}

void OpenDocument::applyChanges(std::vector<TRVTextChange> changes, bool record) {
    if (hasEditor()) {
        m_editor.apply(std::move(changes), record);
        return;
    }
    // From the last to the first, so earlier positions stay valid.
    for (size_t k = changes.size(); k-- > 0;) {
        const TRVTextChange &c = changes[k];
        applyInPlace(c.position, c.removed.size(), c.inserted);
    }
    if (record) {
        TRVTextStep step;
        step.changes = std::move(changes);
        m_history.push(std::move(step));
    }
}

void OpenDocument::applyInPlace(qsizetype position, qsizetype length, const QString &replacement) {
    if (m_closed) {
        // The editor still shows the closed tab: it keeps its own text.
        position = std::clamp<qsizetype>(position, 0, m_closedText.size());
        length = std::clamp<qsizetype>(length, 0, m_closedText.size() - position);
        m_closedText.replace(position, length, replacement);
        return;
    }
    OpenFile *tab = m_tabs.tabEntry(m_id);
    if (!tab) return;
    position = std::clamp<qsizetype>(position, 0, tab->text.size());
    length = std::clamp<qsizetype>(length, 0, tab->text.size() - position);
    if (length == 0 && replacement.isEmpty()) return;
    tab->text.replace(position, length, replacement);
    m_tabs.announceTextEdit(m_id);
    emit textChanged(position, length, replacement.size());
    updateModified();
}

void OpenDocument::markSaved(const QString &savedNow) {
    setSaved(savedNow);
    emit saved();
}

void OpenDocument::setSavedText(const QString &value) { setSaved(value); }

void OpenDocument::setSaved(const QString &value) {
    OpenFile *tab = m_tabs.tabEntry(m_id);
    if (!tab || tab->savedText == value) {
        updateModified();
        return;
    }
    tab->savedText = value;
    m_tabs.announceListEdit();
    updateModified();
}

void OpenDocument::updateModified() {
    const bool modified = text() != savedText();
    if (modified == m_modified) return;
    m_modified = modified;
    emit modifiedChanged(modified);
}

void OpenDocument::undo() {
    if (hasEditor() && m_editor.undo) return m_editor.undo();
    if (m_history.undoSteps.empty()) return;
    TRVTextStep step = std::move(m_history.undoSteps.back());
    m_history.undoSteps.pop_back();
    applyChanges(step.inverse(), false);
    m_history.redoSteps.push_back(std::move(step));
    m_history.mayCoalesce = false;
}

void OpenDocument::redo() {
    if (hasEditor() && m_editor.redo) return m_editor.redo();
    if (m_history.redoSteps.empty()) return;
    TRVTextStep step = std::move(m_history.redoSteps.back());
    m_history.redoSteps.pop_back();
    applyChanges(step.changes, false);
    m_history.undoSteps.push_back(std::move(step));
    m_history.mayCoalesce = false;
}

void OpenDocument::attachEditor(QObject *owner, Editor editor) {
    m_editorOwner = owner;
    m_editor = std::move(editor);
}

void OpenDocument::detachEditor(QObject *owner) {
    if (m_editorOwner != owner) return;
    m_editorOwner = nullptr;
    m_editor = {};
}

void OpenDocument::listChanged(bool textChanged) {
    if (textChanged) m_history.clear();
    updateModified();
}

void OpenDocument::close(const QString &lastText) {
    if (m_closed) return;
    m_closedText = lastText;
    m_closed = true;
    m_history.clear();
    emit closed();
}
