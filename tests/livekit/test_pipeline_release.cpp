// A stopped pipeline is released, unless one of its elements left a streaming thread running; then
// it is left behind instead of waiting on that thread for good. (GStreamer 1.22's SCTP encoder starts
// its thread even when it fails to start, and nothing stops it.)
#include "platform/livekit/pipeline_release.h"
#include "support/test_main.h"

#include <QtTest>

#include <gst/gst.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using livekit::detail::pipelinesLeftBehind;
using livekit::detail::releaseStoppedPipeline;
using livekit::detail::stopStragglers;

namespace {

// Holds a streaming task the way the encoder's holds it: waiting for data that nobody sends, and
// never told to flush.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;

    void openUp()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

void waitAtGate(gpointer data)
{
    auto *gate = static_cast<Gate *>(data);
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [gate] { return gate->open; });
}

// The late start: while the pipeline goes from PAUSED to READY, another thread starts `late`, which
// stays in locked state, so the pipeline's own state change passes it by (as webrtcbin's thread
// starts its SCTP elements when DTLS comes up just as the pipeline stops).
GstBusSyncReply startLateElement(GstBus *, GstMessage *message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED && GST_IS_PIPELINE(GST_MESSAGE_SRC(message))) {
        GstState oldState = GST_STATE_VOID_PENDING;
        GstState newState = GST_STATE_VOID_PENDING;
        gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
        if (oldState == GST_STATE_PAUSED && newState == GST_STATE_READY)
            gst_element_set_state(static_cast<GstElement *>(data), GST_STATE_PAUSED);
    }
    return GST_BUS_PASS;
}

// Whether every element in `bin`, at any depth, is settled at NULL.
bool allStopped(GstBin *bin)
{
    bool stopped = true;
    GstIterator *it = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstState state = GST_STATE_VOID_PENDING;
        GstState pending = GST_STATE_VOID_PENDING;
        gst_element_get_state(GST_ELEMENT(g_value_get_object(&item)), &state, &pending, 0);
        stopped = stopped && state == GST_STATE_NULL && pending == GST_STATE_VOID_PENDING;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return stopped;
}

} // namespace

class PipelineReleaseTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void releasedUnlessAThreadSurvived_data();
    void releasedUnlessAThreadSurvived();
    void elementsStartedWhileStoppingAreStopped_data();
    void elementsStartedWhileStoppingAreStopped();
};

void PipelineReleaseTest::initTestCase()
{
    GError *error = nullptr;
    QVERIFY2(gst_init_check(nullptr, nullptr, &error), error ? error->message : "no GStreamer");
}

void PipelineReleaseTest::releasedUnlessAThreadSurvived_data()
{
    QTest::addColumn<bool>("threadSurvives");
    QTest::newRow("every thread stopped with the pipeline") << false;
    QTest::newRow("a thread its element never stopped") << true;
}

void PipelineReleaseTest::releasedUnlessAThreadSurvived()
{
    QFETCH(bool, threadSurvives);
    GError *error = nullptr;
    GstElement *pipeline =
        gst_parse_launch("appsrc name=src is-live=true format=time ! queue ! fakesink async=false", &error);
    QVERIFY2(pipeline, error ? error->message : "no pipeline");
    QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
    QVERIFY(gst_element_set_state(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_SUCCESS);

    Gate gate;
    if (threadSurvives) {
        GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        GstPad *srcPad = gst_element_get_static_pad(src, "src");
        QVERIFY(gst_pad_start_task(srcPad, waitAtGate, &gate, nullptr));
        // Only the pipeline holds the source now, as in a real teardown.
        gst_object_unref(srcPad);
        gst_object_unref(src);
    }
    const int leftBefore = pipelinesLeftBehind();

    // Released on a thread of its own: waiting on the surviving thread must not hang the test.
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> released = result->get_future();
    std::thread([pipeline, result] { result->set_value(releaseStoppedPipeline(pipeline)); }).detach();
    const bool returned = released.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    gate.openUp(); // lets a waiting release finish, whatever the outcome
    QVERIFY2(returned, "releasing the pipeline waits on the surviving streaming thread");
    QCOMPARE(released.get(), !threadSurvives);
    QCOMPARE(pipelinesLeftBehind() - leftBefore, threadSurvives ? 1 : 0);

    if (threadSurvives) {
        // Left behind, so still there to be cleaned up by hand.
        GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        GstPad *srcPad = gst_element_get_static_pad(src, "src");
        QVERIFY(gst_pad_stop_task(srcPad));
        gst_object_unref(srcPad);
        gst_object_unref(src);
        gst_object_unref(pipeline);
    }
}

void PipelineReleaseTest::elementsStartedWhileStoppingAreStopped_data()
{
    QTest::addColumn<bool>("startedLate");
    QTest::addColumn<int>("stragglers");
    QTest::newRow("every element stopped by the pipeline") << false << 0;
    QTest::newRow("a locked branch started while the pipeline stops") << true << 1;
}

void PipelineReleaseTest::elementsStartedWhileStoppingAreStopped()
{
    QFETCH(bool, startedLate);
    QFETCH(int, stragglers);
    GError *error = nullptr;
    GstElement *pipeline =
        gst_parse_launch("appsrc is-live=true format=time ! queue ! fakesink async=false "
                         "bin. ( name=late appsrc is-live=true format=time ! queue ! fakesink async=false )",
                         &error);
    QVERIFY2(pipeline, error ? error->message : "no pipeline");
    GstElement *late = gst_bin_get_by_name(GST_BIN(pipeline), "late");
    QVERIFY(late);
    // Held back as webrtcbin holds back its SCTP elements until DTLS is up.
    gst_element_set_locked_state(late, TRUE);
    QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
    if (startedLate) {
        GstBus *bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, startLateElement, late, nullptr);
        gst_object_unref(bus);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);

    QCOMPARE(stopStragglers(pipeline), stragglers);
    QVERIFY(allStopped(GST_BIN(pipeline)));
    gst_object_unref(late);
    QVERIFY(releaseStoppedPipeline(pipeline));
}

KESTOVA_TEST_MAIN(PipelineReleaseTest)
#include "test_pipeline_release.moc"
