/*
 * Turns a declaration edit into a change of the selected tab's text. Callers name the rule by its
 * key; applyPlan hands the tab's current text, file name and key to a planner, then writes the
 * range the plan gives into the tab's document. The declaration operations go through
 * withSelectedRule and return freshly parsed rules, while run returns the text for a caller that
 * follows the edit itself. No text or rules are kept between calls, so a change made elsewhere in
 * the document is picked up by the next one.
 */
#include "app/palettes/css_designer_edits.h"

#include "css/css_values.h"
#include "workspace/open_document.h"
#include "workspace/tabs.h"

CSSDesignerEdits::CSSDesignerEdits(Tabs &tabs) : m_tabs(&tabs) {}

// Tabs is held by a QPointer, so this gives an empty list once Tabs has been destroyed. Unlike
// applyPlan it also tests the file name, so a text tab that is not a designer file gives an empty
// list too.
CSSDesignerEdits::Rules CSSDesignerEdits::reloadRules() const {
    if (!m_tabs) return {};
    const std::optional<OpenFile> tab = m_tabs->selectedFile();
    if (!tab || tab->kind != TRVFileKind::text || !isCSSDesignerFile(tab->name)) return {};
    return parseCSSRules(m_tabs->selectedDocument()->text(), tab->name);
}

// True means the rule was found, not that the text changed: a plan without an edit leaves the
// document alone and still counts as success.
template<typename Plan>
bool CSSDesignerEdits::applyPlan(const std::optional<QString> &selectedKey, Plan plan) {
    if (!m_tabs || !selectedKey) return false;
    const std::optional<OpenFile> tab = m_tabs->selectedFile();
    if (!tab || tab->kind != TRVFileKind::text) return false;
    const std::optional<TRVCSSEditPlan> planned = plan(m_tabs->selectedDocument()->text(), tab->name, *selectedKey);
    if (!planned || !planned->ruleFound) return false;
    // The selected tab's document takes the edit as one undo step, shown in the editor or not.
    if (planned->edit)
        if (OpenDocument *document = m_tabs->document(tab->id))
            document->edit(planned->edit->range.location, planned->edit->range.length, planned->edit->replacement,
                           TRVSavedText::stays);
    return true;
}

template<typename Plan>
std::optional<CSSDesignerEdits::Rules> CSSDesignerEdits::withSelectedRule(const std::optional<QString> &selectedKey, Plan plan) {
    // No value means there was no rule to edit; an empty list is a real result and must not be
    // taken for it.
    if (!applyPlan(selectedKey, plan)) return std::nullopt;
    return reloadRules();
}

std::optional<QString> CSSDesignerEdits::run(const std::optional<QString> &selectedKey, const Planner &plan) {
    if (!applyPlan(selectedKey, plan) || !m_tabs) return std::nullopt;
    const OpenDocument *document = m_tabs->selectedDocument();
    return document ? std::optional<QString>(document->text()) : std::nullopt;
}

std::optional<CSSDesignerEdits::Rules> CSSDesignerEdits::setProperty(const std::optional<QString> &selectedKey,
                                                                     const QString &name, const QString &value) {
    // The captures are by reference because the plan runs before this call returns.
    return withSelectedRule(selectedKey, [&](const QString &text, const QString &fileName, const QString &key) {
        return cssSetProperty(text, fileName, key, name, value);
    });
}

std::optional<CSSDesignerEdits::Rules>
CSSDesignerEdits::setDeclarationValue(const std::optional<QString> &selectedKey, qsizetype index, const QString &text) {
    return withSelectedRule(selectedKey, [&](const QString &document, const QString &fileName, const QString &key) {
        return cssSetDeclarationValue(document, fileName, key, index, text);
    });
}

std::optional<CSSDesignerEdits::Rules>
CSSDesignerEdits::setDeclarationName(const std::optional<QString> &selectedKey, qsizetype index, const QString &text) {
    return withSelectedRule(selectedKey, [&](const QString &document, const QString &fileName, const QString &key) {
        return cssSetDeclarationName(document, fileName, key, index, text);
    });
}

std::optional<CSSDesignerEdits::Rules> CSSDesignerEdits::removeDeclaration(const std::optional<QString> &selectedKey,
                                                                           qsizetype index) {
    return withSelectedRule(selectedKey, [&](const QString &document, const QString &fileName, const QString &key) {
        return cssRemoveDeclaration(document, fileName, key, index);
    });
}

std::optional<CSSDesignerEdits::Rules> CSSDesignerEdits::insertDeclaration(const std::optional<QString> &selectedKey,
                                                                           const QString &name, const QString &value) {
    return withSelectedRule(selectedKey, [&](const QString &document, const QString &fileName, const QString &key) {
        return cssInsertDeclaration(document, fileName, key, name, value);
    });
}

std::optional<CSSDesignerEdits::Rules> CSSDesignerEdits::addDeclaration(const std::optional<QString> &selectedKey,
                                                                        QString &newProperty, QString &newValue) {
    // The trimming serves this test alone; the planner gets both strings as they were typed.
    if (trimmedSpacesAndTabs(newProperty).isEmpty()) return std::nullopt;
    std::optional<Rules> rules = withSelectedRule(selectedKey, [&](const QString &document, const QString &fileName,
                                                                    const QString &key) {
        return cssAddDeclaration(document, fileName, key, newProperty, newValue);
    });
    // Cleared after the edit, since the planner reads these same strings by reference and would
    // otherwise be given blanks.
    newProperty.clear();
    newValue.clear();
    return rules;
}
