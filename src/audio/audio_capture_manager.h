#pragma once

#include "audio/audio_capture_engine.h"
#include "audio/noise_mode.h"
#include "platform/audio/audio_device_info.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AudioPipelineSlot;
class IAudioStorage;
class NeuralSuppressor;
class QThread;

// The GUI-thread face of microphone capture: owns the "audio-capture" thread and the engine on
// it, keeps the capture settings (clamped, persisted through the audio store), forwards each
// setting to the engine as a queued call, relays the engine's results as its own signals,
// installs the media session's frame sink, and reopens the device after a loss or a change of
// the default device.
//
// The model of a neural noise mode is loaded on the manager's own worker thread, when a capture
// is first requested and whenever the mode changes after that, and handed to the engine loaded,
// so neither a capture start nor a room join ever loads a model on the capture thread, and a
// client that has not yet used its microphone has not loaded the inference runtime at all.
//
// The GUI thread never waits for the device: the engine opens it on the capture thread, and a
// device that has not answered an open after three seconds is reported failed here
// ("capture device did not answer"). That engine and its thread are then abandoned and a fresh
// pair takes over, with its own frame sink slot (the installed sink moves over) and pipeline
// slot (announced by pipelineSlotReplaced), so a new start or a device change does not wait for
// the stuck open. The abandoned engine's signals no longer reach the manager; it stops once
// its open returns, and its thread and engine are freed here when that thread has finished. At
// most three abandoned threads wait at once; past that a stuck open is only reported. At the
// end, a capture thread still waiting for its device is left to finish on its own, with
// everything it uses, instead of being waited for; any other is joined within half a second.
//
// Threads: every function here runs on the GUI thread (debug builds assert it). The engine
// runs on the capture thread and is reached only through queued calls, in call order; its
// signals arrive queued. The model-loading worker hands its result to the manager as a queued
// call, which passes it on to the current engine. Shared with the capture thread: the frame
// sink slot (its mutex is the only lock the two threads share) and the pipeline slot (atomic;
// read here for inputPeak()).
class AudioCaptureManager : public QObject
{
    Q_OBJECT
public:
    // What the manager is built from besides the store; tests replace the engine's
    // dependencies and the device list used to name the opened device.
    struct Dependencies
    {
        AudioCaptureEngine::Dependencies engine;
        std::function<QList<AudioDeviceInfo>()> listCaptureDevices; // empty: the system's list
        // Loads the suppressor of a neural mode; runs on the manager's model-loading worker.
        // Empty: the model from the models folder.
        std::function<std::unique_ptr<NeuralSuppressor>(NoiseMode)> loadSuppressor;
        // How long a device open may go unanswered before the capture counts as failed
        // (empty: three seconds).
        std::optional<int> openAnswerMs;
    };

    explicit AudioCaptureManager(IAudioStorage *storage, QObject *parent = nullptr, Dependencies dependencies = {});
    ~AudioCaptureManager() override;

    QString deviceId() const;
    int inputGainDb() const;
    QString noiseMode() const;
    bool aecEnabled() const;
    bool agcEnabled() const;
    bool hpfEnabled() const;
    int vadThresholdPct() const;
    int vadHangoverMs() const;
    bool vadSilentStop() const;
    // Whether the voice session's own request (startCapture) is held; other owners' requests
    // (acquireCapture) do not count here.
    bool captureRequested() const;
    // Whether any request is held, the session's or another owner's.
    bool captureActive() const;
    // The current pipeline's peak meter (linear 0..1); 0 while nothing is captured.
    float inputPeak() const;
    // For the playback side's echo reference: the current engine's slot. A replaced engine's
    // slot stays valid until the manager is destroyed.
    AudioPipelineSlot *pipelineSlot() const;
    // Capture threads not yet freed: the current one and any abandoned one still waiting for
    // its device.
    int captureThreadCount() const;

    void setDeviceId(const QString &id);
    void setInputGainDb(int db);
    void setNoiseMode(const QString &mode);
    void setAecEnabled(bool enabled);
    void setAgcEnabled(bool enabled);
    void setHpfEnabled(bool enabled);
    void setVadThresholdPct(int pct);
    void setVadHangoverMs(int ms);
    void setVadSilentStop(bool stop);

    // Forwarded to the engine as they come; the last value is kept for a replacement engine.
    void setMicMuted(bool muted);
    void setForceMuted(bool muted);
    void setPttActive(bool active);
    void setBroadcastActive(bool active);
    void setVadRoomBitrate(int bps);

    // startCapture/stopCapture hold and drop the voice session's request. Starting while only
    // other owners hold capture joins the running capture instead of reopening the device.
    void startCapture();
    void stopCapture();
    // A further, independent request for the microphone, e.g. a settings window's meters: the
    // device runs while any request is held, so one owner letting go never stops another's
    // capture. Acquiring while capture already runs does not reopen the device; acquiring twice
    // with one owner counts once.
    void acquireCapture(const void *owner);
    void releaseCapture(const void *owner);
    void startCalibration();
    void stopCalibration();
    void startLoopRecord();
    void stopLoopRecord();

    // Replaces the frame sink under the sink slot's mutex; an empty function uninstalls. The
    // sink runs on the capture thread.
    void setFrameSink(std::function<void(const qint16 *, int, int, int)> sink);

signals:
    void vadBitrateChangeRequested(int bps);
    void vadSpeakingChanged(bool speaking);
    void vadStateChanged(int state);
    void vadProbabilityChanged(float probability);
    void processingLoadChanged(double singleCorePercent);
    void calibrationFinished(bool ok, int recommendedGainDb);
    void loopRecordFinished(const QList<qint16> &samples);
    void captureDeviceChanged(const QString &deviceName, bool rawMode);
    // The microphone could not be opened, or was lost and could not be reopened; capture stopped.
    void captureFailed(const QString &reason);
    // The neural noise model kept failing for a second and WebRTC's suppressor took over for
    // the rest of this capture; at most once per capture start.
    void noiseSuppressionFellBack();
    // The engine was replaced after an unanswered open: the echo reference goes to `slot` now.
    void pipelineSlotReplaced(AudioPipelineSlot *slot);

public slots:
    void onDefaultInputChanged();
    void onDefaultConsoleInputChanged();

private:
    void onCaptureStarted(const QString &endpointId, bool rawMode);
    void onCaptureFailed(const QString &reason, bool canRetry);
    // Loads the model of `mode` once a capture has been requested; nothing before that.
    void loadModelFor(const QString &mode);
    void checkOpenAnswered();
    // Builds and starts an engine on its own thread as the current one, with the current
    // settings and `sink` installed.
    void startGeneration(std::function<void(const qint16 *, int, int, int)> sink);
    // Abandons the current engine, whose open has not answered, for a fresh one; false when too
    // many abandoned ones still wait.
    bool replaceGeneration();
    // An abandoned engine's thread has finished.
    void freeAbandoned(QThread *thread);
    // A model loaded on the worker goes to the current engine.
    void handOverSuppressor();
    void watchOpens();
    // A capture was requested: the first time, the model of the current mode starts loading.
    void voiceAsked();
    template<typename... Args>
    void queue(void (AudioCaptureEngine::*slot)(Args...), std::decay_t<Args>... args);

    struct Impl;
    std::unique_ptr<Impl> d;
};
