#pragma once

typedef struct _GstElement GstElement;

namespace livekit::detail {

// Drops the caller's reference to `pipeline`, which has been set to NULL, unless a streaming
// thread inside it survived the stop; then the pipeline is left behind and never released.
// Returns whether it was released.
//
// Releasing a pipeline joins the streaming task of every pad it frees. A task that its element
// started but never stopped (GStreamer 1.22's SCTP encoder does so when it fails to start) waits
// for data that never comes, and the join would wait for it forever; leaving that one pipeline
// behind costs its memory and one sleeping thread, where waiting would cost the room's teardown.
// Any thread except a streaming thread of `pipeline`.
bool releaseStoppedPipeline(GstElement *pipeline);

// How many pipelines `releaseStoppedPipeline` has left behind in this process. Any thread.
int pipelinesLeftBehind();

} // namespace livekit::detail
