/*
 * Turns a JSON resource into typed groups of page elements and answers look-ups over them. Control
 * runs from all() through groupsOf() to a loader that opens the resource and passes its bytes to
 * parseLibrary(); each of these stages but the parser keeps its result in a function-local static,
 * so the first call may enter at either public function. The parser touches no shared state and
 * works on whatever bytes it is given. A category's position ties the stages together: array
 * order, enumerator value and order in the data must agree.
 */
#include "palettes/element_library.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>

#include <array>

namespace {

Q_LOGGING_CATEGORY(elementLibraryLog, "trv.elements")

using ElementKind = TRVElementCategory::Kind;

// Listed as the Kind enumerators are declared, because parseLibrary() fills its result by position
// in this array while groupsOf() indexes that result by the enumerator's value (css is 2 in both).
// Reordering this array and the data file alone would hand one category another's groups.
constexpr std::array<ElementKind, 6> kElementKinds{ElementKind::html, ElementKind::form,        ElementKind::css,
                                                   ElementKind::jqueryMobile, ElementKind::php, ElementKind::markdown};

const QString kElementLibraryResource = QStringLiteral(":/palettes/element_library.json");

// None for a missing key or a value of another type, so a caller can tell that apart from a string
// that is present but empty.
std::optional<QString> elementStringField(const QJsonObject &object, const char *key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// The six categories' groups, read from the compiled-in data file once.
const QList<QList<TRVElementGroup>> &loadedElementLibrary() {
    // C++ runs the initialiser of a local static once, even with several threads arriving
    // together. A failed load is kept as well: it is logged once and not tried again in this
    // process.
    static const QList<QList<TRVElementGroup>> library = [] {
        QFile file(kElementLibraryResource);
        QString error;
        std::optional<QList<QList<TRVElementGroup>>> parsed;
        if (!file.open(QIODevice::ReadOnly))
            error = QStringLiteral("The element library's data file could not be read.");
        else
            parsed = TRVElementCategory::parseLibrary(file.readAll(), &error);
        if (!parsed) {
            qCCritical(elementLibraryLog, "%s", qPrintable(error));
            // Six empty lists rather than none, so the result has the same shape as a good library
            // and every category simply shows no groups.
            return QList<QList<TRVElementGroup>>(qsizetype(kElementKinds.size()));
        }
        return *parsed;
    }();
    return library;
}

} // namespace

// These strings are also compared with the data file's "category" values, so changing one here
// without the other makes the whole library fail to load.
QString TRVElementCategory::rawValue(Kind kind) {
    switch (kind) {
    case Kind::html: return QStringLiteral("HTML");
    case Kind::form: return QStringLiteral("Form");
    case Kind::css: return QStringLiteral("CSS");
    case Kind::jqueryMobile: return QStringLiteral("jQuery Mobile");
    case Kind::php: return QStringLiteral("PHP");
    case Kind::markdown: return QStringLiteral("Markdown");
    }
    return {};
}

std::optional<TRVElementCategory::Kind> TRVElementCategory::fromRawValue(const QString &text) {
    for (Kind kind : kElementKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

// Only html and form ids are mapped: "paragraph" becomes "p" and "input-email" becomes "input",
// while the same ids under css come back as they are.
QString TRVElementCategory::tagFor(Kind kind, const QString &elementId) {
    if (kind != Kind::html && kind != Kind::form) return elementId;
    if (elementId == QLatin1String("image")) return QStringLiteral("img");
    if (elementId == QLatin1String("paragraph")) return QStringLiteral("p");
    if (elementId.startsWith(QLatin1String("input-"))) return QStringLiteral("input");
    return elementId;
}

// The image is recognised by its id and the inputs by their mapped tag, so the bare id "input"
// counts as well as "input-email".
bool TRVElementCategory::isVoidFor(Kind kind, const QString &elementId) {
    if (kind != Kind::html && kind != Kind::form) return false;
    return elementId == QLatin1String("image") || tagFor(kind, elementId) == QLatin1String("input");
}

// All or nothing: the first broken rule ends the read with its reason, and no partly filled
// library gets out. On success `error` is left as it was, so the caller must go by the returned
// value.
std::optional<QList<QList<TRVElementGroup>>> TRVElementCategory::parseLibrary(const QByteArray &json, QString *error) {
    auto fail = [error](const QString &reason) -> std::optional<QList<QList<TRVElementGroup>>> {
        if (error) *error = reason;
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(QStringLiteral("The element library is not a JSON object."));
    // A missing or mistyped "categories" becomes an empty array here and is then refused by the
    // size check.
    const QJsonArray categories = document.object().value(QLatin1String("categories")).toArray();
    if (categories.size() != qsizetype(kElementKinds.size()))
        return fail(QStringLiteral("The element library must hold exactly six categories."));
    QList<QList<TRVElementGroup>> library;
    // Both sets live across the whole loop, so an id may occur once in the entire library, not
    // once per category. That is what makes a search by id alone, as in find(), unambiguous.
    QSet<QString> elementIds;
    QSet<QString> groupIds;
    for (qsizetype c = 0; c < categories.size(); ++c) {
        const Kind kind = kElementKinds[size_t(c)];
        const QJsonObject category = categories[c].toObject();
        // The name must match the kind at that position; the second entry, c = 1, has to be
        // "Form". The message counts from one.
        if (category.value(QLatin1String("category")).toString() != rawValue(kind))
            return fail(QStringLiteral("Category %1 of the element library must be \"%2\".").arg(c + 1).arg(rawValue(kind)));
        QList<TRVElementGroup> groups;
        // A category without groups is accepted, unlike a group without elements, which is refused
        // below.
        for (const QJsonValue &groupValue : category.value(QLatin1String("groups")).toArray()) {
            const QJsonObject groupObject = groupValue.toObject();
            TRVElementGroup group;
            // A missing field is folded into an empty one, since both are refused in the same way.
            group.id = elementStringField(groupObject, "id").value_or(QString());
            group.title = elementStringField(groupObject, "title").value_or(QString());
            if (group.id.isEmpty() || group.title.isEmpty())
                return fail(QStringLiteral("A group of the category \"%1\" has no id or no title.").arg(rawValue(kind)));
            if (groupIds.contains(group.id))
                return fail(QStringLiteral("The group id \"%1\" appears twice in the element library.").arg(group.id));
            groupIds.insert(group.id);
            for (const QJsonValue &elementValue : groupObject.value(QLatin1String("elements")).toArray()) {
                const QJsonObject object = elementValue.toObject();
                const auto id = elementStringField(object, "id");
                const auto name = elementStringField(object, "name");
                const auto symbol = elementStringField(object, "symbol");
                const auto snippet = elementStringField(object, "snippet");
                // The snippet must be a string but may be empty; the other three must have text.
                if (!id || !name || !symbol || !snippet || id->isEmpty() || name->isEmpty() || symbol->isEmpty())
                    return fail(QStringLiteral("An element of the group \"%1\" lacks its id, name, symbol or snippet.")
                                    .arg(group.id));
                if (elementIds.contains(*id))
                    return fail(QStringLiteral("The element id \"%1\" appears twice in the element library.").arg(*id));
                elementIds.insert(*id);
                // Values are matched to TRVElement's fields by order, so a field added or moved
                // there must be followed here.
                group.elements.append({*id, *name, *symbol, *snippet, tagFor(kind, *id), isVoidFor(kind, *id)});
            }
            if (group.elements.isEmpty())
                return fail(QStringLiteral("The group \"%1\" of the element library is empty.").arg(group.id));
            groups.append(group);
        }
        library.append(groups);
    }
    return library;
}

// Returns a reference that stays good until the process ends, since each list is a static. A kind
// past the end of the library would get an empty list from value() instead of an out-of-range
// access.
const QList<TRVElementGroup> &TRVElementCategory::groupsOf(Kind kind) {
    // One table per category, built on its first request.
    auto build = [](Kind k) { return loadedElementLibrary().value(qsizetype(k)); };
    switch (kind) {
    case Kind::html: { static const QList<TRVElementGroup> groups = build(Kind::html); return groups; }
    case Kind::form: { static const QList<TRVElementGroup> groups = build(Kind::form); return groups; }
    case Kind::css: { static const QList<TRVElementGroup> groups = build(Kind::css); return groups; }
    case Kind::jqueryMobile: { static const QList<TRVElementGroup> groups = build(Kind::jqueryMobile); return groups; }
    case Kind::php: { static const QList<TRVElementGroup> groups = build(Kind::php); return groups; }
    case Kind::markdown: { static const QList<TRVElementGroup> groups = build(Kind::markdown); return groups; }
    }
    // Reached only by a value outside the enumeration; static so that the returned reference does
    // not dangle.
    static const QList<TRVElementGroup> none;
    return none;
}

qsizetype TRVElementCategory::elementCount() const {
    qsizetype count = 0;
    for (const TRVElementGroup &group : groups) count += group.elements.size();
    return count;
}

const QList<TRVElementCategory> &TRVElementCategory::all() {
    static const QList<TRVElementCategory> categories = [] {
        QList<TRVElementCategory> list;
        // Copying the groups is cheap, as QList shares its data until one copy is changed.
        for (Kind kind : kElementKinds) list.append({kind, groupsOf(kind)});
        return list;
    }();
    return categories;
}

// The pointer leads into the caller's list, so it holds only while that list lives and is not
// changed; do not pass a temporary. Ids are compared exactly, including case.
const TRVElement *TRVElementCategory::find(const QList<TRVElementCategory> &library, const QString &id) {
    for (const TRVElementCategory &category : library)
        for (const TRVElementGroup &group : category.groups)
            for (const TRVElement &element : group.elements)
                if (element.id == id) return &element;
    return nullptr;
}
