#pragma once

#include "audio/noise_mode.h"

class NeuralSuppressor;

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Brings any interleaved 16-bit audio to mono at `targetRate`: channels are averaged, then the
// signal is resampled linearly so that the first and last input samples land on the first
// and last output samples. Empty for null or non-positive input. Any thread.
std::vector<qint16> downmixResample(const qint16 *samples, int count, int channels, int sourceRate, int targetRate);

// The processing stage of the microphone path, on 10 ms frames in place, in two calls:
// - processNearEnd(): the echo module (echo cancellation against the far-end reference,
//   automatic gain, high-pass filter), run on the raw frame first, while any of the three is on;
// - process(): the noise suppressor chosen by the noise mode, the input gain with a soft
//   limiter, and a peak meter.
// "webrtc" runs WebRTC's noise suppressor; the neural modes run their model, or WebRTC's
// suppressor in its place when the model is the generator's pass-through stand-in, or once the
// model's runs have failed for one second on end (neuralSuppressorFellBack). A model run that
// fails leaves its frame unchanged, and the next frame runs the model again.
//
// Threads:
// - The owner thread (the one that built the pipeline: "audio-capture", or the loop test's
//   worker) calls processNearEnd(), process() and every setter; debug builds assert it. The
//   suppressors, the volume, the mode, the limiter envelope and the echo module's building live
//   on that thread only.
// - The playback render thread (one thread) calls pushRenderReference(). The echo module and
//   what the render side keeps with it (its backlog and chunk buffer) are swapped in whole
//   through a shared_ptr slot whenever an option changes: the mutex `echoMutex` guards only
//   that slot, the owner holds it for the swap of one pointer and the render thread only tries
//   it. The capture side's frames use the owner's own reference and take no lock; the owner
//   frees replaced modules once the render side has let go.
// - The GUI thread reads peakLevel() for the input meter.
// - Atomic: the enabled flag, the peak level and the last processing time.
// Other threads reach a pipeline only through an AudioPipelineSlot, where they borrow it; it is
// destroyed on the owner thread, after the last borrow (debug builds assert it, and every build
// logs a destruction elsewhere).
class AudioPipeline : public QObject
{
    Q_OBJECT
public:
    AudioPipeline(int sampleRate, int channels, QObject *parent = nullptr);
    ~AudioPipeline() override;

    // Owner thread. Runs one raw 10 ms frame through the echo module in place (WebRTC's
    // processStream) while echo cancellation, automatic gain or the high-pass filter is on and
    // the pipeline is enabled; true when it did. Other frame sizes are left alone.
    bool processNearEnd(qint16 *samples, int count);

    // Owner thread. Processes `count` samples in place; returns `count`, or 0 (frame untouched)
    // for a null pointer or a count below 1.
    int process(qint16 *samples, int count);

    // Render thread. Feeds far-end audio (interleaved when channels > 1) to the echo module in
    // chunks of 10 ms at the pipeline's rate, while echo cancellation is on; a remainder waits
    // for the next push.
    void pushRenderReference(const qint16 *samples, int count, int sampleRate, int channels);

    // Owner thread.
    void setNoiseMode(NoiseMode mode);
    void setVolume(double gain);
    void setAecEnabled(bool enabled);
    void setAgcEnabled(bool enabled);
    void setHpfEnabled(bool enabled);
    void setEnabled(bool enabled);
    // Owner thread. Whether the pipeline loads the model of a neural mode itself, on the first
    // frame in that mode (true at start; the loop test does so). The capture engine switches it
    // off and hands in suppressors loaded on a worker thread instead.
    void setLoadsModelsItself(bool loads);
    // Owner thread. Hands in a loaded suppressor; ignored unless it is of the current mode.
    // It is reset for this pipeline's stream, failures included.
    void setNeuralSuppressor(std::shared_ptr<NeuralSuppressor> suppressor);

    // Any thread: the peak meter (linear 0..1, falling 20 dB per second of silence).
    float peakLevel() const;
    // Any thread: the suppressor time of the last process() call in microseconds.
    double lastProcessUs() const;

    // Owner thread: the settings as they now stand.
    double volume() const;
    NoiseMode noiseMode() const;
    // Owner thread: what the suppressor stage runs now.
    enum class Suppressor { None, WebRtc, Neural };
    Suppressor activeSuppressor() const;

    // Any thread: the state of the echo path, for diagnostics.
    struct EchoPathState
    {
        bool moduleExists = false;
        bool echoCancellation = false; // the current module cancels echo (takes the reference)
        int modulesCreated = 0;        // echo modules built over the pipeline's life
        int chunksFed = 0;             // far-end 10 ms chunks handed to the current module
        int backlogSamples = 0;        // far-end samples waiting for a whole chunk
        int nearFramesProcessed = 0;   // near-end frames the current module processed
    };
    EchoPathState echoPathState() const;

signals:
    // Owner thread, from process(), once: the neural model's runs failed for one second on end,
    // and WebRTC's suppressor runs in its place from now on. A change of the noise mode or of the
    // suppressor, or switching the pipeline off, gives the model another try.
    void neuralSuppressorFellBack();

private:
    struct State;
    std::unique_ptr<State> d;
};

// The hand-off cell through which other threads reach the current capture pipeline: the
// playback render thread for the echo reference and the GUI thread for the input meter.
//
// Readers only borrow: load() gives a handle that keeps the pipeline from being freed while it
// lives, and owns nothing. The owner thread (the one that stores) keeps every pipeline it has
// published; one it replaces is retired, and releaseRetired() frees retired pipelines on the
// owner thread once no reader borrows any more. So a pipeline and its modules are always freed
// on the thread that built them, never on the render thread.
//
// Threads: store() and releaseRetired() on the owner thread only; load() from any thread. No
// operation waits on another thread: readers count themselves in one atomic, and the owner frees
// only when that count is zero after the cell was cleared.
class AudioPipelineSlot
{
public:
    // A borrowed pipeline: valid while the handle lives; keep it for one use, not longer.
    class Borrowed
    {
    public:
        Borrowed() = default;
        Borrowed(Borrowed &&other) noexcept
            : m_pipeline(std::exchange(other.m_pipeline, nullptr))
            , m_slot(std::exchange(other.m_slot, nullptr))
        {}
        Borrowed &operator=(Borrowed &&other) noexcept
        {
            if (this != &other) {
                giveBack();
                m_pipeline = std::exchange(other.m_pipeline, nullptr);
                m_slot = std::exchange(other.m_slot, nullptr);
            }
            return *this;
        }
        Borrowed(const Borrowed &) = delete;
        Borrowed &operator=(const Borrowed &) = delete;
        ~Borrowed() { giveBack(); }

        AudioPipeline *get() const { return m_pipeline; }
        AudioPipeline *operator->() const { return m_pipeline; }
        explicit operator bool() const { return m_pipeline != nullptr; }

    private:
        friend class AudioPipelineSlot;
        Borrowed(AudioPipeline *pipeline, const AudioPipelineSlot *slot)
            : m_pipeline(pipeline)
            , m_slot(slot)
        {}
        void giveBack()
        {
            if (m_slot)
                m_slot->m_readers.fetch_sub(1, std::memory_order_release);
            m_slot = nullptr;
            m_pipeline = nullptr;
        }
        AudioPipeline *m_pipeline = nullptr;
        const AudioPipelineSlot *m_slot = nullptr;
    };

    AudioPipelineSlot() = default;
    AudioPipelineSlot(const AudioPipelineSlot &) = delete;
    AudioPipelineSlot &operator=(const AudioPipelineSlot &) = delete;
    // Frees what is still retired; the owner lets its readers go first.
    ~AudioPipelineSlot() = default;

    // Any thread, never waits: the current pipeline, or an empty handle.
    Borrowed load() const
    {
        // Counted first, read second; the owner clears the cell first and reads the count
        // second, so one of the two always sees the other.
        m_readers.fetch_add(1, std::memory_order_seq_cst);
        AudioPipeline *pipeline = m_cell.load(std::memory_order_seq_cst);
        if (!pipeline) {
            m_readers.fetch_sub(1, std::memory_order_release);
            return {};
        }
        return Borrowed(pipeline, this);
    }

    // Owner thread: publishes `pipeline` (null: none). The one it replaces is retired and freed
    // here at once when nobody borrows it.
    void store(std::shared_ptr<AudioPipeline> pipeline)
    {
        m_cell.store(pipeline.get(), std::memory_order_seq_cst);
        std::shared_ptr<AudioPipeline> previous = std::exchange(m_published, std::move(pipeline));
        if (previous)
            m_retired.push_back(std::move(previous));
        releaseRetired();
    }

    // Owner thread: frees the retired pipelines once no reader borrows; returns how many are
    // still waiting (the owner tries again later).
    std::size_t releaseRetired()
    {
        if (m_retired.empty())
            return 0;
        if (m_readers.load(std::memory_order_seq_cst) != 0)
            return m_retired.size();
        m_retired.clear();
        return 0;
    }

private:
    mutable std::atomic<int> m_readers{0};
    std::atomic<AudioPipeline *> m_cell{nullptr};
    std::shared_ptr<AudioPipeline> m_published;           // owner thread
    std::vector<std::shared_ptr<AudioPipeline>> m_retired; // owner thread
};
