#pragma once

#include "css/css_edits.h"
#include "css/css_rules.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class Tabs;

// Writes the CSS Designer's declaration edits into the selected tab: each edit
// is computed from a fresh parse of the tab's text, replaces one range through
// the window's find state (one undo step of the editor), and the changed text
// is parsed again.
//
// An edit that finds no selected rule (no tab, not a text tab, no key, or no
// rule with that key) does nothing and gives none; otherwise it gives the
// rules of the text as it now is, whether or not anything was written (the
// designer shows them). Main thread only.
class CSSDesignerEdits {
public:
    explicit CSSDesignerEdits(Tabs &tabs);

    using Rules = std::vector<TRVCSSRule>;

    // The rules of the selected tab when it can be designed (a text tab of a
    // designer file), else an empty list.
    Rules reloadRules() const;

    std::optional<Rules> setProperty(const std::optional<QString> &selectedKey, const QString &name,
                                     const QString &value);
    std::optional<Rules> setDeclarationValue(const std::optional<QString> &selectedKey, qsizetype index,
                                             const QString &text);
    std::optional<Rules> setDeclarationName(const std::optional<QString> &selectedKey, qsizetype index,
                                            const QString &text);
    std::optional<Rules> removeDeclaration(const std::optional<QString> &selectedKey, qsizetype index);
    std::optional<Rules> insertDeclaration(const std::optional<QString> &selectedKey, const QString &name,
                                           const QString &value);
    // The add row's button: a blank name does nothing; otherwise the
    // declaration is inserted and both fields are emptied.
    std::optional<Rules> addDeclaration(const std::optional<QString> &selectedKey, QString &newProperty,
                                        QString &newValue);

    // Plans an edit of the rule with that key in a document (text, file name).
    using Planner = std::function<std::optional<TRVCSSEditPlan>(const QString &text, const QString &fileName,
                                                             const QString &key)>;
    // Runs a plan on the selected tab like the operations above, but gives
    // the tab's text as it now is instead of its rules (the designer follows
    // the edit itself).
    std::optional<QString> run(const std::optional<QString> &selectedKey, const Planner &plan);

private:
    // Runs one planned edit on the selected tab's text and rule: false when
    // no rule was found.
    template<typename Plan>
    bool applyPlan(const std::optional<QString> &selectedKey, Plan plan);
    template<typename Plan>
    std::optional<Rules> withSelectedRule(const std::optional<QString> &selectedKey, Plan plan);

    QPointer<Tabs> m_tabs;
};
