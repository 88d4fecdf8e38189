#include "app/preview/local_resource_scheme_handler.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void TRVLocalResourceSchemeHandler::registerScheme() {
    QWebEngineUrlScheme scheme(schemeName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // Module scripts, fonts and same-origin requests need CORS. Not secure:
    // the user's http:// assets would be blocked as mixed content.
    scheme.setFlags(QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

TRVLocalResourceSchemeHandler::TRVLocalResourceSchemeHandler(QObject *parent) : QWebEngineUrlSchemeHandler(parent) {
    m_thread = new QThread();
    m_thread->setObjectName(QString::fromLatin1(queueLabel));
    m_io = new QObject();
    m_io->moveToThread(m_thread);
    m_thread->start();
}

TRVLocalResourceSchemeHandler::~TRVLocalResourceSchemeHandler() {
    m_thread->quit();
    m_thread->wait();
    delete m_io; // its thread has ended: nothing runs on it any more
    delete m_thread;
}

void TRVLocalResourceSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job) {
    const QUrl url = job->requestUrl();
    const auto decoded = url.isValid() ? TRVServedRoot::percentDecoded(url.path(QUrl::FullyEncoded).toUtf8()) : std::nullopt;
    if (!decoded) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QString path = decoded->isEmpty() ? QStringLiteral("/") : *decoded;
    if (document && path == QLatin1Char('/') + document->documentPath) {
        auto *buffer = new QBuffer(job);
        buffer->setData(document->bytes);
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("text/html; charset=utf-8"), buffer);
        return;
    }
    // Hidden names are not served, asked for by name or reached through a
    // link (the served root's open refuses those).
    const auto resolved = root && !TRVServedRoot::isHiddenPath(path) ? root->resolve(path) : std::nullopt;
    if (!resolved) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const QString file = resolved->toLocalFile();
    QPointer<QWebEngineUrlRequestJob> weakJob(job);
    QPointer<TRVLocalResourceSchemeHandler> self(this);
    QMetaObject::invokeMethod(
        m_io,
        [self, weakJob, file, served = *root, hook = beforeOpen] {
            if (hook) hook();
            // Open what was checked beneath the served folder, never through a
            // final link and never blocking on a FIFO; anything but a regular
            // file is not found.
            int fd = served.open(file, O_RDONLY | O_NONBLOCK);
            struct stat info {};
            if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
                ::close(fd);
                fd = -1;
            }
            const QByteArray type = TRVServedRoot::mimeType(TRVServedRoot::extensionOf(file)).toUtf8();
            const bool queued = QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, weakJob, fd, type] {
                    // A job the engine destroyed, or a handler that is gone, gets nothing.
                    if (!self || !weakJob) {
                        if (fd >= 0) ::close(fd);
                        return;
                    }
                    if (fd < 0) {
                        weakJob->fail(QWebEngineUrlRequestJob::UrlNotFound);
                        return;
                    }
                    auto *device = new QFile(weakJob);
                    if (!device->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
                        ::close(fd);
                        weakJob->fail(QWebEngineUrlRequestJob::UrlNotFound);
                        return;
                    }
                    weakJob->reply(type, device);
                },
                Qt::QueuedConnection);
            if (!queued && fd >= 0) ::close(fd);
        },
        Qt::QueuedConnection);
}
