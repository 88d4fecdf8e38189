#include "palettes/element_library.h"

const QList<TRVElementCategory> &TRVElementCategory::all() {
    using Kind = TRVElementCategory::Kind;
    static const QList<TRVElementCategory> categories{
        {Kind::html, {}}, {Kind::form, {}}, {Kind::css, {}}, {Kind::jqueryMobile, {}}, {Kind::php, {}}, {Kind::markdown, {}},
    };
    return categories;
}

const TRVElement *TRVElementCategory::find(const QList<TRVElementCategory> &library, const QString &id) {
    for (const TRVElementCategory &category : library)
        for (const TRVElementGroup &group : category.groups)
            for (const TRVElement &element : group.elements)
                if (element.id == id) return &element;
    return nullptr;
}
