#include "audio/denoise_models.h"
#include "support/test_main.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

// The inference runtime, as the voice detector library and the noise suppressors open it,
// creates nothing in the user's home: its telemetry (a device identifier and an event queue
// under the cache folder) is switched off before the runtime first starts. Run in a helper
// process (kestova-ort-host) with a fresh HOME and XDG_CACHE_HOME, since the runtime never
// starts its telemetry in a process named like a test, nor where a build service's marker
// (CI, GITHUB_ACTIONS, …) is set: those are taken out of the host's environment, so every
// row sees what a user's machine sees.
class RuntimeTelemetryTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::DenoiseModels> models;

    // Every file and folder under `root`, relative to it.
    static QStringList contentsOf(const QString &root)
    {
        QStringList found;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(root).relativeFilePath(it.next());
        found.sort();
        return found;
    }

private slots:
    void initTestCase()
    {
#if !TEN_VAD_EXPECT_MODEL
        QSKIP("the voice detector's model or the runtime is missing (scripts/setup.sh fetches both)");
#endif
        models = std::make_unique<testsupport::DenoiseModels>();
        if (!models->isValid())
            QSKIP("python3-onnx is not installed: no suppressor model");
    }

    // Each row runs the detector and a suppressor in a new process. The first two rows start
    // the runtime from either side, so each of the two places that open it must switch the
    // telemetry off. The last one is the check of the check: a host that sets the variable to
    // "0" itself keeps its choice, and the runtime's folder then appears where this test looks.
    void nothingIsCreatedInTheHome_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("hostSetting"); // ORT_DISABLE_TELEMETRY as the host starts; empty: unset
        QTest::addColumn<bool>("runtimeFolder");
        QTest::newRow("detector first") << "detector-first" << QString() << false;
        QTest::newRow("suppressor first") << "suppressor-first" << QString() << false;
        QTest::newRow("host turned telemetry on") << "suppressor-first" << "0" << true;
    }

    void nothingIsCreatedInTheHome()
    {
        QFETCH(QString, order);
        QFETCH(QString, hostSetting);
        QFETCH(bool, runtimeFolder);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        environment.remove(QStringLiteral("ORT_DISABLE_TELEMETRY"));
        for (const char *marker : {"CI", "TF_BUILD", "GITHUB_ACTIONS", "GITLAB_CI", "CIRCLECI", "TRAVIS",
                                   "JENKINS_URL", "CODEBUILD_BUILD_ID", "BUILDKITE", "TEAMCITY_VERSION",
                                   "APPVEYOR", "BITBUCKET_BUILD_NUMBER", "ORT_RUNNING_UNIT_TESTS"})
            environment.remove(QString::fromLatin1(marker));
        if (!hostSetting.isEmpty())
            environment.insert(QStringLiteral("ORT_DISABLE_TELEMETRY"), hostSetting);

        QProcess host;
        host.setProcessEnvironment(environment);
        host.start(QStringLiteral(KESTOVA_ORT_HOST),
                   {QStringLiteral(TEN_VAD_PATH), models->path(QStringLiteral("fe_scaling")), order});
        QVERIFY(host.waitForFinished(60000));
        const QString out = QString::fromUtf8(host.readAllStandardOutput()).trimmed();
        const QString log = QString::fromUtf8(host.readAllStandardError());
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
        // Both ran on the runtime: the detector on its model, not on its fallback.
        QCOMPARE(out, QStringLiteral("detector 1 suppressor 1 runtime 1"));
        QVERIFY2(log.contains("vad model loaded"), qPrintable(log));

        const QStringList contents = contentsOf(home.path());
        if (runtimeFolder)
            QVERIFY2(contents.contains(".cache/Microsoft/DeveloperTools/.onnxruntime"), qPrintable(contents.join(' ')));
        else
            QVERIFY2(contents.isEmpty(), qPrintable(contents.join(' ')));
    }
};

KESTOVA_TEST_MAIN(RuntimeTelemetryTest)
#include "test_runtime_telemetry.moc"
