#pragma once

#include "audio/neural_suppressor.h"

#include <atomic>

namespace testsupport {

// A loaded neural suppressor whose model runs fail while the test says so. A working run
// negates the frame, so a test can tell the model's work from WebRTC's and from none; a failed
// run leaves the frame as it is and reports the failure as the real suppressors do. Counts the
// frames it ran and the resets. The test may set `failing` from any thread; the pipeline's
// thread runs the rest.
//
//   auto model = std::make_shared<ScriptedSuppressor>(NoiseMode::FastEnhancer);
//   pipeline.setNeuralSuppressor(model);
//   model->failing = true;  // every following frame's run fails
class ScriptedSuppressor : public NeuralSuppressor
{
public:
    explicit ScriptedSuppressor(NoiseMode mode_)
        : suppressorMode(mode_)
    {}

    std::atomic<bool> failing{false};
    std::atomic<int> frames{0}; // frames handed to process()
    std::atomic<int> resets{0};

    NoiseMode mode() const override { return suppressorMode; }
    bool isReady() const override { return true; }
    bool isPassThrough() const override { return false; }
    void process(qint16 *samples, int count) override
    {
        ++frames;
        lastFailed = failing.load();
        if (lastFailed)
            return;
        for (int i = 0; i < count; ++i)
            samples[i] = qint16(-samples[i]);
    }
    bool isFailing() const override { return lastFailed; }
    void reset() override
    {
        ++resets;
        lastFailed = false;
    }

private:
    NoiseMode suppressorMode;
    bool lastFailed = false;
};

} // namespace testsupport
