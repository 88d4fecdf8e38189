#pragma once

#include <QString>

#include <optional>
#include <vector>

// One exact change of a document's text: `removed` at `position` became `inserted`.
struct TRVTextChange {
    qsizetype position = 0;
    QString removed;
    QString inserted;
};

// One undo step: its changes in text order, each in the coordinates before the step.
struct TRVTextStep {
    std::vector<TRVTextChange> changes;
    bool typing = false;
    // The changes that take the step back, in the coordinates after it.
    std::vector<TRVTextChange> inverse() const;
};

// A document's history of exact changes, shared by the document and the
// editor that shows it: undo and redo put back exact text.
struct TRVTextHistory {
    std::vector<TRVTextStep> undoSteps;
    std::vector<TRVTextStep> redoSteps;
    // Whether typing may join the last step.
    bool mayCoalesce = false;

    // Records a change: typing right after typed text joins the last step.
    // True when a new step was added.
    bool record(TRVTextChange change, bool typed);
    // Records a step of its own (clears what could be redone).
    void push(TRVTextStep step);
    void clear();
};

// The smallest change that turns `old` (a range at `position`) into `text`;
// none when they are equal.
std::optional<TRVTextChange> smallestChange(qsizetype position, QStringView old, const QString &text);
