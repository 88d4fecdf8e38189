// The `corvallo` command: hands its arguments to a Corvallo that already
// runs, or starts the application program beside it (corvallo-app). It links
// no more than Qt Core and Network, so a hand-over costs a few milliseconds
// instead of loading the web engine. The application checks again under the
// instance lock, so two starts racing past this check still make one instance.
#include "platform/single_instance.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    {
        SingleInstance instance;
        if (const std::optional<int> ended = instance.handOverArguments(arguments)) return *ended;
        // A lock moved aside is told by the application.
        instance.passNoticeOn();
    }
    // The lock is let go here; the application takes it again.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QByteArray program = QFile::encodeName(QFileInfo(self).path() + QStringLiteral("/corvallo-app"));
    ::execv(program.constData(), argv);
    std::fprintf(stderr, "Corvallo can't start %s: %s.\n", program.constData(), std::strerror(errno));
    return 1;
}
