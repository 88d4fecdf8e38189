#pragma once

#include "editor/text_range.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace TRVOutlineDetail {
// Frees a tree level by level instead of recursively, so a deeply nested
// document (thousands of unclosed elements) cannot exhaust the stack.
template <typename Node>
void releaseChildren(QList<Node> &children) {
    if (children.isEmpty()) return;
    std::vector<QList<Node>> pending;
    pending.push_back(std::move(children));
    while (!pending.empty()) {
        QList<Node> list = std::move(pending.back());
        pending.pop_back();
        if (!list.isDetached()) continue; // shared: dropping this reference frees nothing
        for (Node &node : list) {
            if (!node.children.isEmpty()) pending.push_back(std::move(node.children));
        }
    }
}
} // namespace TRVOutlineDetail

// One element of the outline: its start tag's range and its child elements.
struct TRVDOMNode {
    // The dotted path of child indices from the roots: "0", "0.3", "0.3.1".
    QString id;
    QString tag; // lower case
    std::optional<QString> elementID; // never empty
    QStringList classes;              // in source order, duplicates kept
    TRVTextRange range;               // the start tag alone
    QList<TRVDOMNode> children;

    ~TRVDOMNode() { TRVOutlineDetail::releaseChildren(children); }
    friend bool operator==(const TRVDOMNode &, const TRVDOMNode &) = default;
};

// One element of the path at the caret, outermost first.
struct TRVBreadcrumbSegment {
    qsizetype id = 0; // index in the path
    QString tag;
    std::optional<QString> elementID;
    std::optional<QString> firstClass;
    TRVTextRange range; // the start tag alone

    // The tag, then "#" and the id, or else "." and the first class: "div#main", "p.intro", "span".
    QString label() const;

    friend bool operator==(const TRVBreadcrumbSegment &, const TRVBreadcrumbSegment &) = default;
};

// A tolerant scanner of HTML source: start tags, close tags, comments,
// processing instructions and other "<!" constructs, keeping only the id and
// class attributes. No implied end tags and no character references; it never
// fails. Linear in the length of the text; pure and safe on any thread.
// Positions are UTF-16 offsets.
class TRVHTMLOutline {
public:
    TRVHTMLOutline() = delete;

    // An element from its "<" to the end of its close tag (or to where it ends
    // otherwise).
    struct TRVElementSpan {
        QString tag;
        TRVTextRange outer;
        QList<TRVElementSpan> children;

        ~TRVElementSpan() { TRVOutlineDetail::releaseChildren(children); }
        friend bool operator==(const TRVElementSpan &, const TRVElementSpan &) = default;
    };

    static QList<TRVDOMNode> domTree(const QString &text);
    static QList<TRVElementSpan> spans(const QString &text);
    static QList<TRVBreadcrumbSegment> breadcrumb(qsizetype offset, const QString &text);
    // What "Select Parent Tag" selects: the innermost element around the
    // selection that is not the selection itself.
    static std::optional<TRVTextRange> enclosingRange(TRVTextRange selection, const QString &text);
    // What "Select Child" selects: the first child of the innermost element
    // around the selection.
    static std::optional<TRVTextRange> firstChildRange(TRVTextRange selection, const QString &text);

    static const QSet<QString> &voidElements();
    static const QSet<QString> &rawTextElements();
};

// The elements domTree finds, kept flat in document order and made in one
// pass: an element is looked up by its path, and a node made, only when asked
// for. Elements are numbered from 0 in document order; `none` stands for the
// roots' parent and for no element. Copies share the scan.
class TRVHTMLOutlineIndex {
public:
    static constexpr qsizetype none = -1;

    explicit TRVHTMLOutlineIndex(const QString &text);

    qsizetype size() const;
    // The first child of an element (of `none`: the first root), its next
    // sibling; `none` when there is none.
    qsizetype firstChild(qsizetype element) const;
    qsizetype nextSibling(qsizetype element) const;
    // The children of an element (of `none`: the roots), in order.
    std::vector<qsizetype> children(qsizetype element) const;
    // The element at a path of child indices from the roots; `none` for an
    // empty path or one that leads nowhere.
    qsizetype elementAtPath(const QList<qint64> &path) const;
    const QString &tag(qsizetype element) const;
    // The element as domTree gives it, without its children.
    TRVDOMNode node(qsizetype element) const;
    // Every element as domTree gives it.
    QList<TRVDOMNode> tree() const;

    struct Scan;

private:
    std::shared_ptr<const Scan> m_scan;
};
