// Many short calls against one media server: in every cycle two to four members join, one of them
// plays a tone, every member keeps sending data packets, a listener hears the tone, and then all
// leave at once while the packets still flow. The server must live through all of it (same process,
// no crash, no core file) and shut down cleanly at the end.
//
// What is known of the server's data-channel teardown fault (a division by zero in its association
// table while tearing down a peer connection with a data channel): it lives in the server's exit
// path. Stopped (SIGTERM) while peer connections with data channels are up or still being torn
// down, it crashes on most stops; leaving, joining and data while it runs never brought it down.
// So the clients' part is to be gone, not leaving, when a server stops: a room's teardown returns
// only once the server answered the session's end, and the second test checks that a server
// stopped the moment every member's teardown returned exits cleanly.
//
// The cycle count is KESTOVA_SOAK_CYCLES (default 12, for the normal suite); the figures quoted in
// bench/RESULTS.md come from a run with KESTOVA_SOAK_CYCLES=300.
#include "livekit/livekit_connection.h"
#include "platform/livekit/audio_frame.h"
#include "platform/livekit/audio_source.h"
#include "platform/livekit/audio_stream.h"
#include "platform/livekit/participant.h"
#include "platform/livekit/pipeline_release.h"
#include "platform/livekit/room.h"
#include "platform/livekit/track.h"
#include "platform/livekit/track_publication.h"
#include "support/janus_test_server.h"
#include "support/media_room_recorder.h"
#include "support/private_network.h"
#include "support/tone_pump.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using testsupport::JanusTestServer;
using testsupport::RoomRecorder;
using testsupport::TonePump;

namespace {

constexpr int kWaitMs = 8000;

int soakCycles()
{
    bool ok = false;
    const int cycles = qEnvironmentVariableIntValue("KESTOVA_SOAK_CYCLES", &ok);
    return ok && cycles > 0 ? cycles : 12;
}

// One member of a cycle: a room, data packets sent every 20 ms from a thread of its own until the
// member is gone, and for the speaker a microphone playing a tone.
struct Member
{
    RoomRecorder recorder;
    std::unique_ptr<livekit::Room> room = std::make_unique<livekit::Room>();
    std::shared_ptr<livekit::AudioSource> source;
    std::shared_ptr<livekit::LocalAudioTrack> track;
    std::unique_ptr<TonePump> pump;
    std::thread sender;
    std::atomic<bool> sending{false};
    std::atomic<int> sent{0};

    Member() { room->setDelegate(&recorder); }
    ~Member()
    {
        leave();
        stopSending();
    }

    bool join(const JanusTestServer &janus, const QString &identity)
    {
        try {
            return room->connect(janus.url().toStdString(), janus.token(identity).toStdString());
        } catch (const std::exception &e) {
            qWarning("%s could not join: %s", qPrintable(identity), e.what());
            return false;
        }
    }
    void startSending(std::uint8_t cycle)
    {
        sending = true;
        std::weak_ptr<livekit::LocalParticipant> local = room->localParticipant();
        sender = std::thread([this, local, cycle] {
            while (sending) {
                if (auto participant = local.lock()) {
                    try {
                        participant->publishData({cycle, std::uint8_t(sent.load())}, false, {}, "soak");
                        ++sent;
                    } catch (const std::exception &) {
                        // Not open yet, or the room is going: the next packet tries again.
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    void stopSending()
    {
        sending = false;
        if (sender.joinable())
            sender.join();
    }
    bool speak(double hz)
    {
        source = std::make_shared<livekit::AudioSource>(48000, 1, 0);
        track = livekit::LocalAudioTrack::createLocalAudioTrack("microphone", source);
        livekit::TrackPublishOptions options;
        options.audioEncoding.maxBitrate = 32000;
        options.dtx = true;
        options.source = livekit::TrackSource::Microphone;
        pump = std::make_unique<TonePump>(hz, [s = source](const std::int16_t *frame, int samples) {
            s->captureFrame(livekit::AudioFrame(std::vector<std::int16_t>(frame, frame + samples), 48000, 1, samples));
        });
        pump->start();
        try {
            room->localParticipant().lock()->publishTrack(track, options);
            return true;
        } catch (const std::exception &e) {
            qWarning("publish failed: %s", e.what());
            return false;
        }
    }
    // Reads the decoded audio of `identity`'s track on a thread of its own; false while this
    // member is not subscribed to it yet.
    bool startHearing(const std::string &identity)
    {
        if (stream)
            return true;
        const auto participant = room->remoteParticipant(identity).lock();
        if (!participant)
            return false;
        for (const auto &[sid, publication] : participant->trackPublications()) {
            if (const std::shared_ptr<livekit::Track> remote = publication->track()) {
                stream = livekit::AudioStream::fromTrack(remote, livekit::AudioStreamOptions{120, {}, {}});
                break;
            }
        }
        if (!stream)
            return false;
        hearing = std::thread([this, s = stream] {
            livekit::AudioFrameEvent event;
            while (s->read(event)) {
                std::lock_guard lock(heardMutex);
                heard.insert(heard.end(), event.frame.data().begin(), event.frame.data().end());
                largestFrame = std::max(largestFrame, event.frame.data().size());
            }
        });
        return true;
    }
    std::vector<std::int16_t> heardSoFar()
    {
        std::lock_guard lock(heardMutex);
        return heard;
    }
    void stopHearing()
    {
        if (stream)
            stream->close();
        if (hearing.joinable())
            hearing.join();
    }

    std::shared_ptr<livekit::AudioStream> stream;
    std::thread hearing;
    std::mutex heardMutex;
    std::vector<std::int16_t> heard;
    std::size_t largestFrame = 0; // samples, under heardMutex

    // The client's own way out: the room's teardown, with the packets still being sent.
    void leave()
    {
        if (!room)
            return;
        room->setDelegate(nullptr);
        stopHearing();
        room.reset();
        if (pump)
            pump->stop();
    }
};

// Every step of a cycle ends within its own bounds (a join's connect timeout, a publish's wait, a
// room's teardown); a step that outlives all of them is a hang. Joins and teardowns cannot be
// abandoned half-way the way a wait can, so the watchdog ends the run with what it waited for
// instead of leaving it to the harness's timeout, which names nothing; the fatal error also prints
// every thread's stack. Seen under heavy load about once in a hundred runs until the data channels'
// SCTP associations got numbers of our own: a room's teardown stuck for good releasing a pipeline
// whose SCTP encoder thread was still running (two connections had drawn the same association).
class StepWatchdog
{
public:
    explicit StepWatchdog(int limitMs)
        : m_limitMs(limitMs)
        , m_thread([this] { watch(); })
    {}
    ~StepWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void step(const QString &what)
    {
        {
            std::lock_guard lock(m_mutex);
            m_step = what;
            m_started = std::chrono::steady_clock::now();
        }
        m_changed.notify_all();
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_finished) {
            const auto deadline = m_started + std::chrono::milliseconds(m_limitMs);
            if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && !m_finished
                && std::chrono::steady_clock::now() >= m_started + std::chrono::milliseconds(m_limitMs))
                qFatal("soak stalled: %s did not end within %d ms", qPrintable(m_step), m_limitMs);
        }
    }

    const int m_limitMs;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QString m_step = QStringLiteral("start");
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    bool m_finished = false;
    std::thread m_thread;
};

// Longer than the longest bounded step (a publish waits up to 15 s, a wait here 8 s) on a loaded
// machine, and short enough that a stall fails the run well inside the harness's timeout.
constexpr int kStepLimitMs = 45000;

bool waitFor(const std::function<bool()> &condition, int ms = kWaitMs)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

class MediaSoakTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void joinLeaveCyclesWithDataFlowing();
    void serverStopsCleanlyRightAfterEveryoneLeft();

private:
    JanusTestServer janus;
    // Holds the library initialised for the raw rooms, as a connection does in the client.
    std::unique_ptr<LiveKitConnection> runtime;
};

void MediaSoakTest::initTestCase()
{
    KESTOVA_REQUIRE_PRIVATE_NETWORK();
    runtime = std::make_unique<LiveKitConnection>(LiveKitConnection::Role::Own);
    QTRY_VERIFY_WITH_TIMEOUT(LiveKitConnection::runtimeUsers() > 0, 5000);
    QVERIFY2(janus.start(), qPrintable(janus.errorText()));
}

void MediaSoakTest::cleanupTestCase()
{
    janus.stop();
    runtime.reset();
}

void MediaSoakTest::joinLeaveCyclesWithDataFlowing()
{
    const int cycles = soakCycles();
    const qint64 pid = janus.pid();
    QElapsedTimer total;
    total.start();
    qint64 slowestCycleMs = 0;
    int packets = 0;
    StepWatchdog watchdog(kStepLimitMs);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        QElapsedTimer cycleClock;
        cycleClock.start();
        const int count = 2 + cycle % 3;
        std::vector<std::unique_ptr<Member>> members;
        for (int i = 0; i < count; ++i) {
            members.push_back(std::make_unique<Member>());
            const QString identity = QStringLiteral("m%1-%2").arg(cycle).arg(i);
            watchdog.step(QStringLiteral("cycle %1: %2 joining").arg(cycle).arg(identity));
            QVERIFY2(members.back()->join(janus, identity),
                     qPrintable(QStringLiteral("cycle %1: %2 could not join").arg(cycle).arg(identity)));
            members.back()->startSending(std::uint8_t(cycle));
        }
        watchdog.step(QStringLiteral("cycle %1: publishing the tone").arg(cycle));
        QVERIFY2(members.front()->speak(440), qPrintable(QStringLiteral("cycle %1: no publication").arg(cycle)));

        // One listener, a different one each cycle, hears the tone again.
        Member &listener = *members.at(1 + cycle % (count - 1));
        const std::string speaker = QStringLiteral("m%1-0").arg(cycle).toStdString();
        watchdog.step(QStringLiteral("cycle %1: hearing the tone").arg(cycle));
        QVERIFY2(waitFor([&] { return listener.startHearing(speaker); }),
                 qPrintable(QStringLiteral("cycle %1: the listener never got the speaker's track").arg(cycle)));
        QVERIFY2(waitFor([&] { return listener.heardSoFar().size() >= 9600; }),
                 qPrintable(QStringLiteral("cycle %1: nothing heard (%2 samples):\n%3")
                                .arg(cycle)
                                .arg(listener.heardSoFar().size())
                                .arg(janus.log().right(3000))));
        const double hz = testsupport::toneFrequency(listener.heardSoFar());
        QVERIFY2(std::abs(hz - 440) < 10, qPrintable(QStringLiteral("cycle %1: heard %2 Hz").arg(cycle).arg(hz)));
        {
            // The library hands decoded audio over in 10 ms frames, whatever the sender packed.
            std::lock_guard lock(listener.heardMutex);
            QCOMPARE(listener.largestFrame, std::size_t(480));
        }
        watchdog.step(QStringLiteral("cycle %1: waiting for data packets").arg(cycle));
        // Data packets of every member reached the listener before anyone leaves.
        QVERIFY2(waitFor([&] { return listener.recorder.dataCount() >= std::size_t(count - 1); }),
                 qPrintable(QStringLiteral("cycle %1: no data packets arrived").arg(cycle)));

        // Everyone leaves at once, each on a thread of its own, while the packets flow.
        watchdog.step(QStringLiteral("cycle %1: %2 members leaving").arg(cycle).arg(count));
        std::vector<std::thread> leaving;
        for (auto &member : members)
            leaving.emplace_back([m = member.get()] { m->leave(); });
        for (std::thread &thread : leaving)
            thread.join();
        watchdog.step(QStringLiteral("cycle %1: stopping the data senders").arg(cycle));
        for (auto &member : members) {
            member->stopSending();
            packets += member->sent.load();
        }
        members.clear();

        QVERIFY2(janus.isRunning() && janus.pid() == pid,
                 qPrintable(QStringLiteral("cycle %1: the media server died:\n%2").arg(cycle).arg(janus.log().right(3000))));
        slowestCycleMs = std::max(slowestCycleMs, cycleClock.elapsed());
    }
    const double seconds = double(total.elapsed()) / 1000;

    // The server shuts down cleanly once everyone has gone: its teardown of the data channels is
    // complete, nothing is left to race its exit.
    watchdog.step(QStringLiteral("stopping the media server"));
    janus.stop();
    QVERIFY2(janus.stoppedCleanly(), qPrintable(QStringLiteral("the media server did not exit cleanly:\n%1")
                                                    .arg(janus.log().right(3000))));
    QVERIFY2(!janus.leftCoreFile(), "the media server left a core file");
    qInfo("soak: cycles=%d seconds=%.1f per_cycle_ms=%.0f slowest_cycle_ms=%lld data_packets=%d server_restarts=0 "
          "pipelines_left_behind=%d",
          cycles, seconds, seconds * 1000 / cycles, static_cast<long long>(slowestCycleMs), packets,
          livekit::detail::pipelinesLeftBehind());
    // A pipeline left behind had a streaming thread that its teardown could not stop: the teardown
    // returned, but the fault it works around was met.
    QCOMPARE(livekit::detail::pipelinesLeftBehind(), 0);
}

// The server is stopped the moment the last member's room has ended: the clients' teardown has
// left nothing on the server (no peer connection, no data channel) for its exit to race.
void MediaSoakTest::serverStopsCleanlyRightAfterEveryoneLeft()
{
    int crashes = 0;
    const int rounds = std::max(3, soakCycles() / 4);
    StepWatchdog watchdog(kStepLimitMs);
    for (int round = 0; round < rounds; ++round) {
        watchdog.step(QStringLiteral("round %1: joining").arg(round));
        if (!janus.isRunning())
            QVERIFY2(janus.start(), qPrintable(janus.errorText()));
        std::vector<std::unique_ptr<Member>> members;
        for (int i = 0; i < 3; ++i) {
            members.push_back(std::make_unique<Member>());
            QVERIFY2(members.back()->join(janus, QStringLiteral("s%1-%2").arg(round).arg(i)),
                     qPrintable(QStringLiteral("round %1: s%1-%2 could not join").arg(round).arg(i)));
            members.back()->startSending(std::uint8_t(round));
        }
        watchdog.step(QStringLiteral("round %1: publishing and hearing the tone").arg(round));
        QVERIFY2(members.front()->speak(440), qPrintable(QStringLiteral("round %1: no publication").arg(round)));
        Member &listener = *members.at(1);
        const std::string speaker = QStringLiteral("s%1-0").arg(round).toStdString();
        QVERIFY2(waitFor([&] { return listener.startHearing(speaker); }),
                 qPrintable(QStringLiteral("round %1: the listener never got the speaker's track").arg(round)));
        QVERIFY2(waitFor([&] { return listener.heardSoFar().size() >= 4800; }),
                 qPrintable(QStringLiteral("round %1: nothing heard (%2 samples)").arg(round).arg(listener.heardSoFar().size())));
        watchdog.step(QStringLiteral("round %1: members leaving, then the server stopping").arg(round));
        std::vector<std::thread> leaving;
        for (auto &member : members)
            leaving.emplace_back([m = member.get()] { m->leave(); });
        for (std::thread &thread : leaving)
            thread.join();
        // At once: waiting for the server to settle first would hide what the teardown left.
        janus.stop(JanusTestServer::Stop::Now);
        if (!janus.stoppedCleanly() || janus.leftCoreFile()) {
            ++crashes;
            qWarning("round %d: the media server did not exit cleanly:\n%s", round, qPrintable(janus.log().right(2000)));
        }
        for (auto &member : members)
            member->stopSending();
    }
    qInfo("stops right after leaving: rounds=%d unclean=%d", rounds, crashes);
    QCOMPARE(crashes, 0);
}

KESTOVA_MEDIA_TEST_MAIN(MediaSoakTest)
#include "test_media_soak.moc"
