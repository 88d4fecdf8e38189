#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The text of a preview page, made only when it is read: a page is a source
// (a document's text) and the way it is made from it, so typing costs a
// shared copy of the text and the page is built once, when it is loaded.
// Pages are equal when their sources are equal and they are made the same way.
class TRVPreviewPage {
public:
    using Maker = std::function<QString(const QString &source)>;

    TRVPreviewPage() = default;
    // A page given as it is.
    TRVPreviewPage(QString text) : m_source(std::move(text)) {}
    TRVPreviewPage(const char *text) : m_source(QString::fromUtf8(text)) {}
    // A page `make` builds from `source`; `kind` names the way it is made.
    TRVPreviewPage(QString kind, QString source, Maker make)
        : m_kind(std::move(kind)), m_source(std::move(source)), m_make(std::move(make)),
          m_made(std::make_shared<std::optional<QString>>()) {}

    const QString &kind() const { return m_kind; }
    const QString &source() const { return m_source; }
    bool isMade() const { return !m_make || m_made->has_value(); }

    // The page, built on the first call and kept by every copy.
    QString text() const {
        if (!m_make) return m_source;
        if (!m_made->has_value()) *m_made = m_make(m_source);
        return **m_made;
    }

    friend bool operator==(const TRVPreviewPage &a, const TRVPreviewPage &b) {
        return a.m_kind == b.m_kind && a.m_source == b.m_source;
    }

private:
    QString m_kind;
    QString m_source;
    Maker m_make;
    std::shared_ptr<std::optional<QString>> m_made;
};
