#pragma once

namespace denoise {

// What a neural suppressor keeps of its failed model runs. A failed run does not switch the
// model off: the next frame runs it again with the same session. Kept here is the run of
// consecutive failed frames, so that a run of failures is logged once when it begins (not every
// 10 ms) and once when the model works again, and so that the pipeline can see a model that
// keeps failing. A model that fails and recovers over and over logs at most one run a second.
// Capture thread only; allocates nothing.
class RunFailures
{
public:
    enum class Frame { NoRun, Ran, Failed };

    // Frames (10 ms) after one logged run before another run's start is logged again.
    static constexpr int kLogQuietFrames = 100;

    // Asked when a run fails, before that frame is recorded: whether the failure begins a run
    // that is to be logged.
    bool shouldLog() const { return failedFrames == 0 && sinceLogged >= kLogQuietFrames; }

    // Records one frame. Returns the length in frames of the logged run that this frame ends
    // (a frame whose runs all worked after failed ones), else 0. A frame in which no run was due
    // neither ends nor extends a run.
    int record(Frame frame)
    {
        int ended = 0;
        if (frame == Frame::Failed) {
            if (failedFrames == 0) {
                runLogged = sinceLogged >= kLogQuietFrames;
                if (runLogged)
                    sinceLogged = 0;
            }
            ++failedFrames;
        } else if (frame == Frame::Ran && failedFrames > 0) {
            ended = runLogged ? failedFrames : 0;
            failedFrames = 0;
            runLogged = false;
        }
        if (sinceLogged < kLogQuietFrames)
            ++sinceLogged;
        return ended;
    }

    // The latest run failed (and no run has worked since).
    bool failing() const { return failedFrames > 0; }

    void reset() { *this = RunFailures(); }

private:
    int failedFrames = 0;
    bool runLogged = false;
    int sinceLogged = kLogQuietFrames;
};

} // namespace denoise
