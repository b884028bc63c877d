// Rooms end on a retirement thread and are counted until they have, and the client's way out copes
// with a room whose teardown never returns. No media server is needed: the rooms here never get
// past their connect, and the test stands in rooms whose teardown blocks.
#include "livekit/livekit_connection.h"
#include "platform/livekit/room.h"
#include "support/test_main.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace {

constexpr const char *kExitProbe = "--exit-probe";

// A signalling address where nothing listens: a connect there fails at once.
QString refusedUrl()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return QStringLiteral("ws://127.0.0.1:9/?room=1");
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("ws://127.0.0.1:%1/?room=1").arg(port);
}

// The client's last steps, with the one room it leaves stuck in its teardown for good: the
// connection goes, then the exit wait, then main returns and the statics go. Exit codes other than
// 0 say which step went wrong.
int runExitProbe(int argc, char *argv[])
{
    testsupport::prepareTestEnvironment();
    QCoreApplication app(argc, argv);
    LiveKitConnection::setRoomFactory([] {
        return std::shared_ptr<livekit::Room>(new livekit::Room, [](livekit::Room *room) {
            std::promise<void> never;
            never.get_future().wait(); // a teardown that never returns
            delete room;
        });
    });
    {
        LiveKitConnection connection(LiveKitConnection::Role::Own);
        QSignalSpy failed(&connection, &LiveKitConnection::connectionFailed);
        connection.connectToRoom(refusedUrl(), QStringLiteral("server|room|probe"));
        if (!failed.wait(30000))
            return 3;
    }
    if (LiveKitConnection::roomsBeingEnded() != 1)
        return 4;
    std::printf("exiting\n");
    std::fflush(stdout);
    if (LiveKitConnection::waitForRoomsBeingEnded(10000))
        return 5;
    // The teardown left behind still holds the media library: it is not shut down under it.
    if (LiveKitConnection::runtimeUsers() < 1)
        return 6;
    return 0;
}

// Rooms whose teardown waits until the test lets it go, and which record where they ended. Shared
// with the rooms' deleters, so a test that fails with a room still waiting leaves nothing dangling.
struct GatedRooms
{
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::mutex mutex;
    std::vector<std::thread::id> endedOn; // under mutex

    static LiveKitConnection::RoomFactory factory(const std::shared_ptr<GatedRooms> &rooms)
    {
        return [rooms] {
            return std::shared_ptr<livekit::Room>(new livekit::Room, [rooms](livekit::Room *room) {
                rooms->opened.wait();
                {
                    std::lock_guard lock(rooms->mutex);
                    rooms->endedOn.push_back(std::this_thread::get_id());
                }
                delete room;
            });
        };
    }
};

} // namespace

class RoomRetirementTest : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void aFailedAttemptsRoomEndsOnTheRetirementThread();
    void exitLeavesAStuckTeardownBehindWithinElevenSeconds();
};

void RoomRetirementTest::cleanup()
{
    LiveKitConnection::setRoomFactory({});
}

// The room of an attempt that failed is retired: it counts as being ended for as long as its
// teardown runs, and ends on a thread of the retirement's, never on the GUI or the connect thread.
void RoomRetirementTest::aFailedAttemptsRoomEndsOnTheRetirementThread()
{
    auto rooms = std::make_shared<GatedRooms>();
    LiveKitConnection::setRoomFactory(GatedRooms::factory(rooms));
    const int endedBefore = LiveKitConnection::roomsEnded();
    {
        LiveKitConnection connection(LiveKitConnection::Role::Own);
        QSignalSpy failed(&connection, &LiveKitConnection::connectionFailed);
        connection.connectToRoom(refusedUrl(), QStringLiteral("server|room|alice"));
        QVERIFY(failed.wait(30000));
    }
    QCOMPARE(LiveKitConnection::roomsBeingEnded(), 1);
    QTest::qWait(50);
    QCOMPARE(LiveKitConnection::roomsBeingEnded(), 1);
    QCOMPARE(LiveKitConnection::roomsEnded(), endedBefore);

    rooms->gate.set_value();
    QTRY_COMPARE_WITH_TIMEOUT(LiveKitConnection::roomsBeingEnded(), 0, 5000);
    QCOMPARE(LiveKitConnection::roomsEnded(), endedBefore + 1);
    QCOMPARE(LiveKitConnection::roomsEndedOffRetirementThread(), 0);
    std::lock_guard lock(rooms->mutex);
    QCOMPARE(rooms->endedOn.size(), std::size_t(1));
    QVERIFY(rooms->endedOn.front() != std::this_thread::get_id());
}

// A room whose teardown never returns: the client still ends, ten seconds after it started to,
// with a clean exit status and nothing from the sanitizers.
void RoomRetirementTest::exitLeavesAStuckTeardownBehindWithinElevenSeconds()
{
    QProcess probe;
    QElapsedTimer sinceExit;
    qint64 exitMs = -1;
    QByteArray out;
    connect(&probe, &QProcess::readyReadStandardOutput, this, [&] {
        out += probe.readAllStandardOutput();
        if (!sinceExit.isValid() && out.contains("exiting\n"))
            sinceExit.start();
    });
    connect(&probe, &QProcess::finished, this, [&] {
        if (sinceExit.isValid())
            exitMs = sinceExit.elapsed();
    });
    QEventLoop loop;
    connect(&probe, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit); // start-up included, with room to spare
    probe.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kExitProbe)});
    QVERIFY(probe.waitForStarted());
    loop.exec();
    if (probe.state() != QProcess::NotRunning) {
        probe.kill();
        probe.waitForFinished();
        QFAIL("the client did not end");
    }
    const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
    const QString context = QStringLiteral("exit code %1, stderr:\n%2").arg(probe.exitCode()).arg(err.right(3000));
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit, qPrintable(context));
    QVERIFY2(probe.exitCode() == 0, qPrintable(context));
    QVERIFY2(!err.contains(QLatin1String("Sanitizer")) && !err.contains(QLatin1String("runtime error")),
             qPrintable(context));
    QVERIFY2(err.contains(QLatin1String("room teardown did not end, leaving it behind at exit rooms=1")),
             qPrintable(context));
    qInfo("exit took %lld ms after the last connection went", static_cast<long long>(exitMs));
    // The whole bound was waited for, and no more. An instrumented build spends a further moment
    // in the sanitizer's own exit checks, after the client's part is done.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr qint64 kExitBoundMs = 12000;
#else
    constexpr qint64 kExitBoundMs = 11000;
#endif
    QVERIFY2(exitMs >= 9900 && exitMs <= kExitBoundMs, qPrintable(QStringLiteral("exit took %1 ms").arg(exitMs)));
}

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], kExitProbe) == 0)
        return runExitProbe(argc, argv);
    testsupport::prepareTestEnvironment();
    QApplication app(argc, argv);
    RoomRetirementTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_room_retirement.moc"
