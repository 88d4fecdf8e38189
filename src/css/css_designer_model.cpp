/*
 * Keeps the rules of the selected tab in step with its text and turns the designer's controls into
 * edits of that text. A change of tab or text goes through parseKeyMayHaveChanged, which starts a
 * pause; startParse then reads the rules on a pool thread and applyParsed shows them. Edits take a
 * shorter way: runEdit hands a plan to the runner and brings the rules up to date itself. Both
 * ways raise m_generation, and a background result that carries an older number is dropped.
 */
#include "css/css_designer_model.h"

#include "css/css_values.h"
#include "platform/detached_task.h"
#include "workspace/tabs.h"

#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <utility>

namespace {

// The rules of a text, with the first rule's key: a rule of a huge selector
// list makes a key of megabytes, built here rather than on the main thread.
struct ParsedRules {
    CSSDesignerModel::Rules rules;
    std::optional<QString> firstKey;
};

// The parameters are taken by value because the coroutine goes on after its caller has returned.
// The worker gets copies of the text and name and never touches the model.
QCoro::Task<> parseInBackground(QPointer<CSSDesignerModel> model, quint64 generation, QString text, QString name,
                                std::function<void(quint64)> hook,
                                std::function<void(quint64, CSSDesignerModel::Rules, std::optional<QString>)> deliver) {
    // Handed over in a shared pointer: the future's result is a copy, and
    // copying every rule would take the main thread a while.
    QFuture<std::shared_ptr<ParsedRules>> parsing =
        QtConcurrent::run(QThreadPool::globalInstance(), [generation, text, name, hook] {
            if (hook) hook(generation);
            auto parsed = std::make_shared<ParsedRules>();
            parsed->rules = parseCSSRules(text, name);
            if (!parsed->rules.empty()) parsed->firstKey = parsed->rules.front().key();
            return parsed;
        });
    const std::shared_ptr<ParsedRules> parsed = co_await parsing;
    // `deliver` holds a bare pointer to the model, so it may run only while the QPointer shows the
    // model still exists.
    if (model) deliver(generation, std::move(parsed->rules), std::move(parsed->firstKey));
}

// The key's rule in the rules: its position.
std::optional<size_t> ruleIndex(const CSSDesignerModel::Rules &rules, const QString &key) {
    // The subtraction holds because findCSSRule points into the vector it was given; the position,
    // unlike the pointer, is still usable after the rules move.
    const TRVCSSRule *rule = findCSSRule(rules, key);
    return rule ? std::optional<size_t>(size_t(rule - rules.data())) : std::nullopt;
}

} // namespace

QString CSSDesignerModel::tabLabel(Tab tab) {
    switch (tab) {
    case Tab::text: return QStringLiteral("Text");
    case Tab::decoration: return QStringLiteral("Decoration");
    case Tab::layout: return QStringLiteral("Layout");
    case Tab::all: return QStringLiteral("All");
    }
    return {};
}

const std::vector<CSSDesignerModel::PropertyRow> &CSSDesignerModel::textRows() {
    // Built on the first call and kept for the life of the program, so references to its rows stay
    // valid. Each keyword list starts with the empty choice, which keywordChoices relies on.
    static const std::vector<PropertyRow> table{
        {"color", "Color", Ctrl::color, {}},
        {"font-size", "Size", Ctrl::length, {}},
        {"font-weight", "Weight", Ctrl::keyword,
         {"", "normal", "bold", "lighter", "bolder", "100", "200", "300", "400", "500", "600", "700", "800", "900"}},
        {"font-style", "Style", Ctrl::keyword, {"", "normal", "italic", "oblique"}},
        {"text-align", "Align", Ctrl::keyword, {"", "left", "center", "right", "justify"}},
        {"text-transform", "Transform", Ctrl::keyword, {"", "none", "uppercase", "lowercase", "capitalize"}},
        {"font-variant", "Variant", Ctrl::keyword, {"", "normal", "small-caps"}},
        {"line-height", "Line Height", Ctrl::length, {}},
        {"letter-spacing", "Spacing", Ctrl::length, {}},
        {"font-family", "Family", Ctrl::text, {}},
    };
    return table;
}

const std::vector<CSSDesignerModel::PropertyRow> &CSSDesignerModel::decorationRows() {
    static const std::vector<PropertyRow> table{
        {"text-decoration", "Decoration", Ctrl::keyword, {"", "none", "underline", "overline", "line-through"}},
        {"background-color", "Background", Ctrl::color, {}},
        {"opacity", "Opacity", Ctrl::length, {}},
        {"border", "Border", Ctrl::text, {}},
        {"border-radius", "Radius", Ctrl::length, {}},
        {"box-shadow", "Shadow", Ctrl::text, {}},
        {"outline", "Outline", Ctrl::text, {}},
    };
    return table;
}

const std::vector<CSSDesignerModel::PropertyRow> &CSSDesignerModel::layoutRows() {
    // A shorthand such as margin can hold several lengths ("0 auto"), so it has a free text field
    // rather than a number with one unit.
    static const std::vector<PropertyRow> table{
        {"display", "Display", Ctrl::keyword, {"", "block", "inline", "inline-block", "flex", "grid", "none"}},
        {"position", "Position", Ctrl::keyword, {"", "static", "relative", "absolute", "fixed", "sticky"}},
        {"width", "Width", Ctrl::length, {}},
        {"height", "Height", Ctrl::length, {}},
        {"margin", "Margin", Ctrl::text, {}},
        {"padding", "Padding", Ctrl::text, {}},
        {"flex-direction", "Direction", Ctrl::keyword, {"", "row", "column", "row-reverse", "column-reverse"}},
        {"justify-content", "Justify", Ctrl::keyword,
         {"", "flex-start", "center", "flex-end", "space-between", "space-around", "space-evenly"}},
        {"align-items", "Align Items", Ctrl::keyword, {"", "stretch", "flex-start", "center", "flex-end", "baseline"}},
        {"gap", "Gap", Ctrl::length, {}},
    };
    return table;
}

const std::vector<CSSDesignerModel::PropertyRow> &CSSDesignerModel::propertyRows(Tab tab) {
    // The function returns a reference, so even the empty table has to outlive the call.
    static const std::vector<PropertyRow> none;
    switch (tab) {
    case Tab::text: return textRows();
    case Tab::decoration: return decorationRows();
    case Tab::layout: return layoutRows();
    case Tab::all: break;
    }
    return none;
}

QStringList CSSDesignerModel::keywordChoices(const PropertyRow &property, const QString &current) {
    QStringList choices = property.keywords;
    // Position 1 keeps the empty choice first, and needs the list to hold at least that one. For
    // font-style, a current "Italic" gives "", "Italic", "normal", "italic", "oblique".
    if (!current.isEmpty() && !choices.contains(current, Qt::CaseSensitive)) choices.insert(1, current);
    return choices;
}

QString CSSDesignerModel::composeLength(const QString &number, const QString &unit) {
    const QString trimmed = trimmedSpacesAndTabs(number);
    return trimmed.isEmpty() ? QString() : trimmed + unit;
}

CSSDesignerModel::CSSDesignerModel(Tabs &tabs, RunEdit runEdit, QObject *parent)
    : QObject(parent), m_tabs(&tabs), m_runEdit(std::move(runEdit)) {
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounceMilliseconds);
    connect(&m_debounce, &QTimer::timeout, this, &CSSDesignerModel::startParse);
    // isLoading depends on whether the list is empty, so each change of the rules checks it again.
    connect(this, &CSSDesignerModel::rulesChanged, this, &CSSDesignerModel::noteLoading);
    connect(&tabs, &Tabs::selectedFileIDChanged, this, &CSSDesignerModel::parseKeyMayHaveChanged);
    connect(&tabs, &Tabs::openFilesChanged, this, &CSSDesignerModel::parseKeyMayHaveChanged);
    connect(&tabs, &Tabs::selectedTextEdited, this, [this] {
        // Typing leaves the tab's id, kind and name as they were; without a new revision the parse
        // key would compare equal and the edit would go unnoticed.
        ++m_revision;
        parseKeyMayHaveChanged();
    });
    // The window's state went: nothing left to show.
    connect(&tabs, &QObject::destroyed, this, [this] {
        m_debounce.stop();
        // Makes a worker that is still running deliver an outdated number, so its rules can't
        // refill the list.
        ++m_generation;
        if (m_rules.empty()) return;
        m_rules.clear();
        m_selectedIndex.reset();
        emit rulesChanged();
    });
    // Recorded before any signal arrives, so one that changes nothing relevant doesn't restart the
    // first pause.
    m_parseKey = parseKey();
    if (selectedFileIsDesignable()) m_debounce.start();
    m_wasLoading = isLoading();
}

// Compares isLoading with the state last announced and signals only a difference. It has to run
// after a change to what isLoading reads: the rules, the timer, m_running or the selected tab.
void CSSDesignerModel::noteLoading() {
    if (isLoading() == m_wasLoading) return;
    m_wasLoading = !m_wasLoading;
    emit loadingChanged();
}

CSSDesignerModel::~CSSDesignerModel() = default;

const TRVCSSRule *CSSDesignerModel::selectedRule() const {
    // The index is used unchecked, so code that replaces or clears m_rules must call findSelection
    // or reset m_selectedIndex before anyone can ask for the rule.
    return m_selectedIndex ? &m_rules[size_t(*m_selectedIndex)] : nullptr;
}

std::optional<qsizetype> CSSDesignerModel::selectedIndex() const { return m_selectedIndex; }

void CSSDesignerModel::findSelection() {
    const TRVCSSRule *rule = m_selectedKey ? findCSSRule(m_rules, *m_selectedKey) : nullptr;
    m_selectedIndex = rule ? std::optional<qsizetype>(rule - m_rules.data()) : std::nullopt;
}

void CSSDesignerModel::setTab(Tab tab) {
    if (tab == m_tab) return;
    m_tab = tab;
    emit tabChanged();
}

void CSSDesignerModel::setNewProperty(const QString &text) {
    if (text == m_newProperty) return;
    m_newProperty = text;
    emit addRowChanged();
}

void CSSDesignerModel::setNewValue(const QString &text) {
    if (text == m_newValue) return;
    m_newValue = text;
    emit addRowChanged();
}

bool CSSDesignerModel::canAddDeclaration() const { return !trimmedSpacesAndTabs(m_newProperty).isEmpty(); }

const OpenFile *CSSDesignerModel::selectedTab() const {
    if (!m_tabs) return nullptr;
    const std::optional<qsizetype> index = m_tabs->selectedFileIndex();
    // Points into the list of tabs, so the result must not be kept across a change to that list.
    return index ? &m_tabs->openFiles().at(*index) : nullptr;
}

bool CSSDesignerModel::selectedFileIsDesignable() const {
    const OpenFile *tab = selectedTab();
    return tab && tab->kind == TRVFileKind::text && isCSSDesignerFile(tab->name);
}

CSSDesignerModel::ParseKey CSSDesignerModel::parseKey() const {
    ParseKey key;
    if (m_tabs) key.id = m_tabs->selectedFileID();
    if (const OpenFile *tab = selectedTab()) {
        key.kind = tab->kind;
        // The name is part of the key because renaming a tab can make it designable or end that,
        // with no change to its text.
        key.name = tab->name;
    }
    key.revision = m_revision;
    return key;
}

std::optional<QString> CSSDesignerModel::selectorCountText() const {
    if (m_rules.empty()) return std::nullopt;
    if (m_rules.size() == 1) return QStringLiteral("1 selector");
    return QStringLiteral("%1 selectors").arg(m_rules.size());
}

QString CSSDesignerModel::emptyListMessage() const {
    const OpenFile *tab = selectedTab();
    if (!tab || tab->kind != TRVFileKind::text) return QStringLiteral("No file open.");
    if (isCSSDesignerFile(tab->name))
        return QStringLiteral("No CSS rules found. Add a rule to the stylesheet, or a <style> block to the page.");
    return QStringLiteral("The CSS Designer works on .css files and the <style> blocks of HTML pages.");
}

std::optional<QString> CSSDesignerModel::currentValue(const QString &name) const {
    const TRVCSSRule *rule = selectedRule();
    if (!rule) return std::nullopt;
    for (const TRVCSSDeclaration &declaration : rule->declarations)
        if (declaration.property.compare(name, Qt::CaseInsensitive) == 0) return declaration.value;
    return std::nullopt;
}

void CSSDesignerModel::selectRule(const QString &key) {
    // With nothing selected the optional is empty and equals no key, so a first selection always
    // goes through.
    if (m_selectedKey == key) return;
    m_selectedKey = key;
    findSelection();
    emit rulesChanged();
}

// Without a known source, the next edit doesn't rely on these rules and looks its rule up in the
// text instead.
void CSSDesignerModel::applyRules(Rules rules) { applyParsed(std::move(rules), std::nullopt); }

std::optional<CSSDesignerModel::ParsedFrom> CSSDesignerModel::selectedText() const {
    const OpenDocument *document = m_tabs ? m_tabs->selectedDocument() : nullptr;
    if (!document) return std::nullopt;
    // The id, revision and name stand for the text, so two states are compared without comparing
    // whole documents.
    return ParsedFrom{document->id(), document->revision(), document->name()};
}

void CSSDesignerModel::applyParsed(Rules rules, std::optional<ParsedFrom> from, std::optional<QString> firstKey) {
    m_parsedFrom = std::move(from);
    m_rules = std::move(rules);
    // Has to follow the new list, since the old index may point at another rule or past the end.
    findSelection();
    if (!m_selectedIndex) {
        // Reached when the selected key is gone or was never set. With rules h1 and p and a
        // selected "div", the selection moves to h1; with no rules the key is cleared. The
        // worker's key is preferred because building one here can be slow.
        m_selectedKey = m_rules.empty() ? std::nullopt
                        : firstKey      ? std::move(firstKey)
                                        : std::optional<QString>(m_rules.front().key());
        findSelection();
    }
    emit rulesChanged();
}

void CSSDesignerModel::reloadRules() {
    // A background result older than this read is dropped.
    ++m_generation;
    const OpenFile *tab = selectedTab();
    // Unlike parseKeyMayHaveChanged, this way also forgets the selected key, because applyParsed
    // clears it for an empty list.
    if (!tab || tab->kind != TRVFileKind::text || !isCSSDesignerFile(tab->name))
        applyRules({});
    else
        applyParsed(parseCSSRules(m_tabs->selectedDocument()->text(), tab->name), selectedText());
}

void CSSDesignerModel::parseKeyMayHaveChanged() {
    ParseKey key = parseKey();
    // The tabs also signal changes that don't affect the rules; returning here keeps those from
    // prolonging the pause or dropping a running parse.
    if (key == m_parseKey) return;
    m_parseKey = std::move(key);
    // Raised now and not only when the pause ends, so a worker still reading the older text can't
    // deliver in between.
    ++m_generation;
    if (!selectedFileIsDesignable()) {
        // Emptied at once; the selection is kept for when the sheet comes back.
        m_debounce.stop();
        if (!m_rules.empty()) {
            m_rules.clear();
            m_selectedIndex.reset();
            emit rulesChanged();
        }
        // Needed even when the list was already empty: stopping the pause may itself have ended
        // the loading state.
        noteLoading();
        return;
    }
    // Starting a running timer begins its interval again: changes at 0 and 150 ms lead to one
    // parse at 350 ms. Until then the old rules stay shown, and m_parsedFrom tells runEdit that
    // they belong to another text.
    m_debounce.start();
    noteLoading();
}

void CSSDesignerModel::startParse() {
    const OpenFile *tab = selectedTab();
    if (!tab || tab->kind != TRVFileKind::text || !isCSSDesignerFile(tab->name)) return;
    const quint64 generation = ++m_generation;
    ++m_running;
    // The text and its identity are taken together on the main thread, so the rules are later
    // labelled with the text they came from even if the tab has changed meanwhile.
    startDetached([this, generation, text = m_tabs->selectedDocument()->text(), name = tab->name,
                   from = selectedText()]() {
        return parseInBackground(this, generation, text, name, m_workerHook,
                                 [this, from](quint64 done, Rules rules, std::optional<QString> firstKey) {
            // Counted down for dropped results too, or isParsePending would stay true. It comes
            // before applyParsed so that an empty result ends the loading state when rulesChanged
            // is sent.
            --m_running;
            // If request 5 is running and an edit raises the number to 6, the result of 5 is
            // discarded here.
            if (done == m_generation) applyParsed(std::move(rules), from, std::move(firstKey));
            // A dropped result sends no rulesChanged, so the loading state is checked here as
            // well.
            noteLoading();
        });
    });
}

// Gets the edit from the callback, lets the runner write it, then updates the shown rules without
// waiting for the pause. The plan fills `planned` and holds references to locals, so the runner
// must call it before returning and must not keep it.
void CSSDesignerModel::runEdit(const RuleEdit &edit) {
    if (!m_runEdit || !m_tabs) return;
    // What the plan found, for following the edit afterwards.
    struct Planned {
        QString text;
        QString fileName;
        std::optional<size_t> knownIndex;
        std::optional<TRVCSSEdit> edit;
    };
    std::optional<Planned> planned;
    const Plan plan = [&](const QString &text, const QString &fileName, const QString &key) -> std::optional<TRVCSSEditPlan> {
        // The shown rules serve when they were read from this very text.
        const bool known = m_parsedFrom && fileName == m_parsedFrom->name && selectedText() == m_parsedFrom;
        const std::optional<size_t> index = known ? ruleIndex(m_rules, key) : std::nullopt;
        std::optional<TRVCSSRule> parsed;
        if (!index) {
            parsed = parseCSSRule(text, fileName, key);
            // Leaves `planned` empty, so the shown rules aren't touched after the runner returns.
            if (!parsed) return TRVCSSEditPlan{};
        }
        // Keeps the text from before the edit, because patchCSSRules needs both it and the text
        // afterwards.
        planned = Planned{text, fileName, index, edit(text, index ? m_rules[*index] : *parsed)};
        return TRVCSSEditPlan{true, planned->edit};
    };
    const std::optional<QString> after = m_runEdit(m_selectedKey, plan);
    if (!after || !planned) return;
    // A parse that began before this edit may have read the older text, so its result must no
    // longer count.
    ++m_generation;
    if (!planned->edit) {
        // Nothing was written: the rules stay as they are.
        if (!(m_parsedFrom && planned->knownIndex)) {
            ++m_editParses;
            applyParsed(parseCSSRules(*after, planned->fileName), selectedText());
        } else {
            // No rule changed, but the signal has the rows built again, so a field holding refused
            // input shows the rule's real value.
            emit rulesChanged();
        }
        return;
    }
    std::optional<Rules> moved;
    // Only rules read from this very text can be moved. The list is given away here, so nothing
    // may read m_rules or the selected rule until applyParsed has put a list back.
    if (planned->knownIndex)
        moved = patchCSSRules(std::move(m_rules), *planned->knownIndex, planned->text, *after, planned->edit->range,
                              planned->edit->replacement);
    if (!moved) {
        ++m_editParses;
        moved = parseCSSRules(*after, planned->fileName);
    }
    // The source is taken after the write, so the next edit finds it matching and can use the
    // shown rules without a parse.
    applyParsed(std::move(*moved), selectedText());
    // These are the rules of the text as it now is: the pause's re-read would
    // read them again.
    m_debounce.stop();
    // applyParsed signalled while the pause could still be running; with an empty list, stopping
    // it changes isLoading once more.
    noteLoading();
}

void CSSDesignerModel::setProperty(const QString &name, const QString &value) {
    // Capturing by reference is enough, since runEdit is done with the callback when it returns.
    // The same holds for the other edits below.
    runEdit([&](const QString &text, const TRVCSSRule &rule) { return cssSetPropertyEdit(text, rule, name, value); });
}

CSSColor CSSDesignerModel::pickerColor(const QString &name) const {
    if (const std::optional<CSSColor> color = parseCSSColor(currentValue(name).value_or(QString()))) return *color;
    // The ".0" matters: 128 / 255 in integers would be 0, giving black instead of about 0.502.
    return CSSColor{128 / 255.0, 128 / 255.0, 128 / 255.0, 1};
}

void CSSDesignerModel::pickColor(const QString &name, const CSSColor &color) { setProperty(name, cssHexString(color)); }

void CSSDesignerModel::commitLengthNumber(const QString &name, const QString &text, const QString &builtUnit) {
    const auto split = splitCSSLength(currentValue(name).value_or(QString()));
    // With a current "12px", committing "14" writes "14px". A blank number passes an empty value
    // on to setProperty, whereas chooseLengthUnit stops at one.
    setProperty(name, composeLength(text, split ? split->second : builtUnit));
}

void CSSDesignerModel::chooseLengthUnit(const QString &name, const QString &unit, const QString &builtNumber) {
    const auto split = splitCSSLength(currentValue(name).value_or(QString()));
    // Only the unit is swapped and the number isn't converted: "12px" with "em" becomes "12em".
    const QString value = composeLength(split ? split->first : builtNumber, unit);
    // A unit alone is no length: nothing is written.
    if (value.isEmpty()) return;
    setProperty(name, value);
}

void CSSDesignerModel::setDeclarationName(qsizetype index, const QString &text) {
    // Goes by position and not by name, so the second of two declarations of the same property can
    // be edited too.
    runEdit([&](const QString &, const TRVCSSRule &rule) { return cssDeclarationNameEdit(rule, index, text); });
}

void CSSDesignerModel::setDeclarationValue(qsizetype index, const QString &text) {
    runEdit([&](const QString &document, const TRVCSSRule &rule) { return cssDeclarationValueEdit(document, rule, index, text); });
}

void CSSDesignerModel::removeDeclaration(qsizetype index) {
    runEdit([&](const QString &document, const TRVCSSRule &rule) { return cssRemoveDeclarationEdit(document, rule, index); });
}

void CSSDesignerModel::addDeclaration() {
    if (!canAddDeclaration()) return;
    // Emptied first, so rows rebuilt by the edit show the empty add row.
    const QString property = std::exchange(m_newProperty, QString());
    const QString value = std::exchange(m_newValue, QString());
    emit addRowChanged();
    runEdit([&](const QString &document, const TRVCSSRule &rule) {
        // Trimmed the same way as in canAddDeclaration, so the name is never empty here. An
        // insertion always yields an edit, hence the plain wrapping in an optional.
        return std::optional(cssInsertDeclarationEdit(document, rule, trimmedSpacesAndTabs(property), trimmedSpacesAndTabs(value)));
    });
}
