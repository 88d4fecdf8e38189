#pragma once

#include <QString>

#include <optional>

// Which files the local tree shows; each case's text value is its name.
enum class TRVLocalFileFilter { all, html, css, javascript, php, images, other };
// The order of the local tree.
enum class TRVLocalFileSort { name, dateModified, size, kind };

QString rawValue(TRVLocalFileFilter filter);
// The case whose text equals the argument exactly.
std::optional<TRVLocalFileFilter> localFileFilterFromRawValue(const QString &text);
QString rawValue(TRVLocalFileSort sort);
std::optional<TRVLocalFileSort> localFileSortFromRawValue(const QString &text);
