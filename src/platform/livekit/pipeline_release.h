#pragma once

typedef struct _GstElement GstElement;

namespace livekit::detail {

// Sets to NULL every element inside `pipeline` (already set to NULL itself) that is still above NULL,
// and returns how many there were. webrtcbin starts its SCTP elements from its own thread once DTLS
// is up (they wait in locked state until then, so the pipeline's own state change passes them by);
// when that start meets the pipeline's stop, they end up running in a stopped pipeline, holding
// their association. Once the pipeline is at NULL, webrtcbin's thread has stopped and nothing starts
// them again. Any thread except a streaming thread of `pipeline`.
int stopStragglers(GstElement *pipeline);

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
