#include "support/test_main.h"
#include "support/turn_meter.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

// The client's start from launch to the login window, with the voice detector's library and
// model next to it, measured by the client itself (kestova-startup-probe: the application's
// steps with a meter) against the local service: the GUI thread never turns for longer than a
// responsive thread may, the login window costs at most 90 MB of resident memory, and the
// inference runtime is not loaded, since nothing needs voice yet.
class StartupFiguresTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder;
    QProcess service;
    QString baseUrl;

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        service.setProgram(QStringLiteral(KESTOVA_LOCAL_SERVICE));
        service.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--no-voice"),
                              QStringLiteral("--state"), folder.filePath(QStringLiteral("state.json"))});
        service.setStandardErrorFile(folder.filePath(QStringLiteral("service.log")));
        service.start();
        QVERIFY2(service.waitForStarted(30000), qPrintable(service.errorString()));
        const QRegularExpression listening(QStringLiteral("^listening (\\S+)$"));
        QString seen;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                while (service.canReadLine()) {
                    const QString line = QString::fromUtf8(service.readLine()).trimmed();
                    seen += line + '\n';
                    const QRegularExpressionMatch m = listening.match(line);
                    if (m.hasMatch())
                        baseUrl = m.captured(1);
                }
                return !baseUrl.isEmpty();
            }(),
            30000);
    }

    void cleanupTestCase()
    {
        if (service.state() == QProcess::Running) {
            service.terminate();
            if (!service.waitForFinished(10000))
                service.kill();
        }
    }

    void loginWindowComesQuicklyAndSmall()
    {
        const QString home = folder.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.remove(QStringLiteral("ORT_DISABLE_TELEMETRY"));
#ifdef KESTOVA_ORT_LIBRARY_DIR
        // As on a machine where the runtime is on the library path, so that nothing finds it
        // there by name either.
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(KESTOVA_ORT_LIBRARY_DIR));
#endif
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.setStandardErrorFile(folder.filePath(QStringLiteral("probe.log")));
        probe.start(QStringLiteral(KESTOVA_STARTUP_PROBE),
                    {QStringLiteral("--api"), baseUrl, QStringLiteral("--assets"), baseUrl});
        QVERIFY(probe.waitForFinished(60000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
        const QRegularExpressionMatch figures =
            QRegularExpression(QStringLiteral("^startup login-window-ms \\S+ build-ms \\S+ build-own-ms (?<build>\\S+) "
                                              "longest-turn-ms \\S+ longest-own-turn-ms (?<turn>\\S+) "
                                              "rss-kb (?<rss>\\d+) runtime (?<runtime>[01])$"))
                .match(out);
        QVERIFY2(figures.hasMatch(), qPrintable(out));
        qInfo().noquote() << out;

        // Nothing needs voice at the login window: the runtime is not even mapped.
        QCOMPARE(figures.captured(u"runtime"), QStringLiteral("0"));
        QVERIFY(!QDir(home + QStringLiteral("/.cache/Microsoft")).exists());
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // An instrumented build is several times slower and larger; its figures mean nothing.
        return;
#endif
        // The construction before the loop first turns is one stretch of the GUI thread, and
        // then every turn of the loop up to the login window and half a second after: each
        // within what a responsive thread may take (less the time spent waiting for a core).
        QVERIFY2(figures.captured(u"build").toDouble() <= testsupport::TurnMeter::stallBoundMs(), qPrintable(out));
        QVERIFY2(figures.captured(u"turn").toDouble() <= testsupport::TurnMeter::stallBoundMs(), qPrintable(out));
        QVERIFY2(figures.captured(u"rss").toLongLong() <= 90 * 1024, qPrintable(out));
    }
};

KESTOVA_TEST_MAIN(StartupFiguresTest)
#include "test_startup_figures.moc"
