#include "livekit/livekit_connection.h"

#include "audio/audio_playback_manager.h"
#include "livekit/connection_quality.h"
#include "livekit/livekit_logging.h"
#include "platform/livekit/audio_frame.h"
#include "platform/livekit/audio_source.h"
#include "platform/livekit/livekit.h"
#include "platform/livekit/participant.h"
#include "platform/livekit/room.h"
#include "platform/livekit/room_delegate.h"
#include "platform/livekit/track.h"
#include "platform/livekit/track_publication.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// ---------------------------------------------------------------- the library's runtime

std::mutex liveKitRuntimeMutex;
int liveKitRuntimeUsers = 0;

void acquireLiveKitRuntime()
{
    std::lock_guard lock(liveKitRuntimeMutex);
    if (liveKitRuntimeUsers == 0) {
        try {
            livekit::initialize(static_cast<livekit::LogLevel>(2));
        } catch (...) {}
    }
    ++liveKitRuntimeUsers;
}

void releaseLiveKitRuntime()
{
    std::lock_guard lock(liveKitRuntimeMutex);
    if (--liveKitRuntimeUsers == 0) {
        try {
            livekit::shutdown();
        } catch (...) {}
    }
}

// A use of the runtime that a worker thread holds for as long as it may call into the library, so
// that the last connection going away does not shut the library down under a detached worker.
class RuntimeUse
{
public:
    RuntimeUse() { acquireLiveKitRuntime(); }
    ~RuntimeUse() { releaseLiveKitRuntime(); }
    RuntimeUse(const RuntimeUse &) = delete;
    RuntimeUse &operator=(const RuntimeUse &) = delete;
};

// Rooms being ended off the GUI thread. Ending a room waits for the media server twice (the
// unpublish answer, up to seconds, and the goodbye, up to 1.5 s), and releasing its media pipelines
// can, rarely, wait on the media library for good. So a room is ended on a thread of its own, and
// only there: every room a connection makes is owned through `makeRoom`'s handle, whose last
// release hands the room to a retirement thread wherever that release happens. Workers that call
// into a room hold its local participant, never the room, so ending a room never waits for them.
//
// The keeper is never destroyed: a teardown left behind at exit may still be running inside the
// media library, and it must find its keeper, and the library still initialised, until the process
// is gone.
thread_local bool onRetirementThread = false;
std::atomic<int> roomsEndedHere{0};
std::atomic<int> roomsEndedElsewhere{0};

class RoomRetirement
{
public:
    static RoomRetirement &instance()
    {
        static RoomRetirement *const retirement = new RoomRetirement;
        return *retirement;
    }

    // Unpublishes `unpublishSid` (when given), then lets go of `room`, on a thread of its own.
    void retire(std::shared_ptr<livekit::Room> room, std::string unpublishSid)
    {
        if (room && !start(room, std::move(unpublishSid), false))
            room.reset(); // no thread: the room's last release ends it here
    }

    // The last reference to a room went away: on a retirement thread the room ends here, anywhere
    // else it is handed to one.
    void release(std::shared_ptr<livekit::Room> owner)
    {
        if (onRetirementThread || !start(owner, {}, true))
            endHere(owner);
    }

    // Lets go of the room's owning reference, which is the last one on a retirement thread.
    static void endHere(std::shared_ptr<livekit::Room> &owner) { owner.reset(); }

    // The room's owning reference went away: `end` ends the room on this thread. Only a retirement
    // thread may end it; anywhere else is a fault that the tests count (a thread that could not be
    // started is the one expected way there). Checked where the reference really goes, so that a
    // reference kept a moment too long elsewhere shows up too. A room counts as ended once its
    // teardown has returned.
    template<typename End>
    static void roomEnding(End end)
    {
        const bool retirement = onRetirementThread;
        if (!retirement) {
            qCCritical(lcLiveKitConnection) << "room destroyed off the retirement thread";
            Q_ASSERT_X(false, "RoomRetirement", "a room is destroyed only on a retirement thread");
        }
        end();
        (retirement ? roomsEndedHere : roomsEndedElsewhere).fetch_add(1);
    }

    // Rooms still being ended, those left behind at exit included.
    int pending()
    {
        std::lock_guard lock(m_mutex);
        reapFinished();
        return int(m_threads.size());
    }

    // Waits until every room being ended (retired before or during the wait) has ended, at most
    // `bound`, and never past the end of the first such wait: the exit has one bound, however many
    // waits it makes. What is still running then is left behind for good: its thread is never
    // joined and its use of the runtime is never released, so the library is not shut down under it.
    bool waitForAll(std::chrono::milliseconds bound, bool log)
    {
        std::chrono::steady_clock::time_point deadline;
        {
            std::lock_guard lock(m_mutex);
            if (!m_exitDeadline)
                m_exitDeadline = std::chrono::steady_clock::now() + bound;
            deadline = *m_exitDeadline;
        }
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                reapFinished();
                int running = 0;
                for (const Entry &entry : m_threads)
                    running += entry.leftBehind ? 0 : 1;
                if (running == 0)
                    return m_threads.empty();
                if (std::chrono::steady_clock::now() >= deadline) {
                    for (Entry &entry : m_threads)
                        entry.leftBehind = true;
                    m_leftBehind = true;
                    if (log)
                        qCWarning(lcLiveKitConnection).nospace()
                            << "room teardown did not end, leaving it behind at exit rooms=" << running;
                    return false;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    RoomRetirement() = default;
    ~RoomRetirement() = delete;

    struct Entry
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        bool leftBehind = false;
    };

    // A retirement thread's last step. Once the exit has left teardowns behind, the process may be
    // destroying its statics: a teardown that ends after all keeps its use of the runtime, here,
    // rather than shut the library down then.
    void letGoOfRuntime(std::shared_ptr<RuntimeUse> use)
    {
        std::lock_guard lock(m_mutex);
        if (m_leftBehind)
            m_keptUses.push_back(std::move(use));
        else
            use.reset();
    }

    // Starts a retirement thread for `room`, which is empty afterwards; false when no thread could be
    // started, and `room` is still held. `owner`: `room` is the room's owning reference (not a
    // connection's handle), which the thread destroys.
    bool start(std::shared_ptr<livekit::Room> &room, std::string unpublishSid, bool owner)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto use = std::make_shared<RuntimeUse>();
        // The room goes to the new thread whole: a reference kept here until after the thread has
        // let go of its own would be the last one, and end the room on this thread.
        auto handOver = std::make_shared<std::shared_ptr<livekit::Room>>(std::move(room));
        std::lock_guard lock(m_mutex);
        reapFinished();
        try {
            m_threads.push_back({std::thread([this, handOver, sid = std::move(unpublishSid), owner, done, use]() mutable {
                                     onRetirementThread = true;
                                     std::shared_ptr<livekit::Room> mine = std::exchange(*handOver, nullptr);
                                     handOver.reset();
                                     if (!sid.empty()) {
                                         try {
                                             if (auto local = mine->localParticipant().lock())
                                                 local->unpublishTrack(sid);
                                         } catch (...) {}
                                     }
                                     // The last reference: leave, hang up, goodbye. A handle's last
                                     // release comes back to `release`, on this thread.
                                     if (owner)
                                         endHere(mine);
                                     else
                                         mine.reset();
                                     letGoOfRuntime(std::move(use));
                                     done->store(true);
                                 }),
                                 done});
        } catch (const std::system_error &) {
            // The thread never ran: the room is still in the hand-over, and goes back.
            room = std::exchange(*handOver, nullptr);
            return false;
        }
        return true;
    }

    void reapFinished()
    {
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if (it->done->load() && it->thread.get_id() != std::this_thread::get_id()) {
                it->thread.join();
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_mutex;
    std::vector<Entry> m_threads;
    std::optional<std::chrono::steady_clock::time_point> m_exitDeadline;
    bool m_leftBehind = false;                       // the exit left a teardown behind
    std::vector<std::shared_ptr<RuntimeUse>> m_keptUses; // never released, see letGoOfRuntime
};

void retireRoom(std::shared_ptr<livekit::Room> room, std::string unpublishSid = {})
{
    RoomRetirement::instance().retire(std::move(room), std::move(unpublishSid));
}

// Never destroyed either: a connect worker left running at exit may still make a room.
struct RoomFactorySlot
{
    std::mutex mutex;
    LiveKitConnection::RoomFactory factory; // under mutex
};

RoomFactorySlot &roomFactorySlot()
{
    static RoomFactorySlot *const slot = new RoomFactorySlot;
    return *slot;
}

// A new room, owned through a handle whose last release ends the room on a retirement thread.
std::shared_ptr<livekit::Room> makeRoom()
{
    std::shared_ptr<livekit::Room> room;
    {
        RoomFactorySlot &slot = roomFactorySlot();
        std::lock_guard lock(slot.mutex);
        if (slot.factory)
            room = slot.factory();
    }
    if (!room)
        room = std::make_shared<livekit::Room>();
    livekit::Room *raw = room.get();
    // The owning reference: its last release is where the room ends.
    std::shared_ptr<livekit::Room> owner(raw, [room = std::move(room)](livekit::Room *) mutable {
        RoomRetirement::roomEnding([&room] { room.reset(); });
    });
    return std::shared_ptr<livekit::Room>(raw, [owner = std::move(owner)](livekit::Room *) mutable {
        RoomRetirement::instance().release(std::move(owner));
    });
}

// Programs other than the client (tests, tools) end without calling the exit wait; this gives the
// rooms they leave the same bounded wait when static objects go. It logs nothing, as the logging
// categories may be gone by then.
struct RetirementAtExit
{
    ~RetirementAtExit() { RoomRetirement::instance().waitForAll(std::chrono::seconds(10), false); }
} retirementAtExit;

bool neteqStatsEnabled()
{
    static const bool enabled = qEnvironmentVariableIsSet("KESTOVA_NETEQ_STATS");
    return enabled;
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int roleNumber(LiveKitConnection::Role role)
{
    return static_cast<int>(role);
}

// Runs `call` on the GUI thread while the connection exists. The call is posted to the application
// object, which outlives every connection, so a library thread never posts to an object that may be
// going away; the guard is tested where it is safe to, on the GUI thread.
template<typename Call>
void postToConnection(const QPointer<LiveKitConnection> &guard, Call call)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [guard, call = std::move(call)]() mutable {
            if (LiveKitConnection *connection = guard.data())
                call(connection);
        },
        Qt::QueuedConnection);
}

struct StatsTrack
{
    std::shared_ptr<livekit::Track> track;
    QString identity;
};

} // namespace

// ---------------------------------------------------------------- state

struct LiveKitConnection::RemoteStats
{
    QString sid;
    QString identity;
    std::vector<livekit::RtcStats> records;
};

class ConnectionDelegateBridge;

class LiveKitConnection::Impl
{
public:
    explicit Impl(Role r)
        : role(r)
    {}

    Role role;
    quint64 connectGeneration = 0;
    bool connecting = false;
    bool connected = false;
    QString roomName;
    bool sendingAudio = false; // under frameMutex
    bool micMuted = false;
    bool listeningMuted = false;
    std::mutex frameMutex;
    std::shared_ptr<livekit::Room> room;
    std::shared_ptr<ConnectionDelegateBridge> bridge;
    std::shared_ptr<livekit::AudioSource> audioSource; // under frameMutex
    std::shared_ptr<livekit::LocalAudioTrack> localTrack;
    std::shared_ptr<livekit::LocalTrackPublication> publication;
    quint64 publishGeneration = 0;
    bool publishInFlight = false;
    int roomBitrate = 0;
    int vadBitrateCap = 0;
    int appliedBitrate = 0;
    int sampleRate = 48000;
    int channelCount = 1;
    QTimer statsTimer;
    bool statsInFlight = false;
    std::thread connectThread;
    std::shared_ptr<std::atomic<bool>> connectDone;
    std::future<void> sdkInit;
    AudioPlaybackManager *playback = nullptr;
    ConnectionQualityState quality; // outbound samples, measured rate, type, baselines, smoothed rtt
    std::mutex statsMutex;
    QHash<QString, StatsTrack> statsTracks;
    QHash<QString, NeteqSample> neteqSamples;
    int publishTimeoutMs = 10000;

    int effectiveBitrate() const
    {
        const int d = roomBitrate;
        const int c = vadBitrateCap;
        if (d < 1)
            return c < 0 ? 0 : c;
        if (c < 1)
            return d;
        return std::min(d, c);
    }

    void applyMaxBitrate()
    {
        if (!connected || !publication || !localTrack)
            return;
        const int bitrate = effectiveBitrate();
        if (bitrate == 0 || bitrate == appliedBitrate)
            return;
        try {
            localTrack->setMaxBitrate(bitrate);
            appliedBitrate = bitrate;
            qCDebug(lcLiveKitConnection).nospace() << "max bitrate updated, bps=" << bitrate;
        } catch (const std::exception &e) {
            qCWarning(lcLiveKitConnection).nospace().noquote() << "set max bitrate failed: " << e.what();
        } catch (...) {}
    }

    bool wanted(const QString &identity) const
    {
        return !listeningMuted && (!playback || playback->participantGain(identity) > 1e-4);
    }
};

// The room's delegate for one connect attempt. Called on the library's threads; it only converts
// values and posts them, with the attempt's generation, to the connection on the GUI thread.
class ConnectionDelegateBridge : public livekit::RoomDelegate
{
public:
    ConnectionDelegateBridge(QPointer<LiveKitConnection> connection, quint64 generation)
        : m_connection(std::move(connection))
        , m_generation(generation)
    {}

    void onTrackSubscribed(const std::shared_ptr<livekit::Track> &track,
                           const std::shared_ptr<livekit::RemoteTrackPublication> &publication,
                           const std::shared_ptr<livekit::RemoteParticipant> &participant) override
    {
        const QString identity = participant ? fromUtf8(participant->identity()) : QString();
        const QString sid = publication ? fromUtf8(publication->sid()) : track ? fromUtf8(track->sid()) : QString();
        post([track, publication, sid, identity](LiveKitConnection *c) {
            c->onAudioTrackSubscribed(track, publication, sid, identity);
        });
    }

    void onTrackUnsubscribed(const std::shared_ptr<livekit::Track> &track,
                             const std::shared_ptr<livekit::RemoteTrackPublication> &publication,
                             const std::shared_ptr<livekit::RemoteParticipant> &participant) override
    {
        const QString identity = participant ? fromUtf8(participant->identity()) : QString();
        const QString sid = publication ? fromUtf8(publication->sid()) : track ? fromUtf8(track->sid()) : QString();
        post([sid, identity](LiveKitConnection *c) { c->onAudioTrackUnsubscribed(identity, sid); });
    }

    void onTrackSubscriptionFailed(const std::string &, const std::string &error,
                                   const std::shared_ptr<livekit::RemoteParticipant> &) override
    {
        const QString text = QStringLiteral("音频订阅失败：%1").arg(fromUtf8(error));
        post([text](LiveKitConnection *c) { emit c->connectionFailed(text); });
    }

    void onDisconnected(livekit::DisconnectReason reason) override
    {
        const QString text = disconnectReasonText(static_cast<int>(reason));
        post([text](LiveKitConnection *c) { c->disconnectFromRoom(text); });
    }

    void onDataReceived(const std::vector<std::uint8_t> &payload, const std::string &topic,
                        const std::shared_ptr<livekit::RemoteParticipant> &participant) override
    {
        if (topic != "spk" || payload.empty() || !participant)
            return;
        const QString identity = fromUtf8(participant->identity());
        const bool speaking = payload.front() != 0;
        post([identity, speaking](LiveKitConnection *c) { emit c->speakingPacketReceived(identity, speaking); });
    }

private:
    template<typename Call>
    void post(Call call)
    {
        const quint64 generation = m_generation;
        postToConnection(m_connection, [generation, call = std::move(call)](LiveKitConnection *c) mutable {
            // A callback of an attempt that was superseded or disconnected since acts on nothing.
            if (c->d->connectGeneration == generation)
                call(c);
        });
    }

    const QPointer<LiveKitConnection> m_connection;
    const quint64 m_generation;
};

// Worker-thread bodies; each holds a use of the runtime and touches only what it was given.
class LiveKitConnection::Workers
{
public:
    static void connect(QPointer<LiveKitConnection> guard, quint64 generation, std::string url, std::string token,
                        std::shared_ptr<std::atomic<bool>> done, std::shared_ptr<RuntimeUse> use)
    {
        auto room = makeRoom();
        auto bridge = std::make_shared<ConnectionDelegateBridge>(guard, generation);
        room->setDelegate(bridge.get());
        bool success = false;
        QString name;
        QString error;
        try {
            if (room->connect(url, token, livekit::RoomOptions())) {
                success = true;
                name = fromUtf8(room->roomInfo().name);
            } else {
                error = QStringLiteral("LiveKit 连接失败");
            }
        } catch (const std::exception &e) {
            error = QStringLiteral("LiveKit 连接异常：%1").arg(QString::fromUtf8(e.what()));
        } catch (...) {
            error = QStringLiteral("LiveKit 连接异常");
        }
        if (QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, generation, posted = std::move(room), bridge, success, name, error]() mutable {
                    if (LiveKitConnection *c = guard.data()) {
                        c->onConnectResult(generation, std::move(posted), bridge, success, name, error);
                    } else {
                        posted->setDelegate(nullptr);
                        retireRoom(std::move(posted));
                    }
                },
                Qt::QueuedConnection);
        } else {
            room->setDelegate(nullptr);
        }
        room.reset();
        use.reset();
        done->store(true); // always the last step
    }

    // Holds the local participant, not the room: a room ended meanwhile ends the wait.
    static void publish(QPointer<LiveKitConnection> guard, quint64 generation,
                        std::shared_ptr<livekit::LocalParticipant> participant,
                        std::shared_ptr<livekit::LocalAudioTrack> track, livekit::TrackPublishOptions options,
                        int effectiveBitrate, std::shared_ptr<RuntimeUse> /*held until the worker returns*/)
    {
        std::shared_ptr<livekit::LocalTrackPublication> publication;
        QString error;
        try {
            participant->publishTrack(track, options);
            publication = track->publication();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("unknown");
        }
        participant.reset();
        postToConnection(guard, [generation, publication, error, effectiveBitrate](LiveKitConnection *c) {
            c->onPublishResult(generation, publication, error, effectiveBitrate);
        });
    }

    static void stats(QPointer<LiveKitConnection> guard, std::shared_ptr<livekit::LocalAudioTrack> track,
                      QList<QPair<QString, StatsTrack>> remotes,
                      std::shared_ptr<RuntimeUse> /*held until the worker returns*/)
    {
        std::vector<livekit::RtcStats> local;
        try {
            auto future = track->getStats();
            if (future.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
                local = future.get();
        } catch (...) {
            local.clear();
        }
        track.reset();
        QList<RemoteStats> remoteResults;
        for (const auto &[sid, entry] : remotes) {
            if (!entry.track)
                continue;
            try {
                auto future = entry.track->getStats();
                if (future.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
                    remoteResults.append({sid, entry.identity, future.get()});
            } catch (...) {}
        }
        remotes.clear();
        postToConnection(guard, [local = std::move(local), remoteResults](LiveKitConnection *c) {
            c->pollStats(local, remoteResults);
        });
    }
};

// ---------------------------------------------------------------- construction and connecting

LiveKitConnection::LiveKitConnection(Role role, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(role))
{
    d->sdkInit = std::async(std::launch::async, acquireLiveKitRuntime);
    d->statsTimer.setInterval(2000);
    connect(&d->statsTimer, &QTimer::timeout, this, &LiveKitConnection::onStatsTimer);
}

LiveKitConnection::~LiveKitConnection()
{
    disconnectFromRoom(QStringLiteral("destructed"));
    if (d->sdkInit.valid())
        d->sdkInit.wait();
    if (d->connectThread.joinable()) {
        if (!d->connectDone || d->connectDone->load())
            d->connectThread.join();
        else
            d->connectThread.detach();
    }
    releaseLiveKitRuntime();
}

int LiveKitConnection::roomsBeingEnded()
{
    return RoomRetirement::instance().pending();
}

bool LiveKitConnection::waitForRoomsBeingEnded(int timeoutMs)
{
    return RoomRetirement::instance().waitForAll(std::chrono::milliseconds(std::max(0, timeoutMs)), true);
}

int LiveKitConnection::roomsEnded()
{
    return roomsEndedHere.load() + roomsEndedElsewhere.load();
}

int LiveKitConnection::roomsEndedOffRetirementThread()
{
    return roomsEndedElsewhere.load();
}

void LiveKitConnection::setRoomFactory(RoomFactory factory)
{
    RoomFactorySlot &slot = roomFactorySlot();
    std::lock_guard lock(slot.mutex);
    slot.factory = std::move(factory);
}

int LiveKitConnection::runtimeUsers()
{
    std::lock_guard lock(liveKitRuntimeMutex);
    return liveKitRuntimeUsers;
}

bool LiveKitConnection::isConnected() const
{
    return d->connected;
}

bool LiveKitConnection::isConnecting() const
{
    return d->connecting;
}

void LiveKitConnection::setPublishTimeoutMs(int ms)
{
    d->publishTimeoutMs = ms;
}

void LiveKitConnection::setStatsIntervalMs(int ms)
{
    d->statsTimer.setInterval(ms);
}

void LiveKitConnection::connectToRoom(const QString &url, const QString &token)
{
    if (d->sdkInit.valid())
        d->sdkInit.get();
    if (url.isEmpty() || token.isEmpty()) {
        emit connectionFailed(QStringLiteral("连接参数无效"));
        return;
    }
    if (d->connecting || d->connected)
        disconnectFromRoom(switchingReason());
    const quint64 generation = ++d->connectGeneration;
    d->connecting = true;
    emit connectingChanged(true);

    auto done = std::make_shared<std::atomic<bool>>(false);
    if (d->connectThread.joinable()) {
        if (!d->connectDone || d->connectDone->load()) {
            d->connectThread.join();
        } else {
            qCWarning(lcLiveKitConnection) << "previous connect still in flight, detaching worker";
            d->connectThread.detach();
        }
    }
    d->connectDone = done;
    try {
        d->connectThread = std::thread(&Workers::connect, QPointer<LiveKitConnection>(this), generation,
                                       url.toStdString(), token.toStdString(), done, std::make_shared<RuntimeUse>());
    } catch (const std::system_error &) {
        d->connecting = false;
        emit connectingChanged(false);
        emit connectionFailed(QStringLiteral("连接线程启动失败"));
    }
}

void LiveKitConnection::onConnectResult(quint64 generation, std::shared_ptr<livekit::Room> room,
                                        const std::shared_ptr<ConnectionDelegateBridge> &bridge, bool success,
                                        const QString &roomName, const QString &error)
{
    if (generation != d->connectGeneration) {
        room->setDelegate(nullptr);
        retireRoom(std::move(room));
        return;
    }
    d->connecting = false;
    emit connectingChanged(false);
    if (!success) {
        room->setDelegate(nullptr);
        retireRoom(std::move(room));
        d->connected = false;
        emit connectionFailed(error.isEmpty() ? QStringLiteral("LiveKit 连接失败") : error);
        return;
    }
    d->room = room;
    d->bridge = bridge;
    d->connected = true;
    d->roomName = roomName;
    d->quality.reset();
    d->statsInFlight = false;
    d->statsTimer.start();
    qCInfo(lcLiveKitConnection).nospace().noquote() << "connected role=" << roleNumber(d->role) << " room=" << roomName;
    emit connectedToRoom(roomName);
}

void LiveKitConnection::disconnectFromRoom(const QString &reason)
{
    if (!d->connecting && !d->connected)
        return;
    qCInfo(lcLiveKitConnection).nospace().noquote()
        << "disconnecting role=" << roleNumber(d->role) << " reason=" << reason;
    ++d->connectGeneration;
    d->statsTimer.stop();
    if (d->room) {
        try {
            d->room->setDelegate(nullptr);
            if (d->playback) {
                for (const auto &weak : d->room->remoteParticipants()) {
                    auto participant = weak.lock();
                    if (!participant)
                        continue;
                    const QString identity = fromUtf8(participant->identity());
                    for (const auto &[sid, publication] : participant->trackPublications())
                        d->playback->removeRemoteTrack(identity, fromUtf8(sid));
                }
            }
        } catch (...) {}
    }
    // The unpublish and the room's end wait for the server; they run on a thread of their own.
    std::string unpublishSid;
    if (d->publication) {
        try {
            unpublishSid = d->publication->sid();
        } catch (...) {}
    }
    ++d->publishGeneration;
    d->publishInFlight = false;
    d->publication.reset();
    d->localTrack.reset();
    if (neteqStatsEnabled()) {
        std::lock_guard lock(d->statsMutex);
        d->statsTracks.clear();
        d->neteqSamples.clear();
    }
    {
        std::lock_guard lock(d->frameMutex);
        d->audioSource.reset();
        d->sendingAudio = false;
    }
    retireRoom(std::move(d->room), std::move(unpublishSid));
    d->room.reset();
    d->bridge.reset();
    d->connected = false;
    d->connecting = false;
    d->appliedBitrate = 0;
    d->roomName.clear();
    emit connectingChanged(false);
    emit disconnected(reason);
}

QString LiveKitConnection::switchingReason()
{
    return QStringLiteral("正在切换连接");
}

QString disconnectReasonText(int code)
{
    switch (code) {
        case 1: return QStringLiteral("语音连接已主动断开");
        case 2: return QStringLiteral("语音连接断开：账号在其他端登录");
        case 3: return QStringLiteral("语音服务正在重启");
        case 4: return QStringLiteral("语音连接断开：你已被移出房间");
        case 5:
        case 10: return QStringLiteral("语音房间已关闭");
        case 7: return QStringLiteral("语音连接失败：加入房间失败");
        case 8: return QStringLiteral("语音连接迁移中断");
        case 9: return QStringLiteral("语音连接断开：信令关闭");
        case 14: return QStringLiteral("语音连接超时");
        case 15: return QStringLiteral("语音连接异常：媒体链路失败");
        default: return QStringLiteral("语音连接已断开");
    }
}

// ---------------------------------------------------------------- publishing and data

void LiveKitConnection::publishAudio(int bitrateBps)
{
    if (!d->connected || !d->room || d->publication || d->publishInFlight)
        return;
    try {
        std::shared_ptr<livekit::AudioSource> source;
        {
            std::lock_guard lock(d->frameMutex);
            source = d->audioSource;
        }
        if (!source) {
            source = std::make_shared<livekit::AudioSource>(d->sampleRate, d->channelCount, 0);
            std::lock_guard lock(d->frameMutex);
            d->audioSource = source;
        }
        if (!d->localTrack) {
            d->localTrack = livekit::LocalAudioTrack::createLocalAudioTrack("microphone", source);
            if (d->micMuted)
                d->localTrack->mute();
        }
    } catch (const std::exception &e) {
        qCCritical(lcLiveKitConnection).nospace().noquote() << "publish audio: track setup failed: " << e.what();
        return;
    } catch (...) {
        return;
    }
    std::shared_ptr<livekit::LocalParticipant> participant = d->room->localParticipant().lock();
    if (!participant)
        return;
    d->roomBitrate = std::max(0, bitrateBps);
    const int effective = d->effectiveBitrate();
    const quint64 generation = ++d->publishGeneration;
    d->publishInFlight = true;
    livekit::TrackPublishOptions options;
    if (effective > 0)
        options.audioEncoding.maxBitrate = effective;
    options.dtx = true;
    options.red = true;
    options.simulcast = false;
    options.source = livekit::TrackSource::Microphone;
    try {
        std::thread(&Workers::publish, QPointer<LiveKitConnection>(this), generation, std::move(participant),
                    d->localTrack, options, effective, std::make_shared<RuntimeUse>())
            .detach();
    } catch (const std::system_error &) {
        d->publishInFlight = false;
        ++d->publishGeneration;
        qCCritical(lcLiveKitConnection) << "publish audio failed: worker thread not started";
        emit audioPublishFailed(QStringLiteral("发布线程启动失败"));
        return;
    }
    QTimer::singleShot(d->publishTimeoutMs, this, [this, generation] { onPublishTimeout(generation); });
}

void LiveKitConnection::onPublishResult(quint64 generation,
                                        const std::shared_ptr<livekit::LocalTrackPublication> &publication,
                                        const QString &error, int effectiveBitrate)
{
    if (generation != d->publishGeneration)
        return;
    d->publishInFlight = false;
    if (publication) {
        d->publication = publication;
        d->appliedBitrate = effectiveBitrate;
        if (d->micMuted && d->localTrack) {
            try {
                d->localTrack->mute();
            } catch (...) {}
        }
        qCInfo(lcLiveKitConnection).nospace()
            << "audio published role=" << roleNumber(d->role) << " bitrate_kbps=" << effectiveBitrate / 1000;
        return;
    }
    qCCritical(lcLiveKitConnection).nospace().noquote() << "publish audio failed: " << error;
    emit audioPublishFailed(error);
}

void LiveKitConnection::onPublishTimeout(quint64 generation)
{
    if (generation != d->publishGeneration || !d->publishInFlight)
        return;
    ++d->publishGeneration;
    d->publishInFlight = false;
    qCWarning(lcLiveKitConnection).nospace() << "publish audio timed out role=" << roleNumber(d->role);
    emit audioPublishTimedOut();
}

void LiveKitConnection::unpublishAudio()
{
    if (!d->publication || !d->room)
        return;
    ++d->publishGeneration;
    d->publishInFlight = false;
    const std::string sid = d->publication->sid();
    // The worker holds the local participant, never the room, so the room's end never waits for it.
    try {
        if (auto participant = d->room->localParticipant().lock()) {
            std::thread([participant = std::move(participant), sid, use = std::make_shared<RuntimeUse>()] {
                try {
                    participant->unpublishTrack(sid);
                } catch (...) {}
            }).detach();
        }
    } catch (const std::system_error &) {
        // The track is released below either way; the room stops sending it when it goes.
    }
    d->publication.reset();
    d->localTrack.reset();
    {
        std::lock_guard lock(d->frameMutex);
        d->audioSource.reset();
    }
    d->appliedBitrate = 0;
}

bool LiveKitConnection::isAudioPublished() const
{
    return d->publication != nullptr;
}

void LiveKitConnection::setMicMuted(bool muted)
{
    d->micMuted = muted;
    if (!d->localTrack)
        return;
    try {
        if (muted)
            d->localTrack->mute();
        else
            d->localTrack->unmute();
    } catch (...) {}
}

void LiveKitConnection::setSendingAudio(bool enabled)
{
    std::lock_guard lock(d->frameMutex);
    d->sendingAudio = enabled;
}

void LiveKitConnection::pushCaptureFrame(const qint16 *data, int samples, int sampleRate, int channels, bool silence)
{
    if (!data || samples <= 0)
        return;
    std::shared_ptr<livekit::AudioSource> source;
    {
        std::lock_guard lock(d->frameMutex);
        if (!d->sendingAudio)
            return;
        source = d->audioSource;
    }
    if (!source)
        return;
    const int perChannel = channels > 0 ? samples / channels : samples;
    std::vector<std::int16_t> frame = silence ? std::vector<std::int16_t>(static_cast<std::size_t>(samples), 0)
                                              : std::vector<std::int16_t>(data, data + samples);
    try {
        source->captureFrame(livekit::AudioFrame(std::move(frame), sampleRate, channels, perChannel), 0);
    } catch (...) {}
}

void LiveKitConnection::setRoomBitrate(int bps)
{
    const int value = std::max(0, bps);
    if (value == d->roomBitrate)
        return;
    d->roomBitrate = value;
    d->applyMaxBitrate();
}

void LiveKitConnection::setVadBitrate(int bps)
{
    d->vadBitrateCap = std::max(0, bps);
    d->applyMaxBitrate();
}

void LiveKitConnection::sendSpeaking(bool speaking)
{
    if (!d->room || !d->connected)
        return;
    std::shared_ptr<livekit::LocalParticipant> participant = d->room->localParticipant().lock();
    if (!participant)
        return;
    try {
        std::thread([participant = std::move(participant), speaking, use = std::make_shared<RuntimeUse>()] {
            try {
                participant->publishData({static_cast<std::uint8_t>(speaking ? 1 : 0)}, false, {}, "spk");
            } catch (...) {}
        }).detach();
    } catch (const std::system_error &) {
        // The packet is dropped; the next change or the periodic repeat sends the state again.
    }
}

// ---------------------------------------------------------------- remote participants and statistics

void LiveKitConnection::setPlaybackManager(AudioPlaybackManager *manager)
{
    d->playback = manager;
}

void LiveKitConnection::onAudioTrackSubscribed(const std::shared_ptr<livekit::Track> &track,
                                               const std::shared_ptr<livekit::RemoteTrackPublication> &publication,
                                               const QString &trackSid, const QString &identity)
{
    if (d->wanted(identity)) {
        if (d->playback)
            d->playback->addRemoteTrack(track, trackSid, identity);
        if (neteqStatsEnabled()) {
            std::lock_guard lock(d->statsMutex);
            d->statsTracks.insert(trackSid, {track, identity});
        }
        return;
    }
    if (publication) {
        try {
            publication->setSubscribed(false);
        } catch (...) {}
    }
    qCDebug(lcLiveKitConnection).nospace().noquote()
        << "remote track rejected by subscription filter identity=" << identity;
}

void LiveKitConnection::onAudioTrackUnsubscribed(const QString &identity, const QString &trackSid)
{
    if (d->playback)
        d->playback->removeRemoteTrack(identity, trackSid);
    if (neteqStatsEnabled()) {
        std::lock_guard lock(d->statsMutex);
        d->statsTracks.remove(trackSid);
    }
}

void LiveKitConnection::setListeningMuted(bool muted)
{
    if (muted == d->listeningMuted)
        return;
    d->listeningMuted = muted;
    qCInfo(lcLiveKitConnection).nospace()
        << "listening muted changed role=" << roleNumber(d->role) << " muted=" << muted;
    applySubscriptionFilter();
}

void LiveKitConnection::applySubscriptionFilter()
{
    if (!d->room || !d->connected)
        return;
    try {
        for (const auto &weak : d->room->remoteParticipants()) {
            auto participant = weak.lock();
            if (!participant)
                continue;
            const bool wanted = d->wanted(fromUtf8(participant->identity()));
            for (const auto &[sid, publication] : participant->trackPublications())
                publication->setSubscribed(wanted);
        }
    } catch (...) {}
}

void LiveKitConnection::setParticipantSubscribed(const QString &identity, bool wanted)
{
    if (!d->room || !d->connected)
        return;
    try {
        auto participant = d->room->remoteParticipant(identity.toStdString()).lock();
        if (!participant)
            return;
        for (const auto &[sid, publication] : participant->trackPublications())
            publication->setSubscribed(wanted && !d->listeningMuted);
    } catch (...) {}
}

void LiveKitConnection::onStatsTimer()
{
    if (!d->connected || !d->localTrack || d->statsInFlight)
        return;
    d->statsInFlight = true;
    std::shared_ptr<livekit::LocalAudioTrack> track = d->localTrack;
    QList<QPair<QString, StatsTrack>> remotes;
    if (neteqStatsEnabled()) {
        std::lock_guard lock(d->statsMutex);
        for (auto it = d->statsTracks.cbegin(); it != d->statsTracks.cend(); ++it)
            remotes.append({it.key(), it.value()});
    }
    try {
        std::thread(&Workers::stats, QPointer<LiveKitConnection>(this), track, remotes, std::make_shared<RuntimeUse>())
            .detach();
    } catch (const std::system_error &) {
        d->statsInFlight = false; // skipped; the next tick tries again
    }
}

void LiveKitConnection::pollStats(const std::vector<livekit::RtcStats> &local, const QList<RemoteStats> &remotes)
{
    d->statsInFlight = false;
    for (const RemoteStats &remote : remotes) {
        const std::optional<NeteqSample> current = neteqSampleOf(remote.records);
        if (!current)
            continue;
        const auto previous = d->neteqSamples.constFind(remote.sid);
        if (previous != d->neteqSamples.constEnd()) {
            if (const auto line = neteqStatsLine(remote.identity, *previous, *current))
                qCInfo(lcLiveKitConnection).noquote() << *line;
        }
        d->neteqSamples.insert(remote.sid, *current);
    }
    if (local.empty())
        return;
    const QVariantMap stats =
        evaluateConnectionQuality(local, QDateTime::currentMSecsSinceEpoch(), d->appliedBitrate, d->quality);
    qCDebug(lcLiveKitConnection).nospace().noquote()
        << "quality stats rtt=" << stats.value(QStringLiteral("rtt")).toString()
        << " loss=" << stats.value(QStringLiteral("packetLoss")).toString()
        << " bitrate=" << stats.value(QStringLiteral("bitrate")).toString();
    emit connectionQualityUpdated(stats);
}
