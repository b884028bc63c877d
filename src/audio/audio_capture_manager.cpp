#include "audio/audio_capture_manager.h"

#include "audio/audio_frame_sink_slot.h"
#include "audio/audio_pipeline.h"
#include "audio/capture_log.h"
#include "audio/i_audio_storage.h"
#include "audio/neural_suppressor.h"
#include "audio/thread_handoff.h"
#include "platform/audio/realtime_scheduling.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>
#include <utility>

#ifndef QT_NO_DEBUG
#define ASSERT_GUI_THREAD() Q_ASSERT_X(QThread::currentThread() == thread(), Q_FUNC_INFO, "GUI thread only")
#else
#define ASSERT_GUI_THREAD()
#endif

namespace {
const QString kDefaultNoiseMode = QStringLiteral("fastenhancer");
constexpr int kExitJoinMs = 500;
constexpr int kFrame = 480;
// Abandoned capture threads still waiting for their device, at most; past that a stuck open
// is only reported, and what follows waits for it.
constexpr int kMaxAbandoned = 3;

// Where the model-loading worker leaves a loaded suppressor for the capture thread. The queued
// call that tells the engine carries no model itself: the hand-over goes through this one
// mutex, held only for the exchange of a pointer.
struct SuppressorMailbox
{
    std::mutex mutex;
    std::shared_ptr<NeuralSuppressor> loaded; // guarded by mutex

    void put(std::shared_ptr<NeuralSuppressor> suppressor)
    {
        std::lock_guard lock(mutex);
        loaded = std::move(suppressor);
    }
    std::shared_ptr<NeuralSuppressor> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(loaded, nullptr);
    }
};

double volumeForGain(int db)
{
    return db <= -30 ? 0.0 : std::pow(10.0, db / 20.0);
}
} // namespace

// One engine on its own "audio-capture" thread, with the slots it writes. A generation whose
// device open went unanswered is abandoned and replaced by a fresh one; the abandoned one
// finishes on its own once its open returns.
struct CaptureGeneration
{
    QThread *thread = nullptr; // deleted when joined; left alone while it still runs
    AudioCaptureEngine *engine = nullptr;
    // Receives the engine's signals on the GUI thread; deleting it drops whatever the engine
    // has already sent but not yet delivered.
    QObject *relay = nullptr;
    std::shared_ptr<AudioFrameSinkSlot> sinkSlot;
    AudioPipelineSlot *pipelineSlot = nullptr; // owned by Impl::pipelineSlots
};

struct AudioCaptureManager::Impl
{
    IAudioStorage *storage = nullptr;
    AudioCaptureEngine::Dependencies engineDependencies; // each generation gets a copy
    CaptureGeneration current;
    // Generations whose open went unanswered, until their thread has finished.
    std::vector<CaptureGeneration> abandoned;
    // Every pipeline slot a generation was given, kept until the end: the render thread may
    // still hold a pointer to one it loaded a moment before a replacement.
    std::vector<std::unique_ptr<AudioPipelineSlot>> pipelineSlots;
    // Looks at the engine's open in progress while capture is wanted.
    QTimer openWatch;
    int openAnswerMs = 3000;
    quint64 reportedAttempt = 0; // the current engine's open last reported as unanswered
    std::function<QList<AudioDeviceInfo>()> listCaptureDevices;
    std::function<std::unique_ptr<NeuralSuppressor>(NoiseMode)> loadSuppressor;
    // One worker loads models, one at a time, in the order the modes were chosen.
    QThreadPool modelLoader;
    std::shared_ptr<SuppressorMailbox> mailbox = std::make_shared<SuppressorMailbox>();
    NoiseMode loadedMode = NoiseMode::Off; // the neural mode last sent to the loader; Off after another mode
    bool voiceAsked = false;               // a capture was requested: from then on models load
    QString deviceId;
    int inputGainDb = 0;
    QString noiseMode;
    QSet<const void *> captureOwners; // every holder of a capture request
    int reopenBudget = 0;
    bool aec = true;
    bool agc = false;
    bool hpf = true;
    int vadThresholdPct = 50;
    int vadHangoverMs = 300;
    bool vadSilentStop = true;
    // The last value of each forwarded state, for a replacement engine (absent: never set, the
    // engine's own default holds).
    std::optional<bool> micMuted;
    std::optional<bool> forceMuted;
    std::optional<bool> pttActive;
    std::optional<bool> broadcastActive;
    std::optional<int> vadRoomBitrate;
};

template<typename... Args>
void AudioCaptureManager::queue(void (AudioCaptureEngine::*slot)(Args...), std::decay_t<Args>... args)
{
    AudioCaptureEngine *engine = d->current.engine;
    QMetaObject::invokeMethod(
        engine, [engine, slot, args...] { (engine->*slot)(args...); }, Qt::QueuedConnection);
}

AudioCaptureManager::AudioCaptureManager(IAudioStorage *storage, QObject *parent, Dependencies dependencies)
    : QObject(parent)
    , d(std::make_unique<Impl>())
{
    d->storage = storage;
    d->listCaptureDevices = dependencies.listCaptureDevices ? std::move(dependencies.listCaptureDevices)
                                                            : std::function<QList<AudioDeviceInfo>()>(captureDevices);
    d->loadSuppressor = dependencies.loadSuppressor
                            ? std::move(dependencies.loadSuppressor)
                            : [](NoiseMode mode) { return loadNeuralSuppressor(mode, kFrame); };
    d->modelLoader.setMaxThreadCount(1);
    d->deviceId = storage->inputDeviceId();
    d->inputGainDb = std::clamp(storage->inputGainDb(), -30, 30);
    d->noiseMode = storage->noiseMode();
    if (d->noiseMode.isEmpty())
        d->noiseMode = kDefaultNoiseMode;
    d->aec = storage->aecEnabled();
    d->agc = storage->agcEnabled();
    d->hpf = storage->hpfEnabled();
    d->vadThresholdPct = storage->vadThresholdPct();
    d->vadHangoverMs = storage->vadHangoverMs();
    d->vadSilentStop = storage->vadSilentStop();

    d->engineDependencies = std::move(dependencies.engine);
    if (dependencies.openAnswerMs)
        d->openAnswerMs = std::max(1, *dependencies.openAnswerMs);
    d->openWatch.setInterval(std::clamp(d->openAnswerMs / 4, 1, 250));
    connect(&d->openWatch, &QTimer::timeout, this, &AudioCaptureManager::checkOpenAnswered);
    // No model is loaded here: the inference runtime and its models load the first time a capture
    // is requested, so a client that never speaks never maps them.
    startGeneration({});
}

void AudioCaptureManager::startGeneration(AudioFrameSinkSlot::Sink sink)
{
    CaptureGeneration &g = d->current;
    g.thread = new QThread;
    g.sinkSlot = std::make_shared<AudioFrameSinkSlot>();
    g.sinkSlot->sink = std::move(sink); // the thread has not started: nothing else reads it yet
    d->pipelineSlots.push_back(std::make_unique<AudioPipelineSlot>());
    g.pipelineSlot = d->pipelineSlots.back().get();
    g.engine = new AudioCaptureEngine(g.sinkSlot, g.pipelineSlot, d->engineDependencies);
    g.engine->moveToThread(g.thread);
    g.thread->setObjectName(QStringLiteral("audio-capture"));
    g.relay = new QObject;
    d->reportedAttempt = 0;

    // On the capture thread itself (the engine lives there), before anything else runs there.
    connect(g.thread, &QThread::started, g.engine, [] { requestRealtimeScheduling(QStringLiteral("audio-capture")); });
    connect(g.thread, &QThread::started, g.engine, &AudioCaptureEngine::initializeOnThread);
    connect(g.thread, &QThread::finished, g.engine, &AudioCaptureEngine::shutdownOnThread);
    AudioCaptureEngine *engine = g.engine;
    QObject *relay = g.relay;
    connect(engine, &AudioCaptureEngine::captureFailed, relay,
            [this](const QString &reason, bool canRetry) { onCaptureFailed(reason, canRetry); });
    connect(engine, &AudioCaptureEngine::captureStarted, relay,
            [this](const QString &endpointId, bool rawMode) { onCaptureStarted(endpointId, rawMode); });
    connect(engine, &AudioCaptureEngine::vadBitrateChangeRequested, relay,
            [this](int bps) { emit vadBitrateChangeRequested(bps); });
    connect(engine, &AudioCaptureEngine::vadStateChanged, relay, [this](int state) { emit vadStateChanged(state); });
    connect(engine, &AudioCaptureEngine::vadSpeakingChanged, relay,
            [this](bool speaking) { emit vadSpeakingChanged(speaking); });
    connect(engine, &AudioCaptureEngine::vadProbabilityChanged, relay,
            [this](float probability) { emit vadProbabilityChanged(probability); });
    connect(engine, &AudioCaptureEngine::processingLoadChanged, relay,
            [this](double percent) { emit processingLoadChanged(percent); });
    connect(engine, &AudioCaptureEngine::calibrationFinished, relay,
            [this](bool ok, int gainDb) { emit calibrationFinished(ok, gainDb); });
    connect(engine, &AudioCaptureEngine::loopRecordFinished, relay,
            [this](const QList<qint16> &samples) { emit loopRecordFinished(samples); });
    connect(engine, &AudioCaptureEngine::noiseSuppressionFellBack, relay, [this] { emit noiseSuppressionFellBack(); });

    // One snapshot of the settings, applied on the capture thread in this order.
    const QString deviceId = d->deviceId;
    const double volume = volumeForGain(d->inputGainDb);
    const QString mode = d->noiseMode;
    const bool aec = d->aec, agc = d->agc, hpf = d->hpf, silentStop = d->vadSilentStop;
    const int threshold = d->vadThresholdPct, hangover = d->vadHangoverMs;
    const std::optional<bool> micMuted = d->micMuted, forceMuted = d->forceMuted, ptt = d->pttActive,
                              broadcast = d->broadcastActive;
    const std::optional<int> roomBitrate = d->vadRoomBitrate;
    QMetaObject::invokeMethod(
        engine,
        [=] {
            engine->setDeviceId(deviceId);
            engine->setInputVolume(volume);
            engine->setNoiseMode(mode);
            engine->setAecEnabled(aec);
            engine->setAgcEnabled(agc);
            engine->setHpfEnabled(hpf);
            engine->setVadThresholdPct(threshold);
            engine->setVadHangoverMs(hangover);
            engine->setVadSilentStop(silentStop);
            // A replacement engine keeps the user's mute and talk states.
            if (micMuted)
                engine->setMicMuted(*micMuted);
            if (forceMuted)
                engine->setForceMuted(*forceMuted);
            if (ptt)
                engine->setPttActive(*ptt);
            if (broadcast)
                engine->setBroadcastActive(*broadcast);
            if (roomBitrate)
                engine->setVadRoomBitrate(*roomBitrate);
        },
        Qt::QueuedConnection);

    g.thread->start(QThread::InheritPriority);
}

bool AudioCaptureManager::replaceGeneration()
{
    if (int(d->abandoned.size()) >= kMaxAbandoned) {
        qCWarning(lcAudioCapture) << "capture thread not replaced, too many still waiting for their device"
                                  << "waiting=" << d->abandoned.size();
        return false;
    }
    CaptureGeneration old = std::exchange(d->current, {});
    // Nothing the old engine sends from now on, nor anything it has sent and not yet
    // delivered, reaches the manager.
    disconnect(old.engine, nullptr, old.relay, nullptr);
    delete old.relay;
    old.relay = nullptr;
    AudioFrameSinkSlot::Sink sink;
    {
        std::lock_guard lock(old.sinkSlot->mutex);
        sink = std::exchange(old.sinkSlot->sink, nullptr);
    }
    // What was queued behind the stuck open (a new start, a device change) is for the new
    // engine; the old one only stops once its open returns, and its thread then ends.
    QCoreApplication::removePostedEvents(old.engine, QEvent::MetaCall);
    AudioCaptureEngine *oldEngine = old.engine;
    QMetaObject::invokeMethod(oldEngine, [oldEngine] { oldEngine->stopCapture(); }, Qt::QueuedConnection);
    QThread *oldThread = old.thread;
    connect(oldThread, &QThread::finished, this, [this, oldThread] { freeAbandoned(oldThread); });
    announceFinish(*oldThread);
    oldThread->quit();
    d->abandoned.push_back(std::move(old));
    qCWarning(lcAudioCapture) << "capture thread replaced, the old one finishes once its device answers"
                              << "waiting=" << d->abandoned.size();

    startGeneration(std::move(sink));
    emit pipelineSlotReplaced(d->current.pipelineSlot);
    // The suppressor in the old engine stays with it; the new engine gets one of its own.
    d->loadedMode = NoiseMode::Off;
    loadModelFor(d->noiseMode);
    return true;
}

void AudioCaptureManager::freeAbandoned(QThread *thread)
{
    const auto it = std::find_if(d->abandoned.begin(), d->abandoned.end(),
                                 [thread](const CaptureGeneration &g) { return g.thread == thread; });
    if (it == d->abandoned.end())
        return;
    // It has finished (its shutdown ran on it), so this join returns at once.
    joinFinished(*it->thread);
    delete it->engine;
    delete it->thread;
    d->abandoned.erase(it);
    qCInfo(lcAudioCapture) << "abandoned capture thread finished" << "waiting=" << d->abandoned.size();
}

void AudioCaptureManager::loadModelFor(const QString &mode)
{
    if (!d->voiceAsked)
        return;
    const NoiseMode parsed = parseNoiseMode(mode);
    if (parsed != NoiseMode::FastEnhancer && parsed != NoiseMode::DpdfNet) {
        d->loadedMode = NoiseMode::Off;
        return;
    }
    // The engine keeps the suppressor while its mode stays the same.
    if (parsed == d->loadedMode)
        return;
    d->loadedMode = parsed;
    // The manager outlives the worker (its end waits for it), and hands the result on, on the
    // GUI thread, to whichever engine is current by then.
    d->modelLoader.start([this, parsed, load = d->loadSuppressor, mailbox = d->mailbox] {
        QThread::currentThread()->setObjectName(QStringLiteral("audio-model-loader"));
        std::shared_ptr<NeuralSuppressor> loaded = load(parsed);
        if (!loaded)
            return;
        mailbox->put(std::move(loaded));
        QMetaObject::invokeMethod(this, [this] { handOverSuppressor(); }, Qt::QueuedConnection);
    });
}

void AudioCaptureManager::handOverSuppressor()
{
    ASSERT_GUI_THREAD();
    AudioCaptureEngine *engine = d->current.engine;
    std::shared_ptr<SuppressorMailbox> mailbox = d->mailbox;
    // Queued after the mode change that asked for it; the engine drops a suppressor whose
    // mode it has moved on from.
    QMetaObject::invokeMethod(
        engine,
        [engine, mailbox] {
            if (std::shared_ptr<NeuralSuppressor> suppressor = mailbox->take())
                engine->installSuppressor(std::move(suppressor));
        },
        Qt::QueuedConnection);
}

AudioCaptureManager::~AudioCaptureManager()
{
    // A model still loading hands its result on through the manager: let it finish first.
    d->modelLoader.clear();
    d->modelLoader.waitForDone();
    d->openWatch.stop();
    const auto leaveBehind = [this](CaptureGeneration &g) {
        // It finishes on its own once the device answers: the thread, the engine and the
        // pipeline slot it writes stay, and nothing here reaches them any more. The application
        // frees them once that thread has finished (by then the playback side, which borrows
        // from the slot, is gone).
        qCWarning(lcAudioCapture) << "capture thread still waiting for the device at exit, left behind";
        AudioPipelineSlot *pipelineSlot = nullptr;
        for (std::unique_ptr<AudioPipelineSlot> &slot : d->pipelineSlots) {
            if (slot.get() == g.pipelineSlot)
                pipelineSlot = slot.release();
        }
        if (QCoreApplication *app = QCoreApplication::instance()) {
            connect(g.thread, &QThread::finished, app,
                    [thread = g.thread, engine = g.engine, pipelineSlot] {
                        joinFinished(*thread);
                        delete engine;
                        delete thread;
                        delete pipelineSlot;
                    });
        }
    };
    for (CaptureGeneration &g : d->abandoned) {
        if (g.thread->isFinished()) {
            joinFinished(*g.thread);
            delete g.engine;
            delete g.thread;
        } else {
            leaveBehind(g);
        }
    }
    d->abandoned.clear();

    CaptureGeneration &g = d->current;
    delete g.relay;
    {
        // Frames of a capture thread left behind go nowhere.
        std::lock_guard lock(g.sinkSlot->mutex);
        g.sinkSlot->sink = nullptr;
    }
    // The thread's finish stops capture and the detector on the capture thread. One that still
    // waits for its device is not waited for; any other gets a bound.
    const bool opening = g.engine->openRunningMs() >= 0;
    if (!opening && quitAndJoin(*g.thread, kExitJoinMs)) {
        delete g.engine;
        delete g.thread;
    } else {
        if (opening) {
            announceFinish(*g.thread);
            g.thread->quit();
        }
        leaveBehind(g);
    }
    d->current = {};
}

void AudioCaptureManager::watchOpens()
{
    if (!d->captureOwners.isEmpty() && !d->openWatch.isActive())
        d->openWatch.start();
}

void AudioCaptureManager::checkOpenAnswered()
{
    if (d->captureOwners.isEmpty()) {
        d->openWatch.stop();
        return;
    }
    quint64 attempt = 0;
    if (d->current.engine->openRunningMs(&attempt) < d->openAnswerMs || attempt == d->reportedAttempt)
        return;
    // The device has not answered: capture counts as failed. The engine stops once the open
    // returns, whenever that is; nothing here waits for it. It is replaced by a fresh one, so
    // what comes next (a new start, a device change) does not queue behind the stuck open.
    d->reportedAttempt = attempt;
    const QString reason = QStringLiteral("capture device did not answer");
    qCWarning(lcAudioCapture).noquote() << "capture open failed:" << reason;
    d->captureOwners.clear();
    d->openWatch.stop();
    if (!replaceGeneration())
        queue(&AudioCaptureEngine::stopCapture);
    emit captureFailed(reason);
}

QString AudioCaptureManager::deviceId() const
{
    return d->deviceId;
}
int AudioCaptureManager::inputGainDb() const
{
    return d->inputGainDb;
}
QString AudioCaptureManager::noiseMode() const
{
    return d->noiseMode;
}
bool AudioCaptureManager::aecEnabled() const
{
    return d->aec;
}
bool AudioCaptureManager::agcEnabled() const
{
    return d->agc;
}
bool AudioCaptureManager::hpfEnabled() const
{
    return d->hpf;
}
int AudioCaptureManager::vadThresholdPct() const
{
    return d->vadThresholdPct;
}
int AudioCaptureManager::vadHangoverMs() const
{
    return d->vadHangoverMs;
}
bool AudioCaptureManager::vadSilentStop() const
{
    return d->vadSilentStop;
}
bool AudioCaptureManager::captureRequested() const
{
    return d->captureOwners.contains(this);
}

bool AudioCaptureManager::captureActive() const
{
    return !d->captureOwners.isEmpty();
}

float AudioCaptureManager::inputPeak() const
{
    const AudioPipelineSlot::Borrowed pipeline = d->current.pipelineSlot->load();
    return pipeline ? pipeline->peakLevel() : 0.0f;
}

AudioPipelineSlot *AudioCaptureManager::pipelineSlot() const
{
    return d->current.pipelineSlot;
}

int AudioCaptureManager::captureThreadCount() const
{
    return 1 + int(d->abandoned.size());
}

void AudioCaptureManager::setDeviceId(const QString &id)
{
    ASSERT_GUI_THREAD();
    if (id == d->deviceId)
        return;
    d->deviceId = id;
    d->storage->setInputDeviceId(id);
    queue(&AudioCaptureEngine::setDeviceId, id);
}

void AudioCaptureManager::setInputGainDb(int db)
{
    ASSERT_GUI_THREAD();
    d->inputGainDb = std::clamp(db, -30, 30);
    d->storage->setInputGainDb(d->inputGainDb);
    queue(&AudioCaptureEngine::setInputVolume, volumeForGain(d->inputGainDb));
}

void AudioCaptureManager::setNoiseMode(const QString &mode)
{
    ASSERT_GUI_THREAD();
    d->noiseMode = mode.isEmpty() ? kDefaultNoiseMode : mode;
    d->storage->setNoiseMode(d->noiseMode);
    queue(&AudioCaptureEngine::setNoiseMode, d->noiseMode);
    loadModelFor(d->noiseMode);
}

void AudioCaptureManager::setAecEnabled(bool enabled)
{
    ASSERT_GUI_THREAD();
    d->aec = enabled;
    d->storage->setAecEnabled(enabled);
    queue(&AudioCaptureEngine::setAecEnabled, enabled);
}

void AudioCaptureManager::setAgcEnabled(bool enabled)
{
    ASSERT_GUI_THREAD();
    d->agc = enabled;
    d->storage->setAgcEnabled(enabled);
    queue(&AudioCaptureEngine::setAgcEnabled, enabled);
}

void AudioCaptureManager::setHpfEnabled(bool enabled)
{
    ASSERT_GUI_THREAD();
    d->hpf = enabled;
    d->storage->setHpfEnabled(enabled);
    queue(&AudioCaptureEngine::setHpfEnabled, enabled);
}

void AudioCaptureManager::setVadThresholdPct(int pct)
{
    ASSERT_GUI_THREAD();
    d->vadThresholdPct = std::clamp(pct, 5, 95);
    d->storage->setVadThresholdPct(d->vadThresholdPct);
    queue(&AudioCaptureEngine::setVadThresholdPct, d->vadThresholdPct);
}

void AudioCaptureManager::setVadHangoverMs(int ms)
{
    ASSERT_GUI_THREAD();
    d->vadHangoverMs = std::clamp(ms, 100, 1000);
    d->storage->setVadHangoverMs(d->vadHangoverMs);
    queue(&AudioCaptureEngine::setVadHangoverMs, d->vadHangoverMs);
}

void AudioCaptureManager::setVadSilentStop(bool stop)
{
    ASSERT_GUI_THREAD();
    d->vadSilentStop = stop;
    d->storage->setVadSilentStop(stop);
    queue(&AudioCaptureEngine::setVadSilentStop, stop);
}

void AudioCaptureManager::setMicMuted(bool muted)
{
    ASSERT_GUI_THREAD();
    d->micMuted = muted;
    queue(&AudioCaptureEngine::setMicMuted, muted);
}

void AudioCaptureManager::setForceMuted(bool muted)
{
    ASSERT_GUI_THREAD();
    d->forceMuted = muted;
    queue(&AudioCaptureEngine::setForceMuted, muted);
}

void AudioCaptureManager::setPttActive(bool active)
{
    ASSERT_GUI_THREAD();
    d->pttActive = active;
    queue(&AudioCaptureEngine::setPttActive, active);
}

void AudioCaptureManager::setBroadcastActive(bool active)
{
    ASSERT_GUI_THREAD();
    d->broadcastActive = active;
    queue(&AudioCaptureEngine::setBroadcastActive, active);
}

void AudioCaptureManager::setVadRoomBitrate(int bps)
{
    ASSERT_GUI_THREAD();
    d->vadRoomBitrate = bps;
    queue(&AudioCaptureEngine::setVadRoomBitrate, bps);
}

void AudioCaptureManager::startCapture()
{
    ASSERT_GUI_THREAD();
    const bool othersOnly = !d->captureOwners.isEmpty() && !d->captureOwners.contains(this);
    d->captureOwners.insert(this);
    if (othersOnly)
        return;
    d->reopenBudget = 1;
    queue(&AudioCaptureEngine::startCapture);
    watchOpens();
    voiceAsked();
}

void AudioCaptureManager::acquireCapture(const void *owner)
{
    ASSERT_GUI_THREAD();
    const bool idle = d->captureOwners.isEmpty();
    d->captureOwners.insert(owner);
    if (!idle)
        return;
    d->reopenBudget = 1;
    queue(&AudioCaptureEngine::startCapture);
    watchOpens();
    voiceAsked();
}

void AudioCaptureManager::voiceAsked()
{
    if (d->voiceAsked)
        return;
    d->voiceAsked = true;
    loadModelFor(d->noiseMode);
}

void AudioCaptureManager::releaseCapture(const void *owner)
{
    ASSERT_GUI_THREAD();
    if (!d->captureOwners.remove(owner) || !d->captureOwners.isEmpty())
        return;
    queue(&AudioCaptureEngine::stopCapture);
}

void AudioCaptureManager::stopCapture()
{
    ASSERT_GUI_THREAD();
    d->captureOwners.remove(this);
    if (d->captureOwners.isEmpty())
        queue(&AudioCaptureEngine::stopCapture);
}

void AudioCaptureManager::startCalibration()
{
    ASSERT_GUI_THREAD();
    queue(&AudioCaptureEngine::startCalibration);
}

void AudioCaptureManager::stopCalibration()
{
    ASSERT_GUI_THREAD();
    queue(&AudioCaptureEngine::stopCalibration);
}

void AudioCaptureManager::startLoopRecord()
{
    ASSERT_GUI_THREAD();
    queue(&AudioCaptureEngine::startLoopRecord);
}

void AudioCaptureManager::stopLoopRecord()
{
    ASSERT_GUI_THREAD();
    queue(&AudioCaptureEngine::stopLoopRecord);
}

void AudioCaptureManager::setFrameSink(std::function<void(const qint16 *, int, int, int)> sink)
{
    ASSERT_GUI_THREAD();
    std::lock_guard lock(d->current.sinkSlot->mutex);
    // The old sink is destroyed here, under the mutex, so it never dies while it runs.
    d->current.sinkSlot->sink = std::move(sink);
}

void AudioCaptureManager::onCaptureStarted(const QString &endpointId, bool rawMode)
{
    d->reopenBudget = 1;
    QString name = endpointId;
    for (const AudioDeviceInfo &device : d->listCaptureDevices()) {
        if (device.id == endpointId) {
            name = device.name;
            break;
        }
    }
    emit captureDeviceChanged(name, rawMode);
}

void AudioCaptureManager::onCaptureFailed(const QString &reason, bool canRetry)
{
    if (canRetry && !d->captureOwners.isEmpty() && d->reopenBudget > 0) {
        --d->reopenBudget;
        qCInfo(lcAudioCapture) << "reopening capture after device loss";
        queue(&AudioCaptureEngine::reopenDevice);
        return;
    }
    d->captureOwners.clear();
    emit captureFailed(reason);
}

void AudioCaptureManager::onDefaultInputChanged()
{
    ASSERT_GUI_THREAD();
    if (d->deviceId.isEmpty() && !d->captureOwners.isEmpty()) {
        qCInfo(lcAudioCapture) << "default communications input changed, reopening";
        queue(&AudioCaptureEngine::reopenDevice);
    }
}

void AudioCaptureManager::onDefaultConsoleInputChanged()
{
    ASSERT_GUI_THREAD();
    if (d->deviceId == QLatin1String("default") && !d->captureOwners.isEmpty()) {
        qCInfo(lcAudioCapture) << "default console input changed, reopening";
        queue(&AudioCaptureEngine::reopenDevice);
    }
}
