#include "tree/local_file_filter.h"

namespace {
constexpr TRVLocalFileFilter kFilters[] = {TRVLocalFileFilter::all, TRVLocalFileFilter::html,
                                           TRVLocalFileFilter::css, TRVLocalFileFilter::javascript,
                                           TRVLocalFileFilter::php, TRVLocalFileFilter::images,
                                           TRVLocalFileFilter::other};
constexpr TRVLocalFileSort kSorts[] = {TRVLocalFileSort::name, TRVLocalFileSort::dateModified,
                                       TRVLocalFileSort::size, TRVLocalFileSort::kind};
} // namespace

QString rawValue(TRVLocalFileFilter filter) {
    switch (filter) {
    case TRVLocalFileFilter::all: return QStringLiteral("all");
    case TRVLocalFileFilter::html: return QStringLiteral("html");
    case TRVLocalFileFilter::css: return QStringLiteral("css");
    case TRVLocalFileFilter::javascript: return QStringLiteral("javascript");
    case TRVLocalFileFilter::php: return QStringLiteral("php");
    case TRVLocalFileFilter::images: return QStringLiteral("images");
    case TRVLocalFileFilter::other: return QStringLiteral("other");
    }
    return {};
}

std::optional<TRVLocalFileFilter> localFileFilterFromRawValue(const QString &text) {
    for (auto f : kFilters)
        if (rawValue(f) == text) return f;
    return std::nullopt;
}

QString rawValue(TRVLocalFileSort sort) {
    switch (sort) {
    case TRVLocalFileSort::name: return QStringLiteral("name");
    case TRVLocalFileSort::dateModified: return QStringLiteral("dateModified");
    case TRVLocalFileSort::size: return QStringLiteral("size");
    case TRVLocalFileSort::kind: return QStringLiteral("kind");
    }
    return {};
}

std::optional<TRVLocalFileSort> localFileSortFromRawValue(const QString &text) {
    for (auto s : kSorts)
        if (rawValue(s) == text) return s;
    return std::nullopt;
}
