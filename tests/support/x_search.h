#pragma once

#include <QProcessEnvironment>
#include <QStringList>

// What `xdotool search <arguments>` prints (the windows found, or what a
// chained command prints of them), one line each, read from its output
// alone. This xdotool dies of an X error when any window it looks at is
// destroyed meanwhile, printing the error instead: the search is made again
// then, until it runs through or `timeoutMs` has passed (then: nothing).
QStringList xdotoolSearch(const QProcessEnvironment &environment, const QStringList &arguments,
                          int timeoutMs = 30000);
