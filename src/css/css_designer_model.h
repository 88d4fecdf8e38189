#pragma once

#include "css/css_edits.h"
#include "css/css_rules.h"
#include "css/css_values.h"
#include "workspace/open_file.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

class Tabs;

// The CSS Designer's state: the rules of the selected tab, the selected rule,
// the shown editor tab and the add row's fields. The rules are read again off
// the main thread 200 ms after the selected tab or its text last changed; the
// latest request wins. Edits go through a runner that writes one edit into the
// tab (one undo step); the rules then follow the edit at once. An edit finds
// its rule in the rules shown when they were read from the tab's very text,
// else in a parse of the text, and the rules after it are the shown ones
// moved by the edit when it stays inside the rule's declarations, else a new
// parse. Main thread only.
class CSSDesignerModel : public QObject {
    Q_OBJECT
public:
    using Rules = std::vector<TRVCSSRule>;
    // Plans an edit of the rule with that key in a document (text, file name).
    using Plan = std::function<std::optional<TRVCSSEditPlan>(const QString &text, const QString &fileName,
                                                             const QString &key)>;
    // Runs a plan on the selected tab: none when the rule wasn't found, else
    // the tab's text as it is afterwards.
    using RunEdit = std::function<std::optional<QString>(const std::optional<QString> &selectedKey, const Plan &plan)>;

    enum class Tab { text, decoration, layout, all };
    static QString tabLabel(Tab tab);

    // What a re-read depends on. Two absent ids are equal.
    struct ParseKey {
        std::optional<QUuid> id;
        std::optional<TRVFileKind> kind;
        QString name;
        quint64 revision = 0;
        bool operator==(const ParseKey &) const = default;
    };

    // One row of a property table: the property, its label and its control
    // (a keyword menu carries its choices, the first being the empty one).
    enum class Ctrl { keyword, color, length, text };
    struct PropertyRow {
        QString name;
        QString label;
        Ctrl control = Ctrl::text;
        QStringList keywords;
    };
    static const std::vector<PropertyRow> &textRows();
    static const std::vector<PropertyRow> &decorationRows();
    static const std::vector<PropertyRow> &layoutRows();
    // The table of a property tab; empty for the All tab.
    static const std::vector<PropertyRow> &propertyRows(Tab tab);
    // The menu's entries: the property's, with a current value that isn't one of
    // them (case-sensitive) second.
    static QStringList keywordChoices(const PropertyRow &property, const QString &current);
    // The number trimmed of spaces and tabs, then the unit; empty for no number.
    static QString composeLength(const QString &number, const QString &unit);

    static constexpr int debounceMilliseconds = 200;

    CSSDesignerModel(Tabs &tabs, RunEdit runEdit, QObject *parent = nullptr);
    ~CSSDesignerModel() override;

    const Rules &rules() const { return m_rules; }
    const std::optional<QString> &selectedKey() const { return m_selectedKey; }
    // The first rule whose key is the selected key.
    const TRVCSSRule *selectedRule() const;
    std::optional<qsizetype> selectedIndex() const;
    Tab tab() const { return m_tab; }
    void setTab(Tab tab);

    const QString &newProperty() const { return m_newProperty; }
    const QString &newValue() const { return m_newValue; }
    void setNewProperty(const QString &text);
    void setNewValue(const QString &text);
    // Whether the add row's property holds more than spaces and tabs.
    bool canAddDeclaration() const;

    // A text tab of a .css, .html or .htm file is selected.
    bool selectedFileIsDesignable() const;
    ParseKey parseKey() const;
    // "1 selector", "12 selectors"; none without rules.
    std::optional<QString> selectorCountText() const;
    QString emptyListMessage() const;
    // The value the selected rule gives a property (its first declaration of
    // that name, any case).
    std::optional<QString> currentValue(const QString &name) const;

    // The number of the latest re-read request; older results are dropped.
    quint64 generation() const { return m_generation; }
    // Whether a re-read is waiting for its pause or its worker.
    bool isParsePending() const { return m_debounce.isActive() || m_running > 0; }
    // Whether the list waits for its first rules: a designable tab is
    // selected, no rules are shown and a re-read is under way.
    bool isLoading() const { return m_rules.empty() && isParsePending() && selectedFileIsDesignable(); }

    void selectRule(const QString &key);
    // The rules of a parse become the list; the selection stays when its key
    // is still there, else moves to the first rule.
    void applyRules(Rules rules);
    // How many times an edit's rules were made by reading the whole text
    // again (instead of moving the shown ones).
    int editParses() const { return m_editParses; }
    // Reads the selected tab's rules now, on this thread.
    void reloadRules();

    void setProperty(const QString &name, const QString &value);
    // The colour well's colour: the current value's, else mid grey.
    CSSColor pickerColor(const QString &name) const;
    // A colour picked in the well, written in hexadecimal.
    void pickColor(const QString &name, const CSSColor &color);
    // The length control's number committed: the unit is read again from the
    // current value, else the one the row was built with.
    void commitLengthNumber(const QString &name, const QString &text, const QString &builtUnit);
    // A unit chosen: the number is read again likewise; no number writes nothing.
    void chooseLengthUnit(const QString &name, const QString &unit, const QString &builtNumber);
    void setDeclarationName(qsizetype index, const QString &text);
    void setDeclarationValue(qsizetype index, const QString &text);
    void removeDeclaration(qsizetype index);
    // The add row: nothing when the property is blank; else the declaration
    // is inserted ("inherit" for an empty value) and both fields are emptied.
    void addDeclaration();

    // Runs on the worker before each parse, with the request's number (tests
    // delay a worker with it).
    void setWorkerHookForTesting(std::function<void(quint64)> hook) { m_workerHook = std::move(hook); }

signals:
    // The list of rules or the selected rule changed: rows are built again.
    void rulesChanged();
    void tabChanged();
    void addRowChanged();
    // isLoading changed.
    void loadingChanged();

private:
    // The selected tab's entry; none without a selection or without the tabs.
    const OpenFile *selectedTab() const;
    void parseKeyMayHaveChanged();
    void startParse();
    // Announces a change of isLoading.
    void noteLoading();
    // Finds the selected key's rule in the rules again.
    void findSelection();
    // Which text rules were read from: the document, its revision then, and the file name.
    struct ParsedFrom {
        QUuid id;
        quint64 revision = 0;
        QString name;
        bool operator==(const ParsedFrom &) const = default;
    };
    // The selected document's text as it is now; none without a selected document.
    std::optional<ParsedFrom> selectedText() const;
    // The list, with the text it was read from (none: not known);
    // `firstKey`, when given, is the first rule's key, made where the list was.
    void applyParsed(Rules rules, std::optional<ParsedFrom> from, std::optional<QString> firstKey = std::nullopt);
    // An edit of the selected rule, as it stands in `text`.
    using RuleEdit = std::function<std::optional<TRVCSSEdit>(const QString &text, const TRVCSSRule &rule)>;
    void runEdit(const RuleEdit &edit);

    // The window's tabs; gone with the window's state, when the list stays empty.
    QPointer<Tabs> m_tabs;
    RunEdit m_runEdit;
    Rules m_rules;
    std::optional<QString> m_selectedKey;
    Tab m_tab = Tab::text;
    QString m_newProperty;
    QString m_newValue;
    ParseKey m_parseKey;
    // Where the selected key's rule stands in the rules.
    std::optional<qsizetype> m_selectedIndex;
    // The text the rules were read from, when known.
    std::optional<ParsedFrom> m_parsedFrom;
    int m_editParses = 0;
    quint64 m_revision = 0;
    quint64 m_generation = 0;
    int m_running = 0;
    bool m_wasLoading = false;
    QTimer m_debounce;
    std::function<void(quint64)> m_workerHook;
};
