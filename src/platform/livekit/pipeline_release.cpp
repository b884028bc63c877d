#include "platform/livekit/pipeline_release.h"

#include <gst/gst.h>

#include <atomic>
#include <vector>

namespace livekit::detail {

namespace {

std::atomic<int> leftBehind{0};

// Whether `pad` has a streaming task that has been started and not stopped.
bool taskStarted(GstPad *pad)
{
    GST_OBJECT_LOCK(pad);
    GstTask *task = GST_PAD_TASK(pad) ? GST_TASK(gst_object_ref(GST_PAD_TASK(pad))) : nullptr;
    GST_OBJECT_UNLOCK(pad);
    if (!task)
        return false;
    const bool started = gst_task_get_state(task) == GST_TASK_STARTED;
    gst_object_unref(task);
    return started;
}

// Whether any pad of any element inside `bin`, at any depth, still has a started task. Such an
// element names itself in the returned reference (owned by the caller), else nullptr.
GstElement *elementWithStartedTask(GstBin *bin)
{
    GstElement *found = nullptr;
    GstIterator *elements = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstIterator *pads = gst_element_iterate_pads(element);
        GValue padItem = G_VALUE_INIT;
        while (!found && gst_iterator_next(pads, &padItem) == GST_ITERATOR_OK) {
            if (taskStarted(GST_PAD(g_value_get_object(&padItem))))
                found = GST_ELEMENT(gst_object_ref(element));
            g_value_reset(&padItem);
        }
        g_value_unset(&padItem);
        gst_iterator_free(pads);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

// Every element inside `bin`, at any depth, that is above NULL or still changing (references owned
// by the caller).
std::vector<GstElement *> runningElements(GstBin *bin)
{
    std::vector<GstElement *> running;
    GstIterator *it = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK: {
                auto *element = GST_ELEMENT(g_value_get_object(&item));
                GST_OBJECT_LOCK(element);
                const bool settled =
                    GST_STATE(element) == GST_STATE_NULL && GST_STATE_PENDING(element) == GST_STATE_VOID_PENDING;
                GST_OBJECT_UNLOCK(element);
                if (!settled)
                    running.push_back(GST_ELEMENT(gst_object_ref(element)));
                g_value_reset(&item);
                break;
            }
            case GST_ITERATOR_RESYNC:
                for (GstElement *element : running)
                    gst_object_unref(element);
                running.clear();
                gst_iterator_resync(it);
                break;
            case GST_ITERATOR_ERROR:
            case GST_ITERATOR_DONE: done = true; break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return running;
}

} // namespace

int stopStragglers(GstElement *pipeline)
{
    if (!pipeline || !GST_IS_BIN(pipeline))
        return 0;
    int stopped = 0;
    for (GstElement *element : runningElements(GST_BIN(pipeline))) {
        // A bin stopped earlier in this pass may have taken this element down with it.
        GstState state = GST_STATE_NULL;
        GstState pending = GST_STATE_VOID_PENDING;
        gst_element_get_state(element, &state, &pending, 0);
        if (state != GST_STATE_NULL || pending != GST_STATE_VOID_PENDING) {
            gst_element_set_state(element, GST_STATE_NULL);
            ++stopped;
        }
        gst_object_unref(element);
    }
    return stopped;
}

bool releaseStoppedPipeline(GstElement *pipeline)
{
    if (!pipeline)
        return true;
    if (GST_IS_BIN(pipeline)) {
        if (GstElement *element = elementWithStartedTask(GST_BIN(pipeline))) {
            g_warning("media: %s kept a streaming thread running after its pipeline stopped; the "
                      "pipeline is left behind",
                      GST_OBJECT_NAME(element));
            gst_object_unref(element);
            ++leftBehind;
            return false;
        }
    }
    gst_object_unref(pipeline);
    return true;
}

int pipelinesLeftBehind()
{
    return leftBehind.load();
}

} // namespace livekit::detail
