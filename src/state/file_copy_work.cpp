#include "state/file_copy_work.h"

#include "platform/fs_ops.h"
#include "workspace/window_status.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace {

// The threads copies run on, apart from the shared pool: a copy waits on the
// disk most of the time and must not hold the threads other work needs.
QThreadPool &copyPool() {
    static QThreadPool *const pool = [] {
        static QThreadPool copies;
        copies.setObjectName(QStringLiteral("it.ferrowick.filecopies"));
        copies.setMaxThreadCount(2);
        return &copies;
    }();
    return *pool;
}

} // namespace

QCoro::Task<> runCopyWork(QPointer<WindowStatus> status, std::function<void(TRVCopyControl &)> work) {
    auto control = std::make_shared<TRVCopyControl>();
    if (status) status->beginCopy(control);
    QFuture<void> copying = QtConcurrent::run(&copyPool(), [control, work = std::move(work)] { work(*control); });
    co_await copying;
    if (status) status->endCopy(control);
}
