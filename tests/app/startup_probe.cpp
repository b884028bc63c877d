// The client as it starts, measured from inside: the same steps as the application's main() (the
// same context and shell, over the same arguments) with a meter on the GUI thread, until the
// login window has shown and the event loop has run another half second. Prints one line:
//
//   startup login-window-ms <ms since the process started> build-ms <ms> build-own-ms <ms>
//           longest-turn-ms <ms> longest-own-turn-ms <ms> rss-kb <kB> runtime <0|1>
//
// build-ms is the context and shell construction before the event loop first turns (one
// stretch on the GUI thread, before any window; own: less the time the thread waited for a
// core); the turns are the event loop's from then on (own: less the time
// the thread waited for a core); rss-kb is VmRSS from /proc/self/status once the window is up;
// runtime says whether the inference runtime is mapped. "error <text>" and exit 1 when no login
// window shows within 30 s. For test_startup_figures and bench/RESULTS.md.
#include "app/client_context.h"
#include "app/device_id.h"
#include "app/server_address_options.h"
#include "app/single_instance.h"
#include "support/turn_meter.h"
#include "ui/shell/minimal_shell.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

// Milliseconds since this process started (the kernel counts in clock ticks).
double msSinceProcessStart()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    // Field 22, counted after the command name's closing parenthesis (field 2 may hold spaces).
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();
    const double upSeconds = uptime.readAll().split(' ').value(0).toDouble();
    return upSeconds * 1000.0 - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The calling thread's time spent waiting for a core so far, in nanoseconds (0 where unknown).
qint64 runQueueDelayNs()
{
    QFile schedstat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!schedstat.open(QIODevice::ReadOnly))
        return 0;
    return schedstat.readAll().split(' ').value(1).toLongLong();
}

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool runtimeMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libonnxruntime");
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    QString addressError;
    if (!applyServerAddressOptions(QCoreApplication::arguments(), &addressError)) {
        std::printf("error %s\n", qPrintable(addressError));
        return 2;
    }
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    ensureDeviceId();
    SingleInstance instance;
    if (!instance.tryBecomePrimary()) {
        std::printf("error another client runs with this data folder\n");
        return 3;
    }

    int result = 1;
    {
        QElapsedTimer building;
        building.start();
        const qint64 queuedBefore = runQueueDelayNs();
        ClientContext context;
        context.init(&instance);
        std::unique_ptr<MinimalShell> shell = createMinimalShell(context);
        const double buildMs = double(building.nsecsElapsed()) / 1e6;
        const double buildOwnMs = buildMs - double(runQueueDelayNs() - queuedBefore) / 1e6;
        testsupport::TurnMeter meter;

        double loginMs = -1;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QWidget *window = shell->currentWindow();
            if (loginMs >= 0 || !window || !window->isVisible() || !window->inherits("LoginWindow"))
                return;
            loginMs = msSinceProcessStart();
            // What the window's first turns bring (its paint, deferred work) counts as well.
            QTimer::singleShot(500, [&] {
                std::printf("startup login-window-ms %.0f build-ms %.1f build-own-ms %.1f longest-turn-ms %.1f "
                            "longest-own-turn-ms %.1f rss-kb %lld runtime %d\n",
                            loginMs, buildMs, buildOwnMs, meter.worstMs(), meter.worstOwnMs(), residentKb(),
                            int(runtimeMapped()));
                std::fflush(stdout);
                result = 0;
                QCoreApplication::quit();
            });
        });
        watcher.start(5);
        QTimer::singleShot(30000, [&] {
            std::printf("error no login window within 30 s\n");
            std::fflush(stdout);
            QCoreApplication::quit();
        });
        app.exec();
        shell.reset();
    }
    return result;
}
