// The SCTP associations behind our data channels never share a number within the process: numbers
// are handed out in turn, skipping those held, and every connection puts its own number on both of
// its SCTP elements instead of what webrtcbin drew for them. (Two pipelines drawing the same number used to
// leave the newer one's SCTP encoder thread running forever, and its release hung.)
#include "platform/livekit/event_loop.h"
#include "platform/livekit/livekit.h"
#include "platform/livekit/peer.h"
#include "platform/livekit/sctp_association_ids.h"
#include "support/test_main.h"

#include <QtTest>

#include <gst/gst.h>

#include <cstring>
#include <future>
#include <map>

using livekit::detail::EventLoop;
using livekit::detail::Peer;
using livekit::detail::PeerEvents;
using livekit::detail::PeerSettings;
using livekit::detail::SctpAssociationIds;

namespace {

// The association numbers set on the SCTP elements inside `bin`, by factory name.
std::map<std::string, unsigned> sctpAssociationIds(GstElement *bin)
{
    std::map<std::string, unsigned> ids;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        const char *name = factory ? GST_OBJECT_NAME(factory) : "";
        if (std::strcmp(name, "sctpenc") == 0 || std::strcmp(name, "sctpdec") == 0) {
            guint id = 0;
            g_object_get(element, "sctp-association-id", &id, nullptr);
            ids[name] = id;
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return ids;
}

} // namespace

class SctpAssociationIdsTest : public QObject
{
    Q_OBJECT
private slots:
    void handsOutFreeNumbersInTurn_data();
    void handsOutFreeNumbersInTurn();
    void noneLeftWhenAllAreHeld();
    void connectionsNeverShareAnAssociation();
};

void SctpAssociationIdsTest::handsOutFreeNumbersInTurn_data()
{
    QTest::addColumn<unsigned>("first");
    QTest::addColumn<QList<unsigned>>("releasedAfterFirst");
    QTest::addColumn<QList<unsigned>>("expected");
    QTest::newRow("in turn") << 10u << QList<unsigned>{} << QList<unsigned>{10, 11, 12, 13};
    QTest::newRow("a number given back comes last") << 10u << QList<unsigned>{10} << QList<unsigned>{10, 11, 12, 13};
    QTest::newRow("wraps past the largest, never to 0")
        << 65534u << QList<unsigned>{} << QList<unsigned>{65534, 65535, 1, 2};
    QTest::newRow("out of range starts at 1") << 0u << QList<unsigned>{} << QList<unsigned>{1, 2, 3};
}

void SctpAssociationIdsTest::handsOutFreeNumbersInTurn()
{
    QFETCH(unsigned, first);
    QFETCH(QList<unsigned>, releasedAfterFirst);
    QFETCH(QList<unsigned>, expected);
    SctpAssociationIds ids(first);
    QList<unsigned> got{ids.acquire()};
    for (unsigned id : releasedAfterFirst)
        ids.release(id);
    while (got.size() < expected.size())
        got.append(ids.acquire());
    QCOMPARE(got, expected);
}

void SctpAssociationIdsTest::noneLeftWhenAllAreHeld()
{
    SctpAssociationIds ids(500);
    QSet<unsigned> held;
    for (unsigned i = 0; i < SctpAssociationIds::kLargest; ++i)
        held.insert(ids.acquire());
    QCOMPARE(held.size(), qsizetype(SctpAssociationIds::kLargest));
    QVERIFY(!held.contains(0));
    QCOMPARE(ids.acquire(), 0u);
    // A number given back is the only one there is, however far the turn has gone.
    ids.release(7);
    QCOMPARE(ids.acquire(), 7u);
    QCOMPARE(ids.acquire(), 0u);
}

void SctpAssociationIdsTest::connectionsNeverShareAnAssociation()
{
    QVERIFY2(livekit::initialize(livekit::LogLevel::Error), "the media engine is missing");
    // The process hands its numbers out in turn: the connections below get the two after this one,
    // never what webrtcbin drew for them.
    const unsigned probe = SctpAssociationIds::process().acquire();
    SctpAssociationIds::process().release(probe);
    const auto after = [probe](unsigned steps) { return (probe - 1 + steps) % SctpAssociationIds::kLargest + 1; };

    EventLoop loop;
    std::vector<std::shared_ptr<Peer>> peers;
    std::vector<std::map<std::string, unsigned>> found;
    for (int i = 0; i < 2; ++i) {
        auto offered = std::make_shared<std::promise<void>>();
        std::future<void> offer = offered->get_future();
        PeerEvents events;
        events.localDescription = [offered](const std::string &) {
            try {
                offered->set_value();
            } catch (const std::future_error &) {}
        };
        PeerSettings settings;
        settings.publisher = true;
        std::string error;
        std::shared_ptr<Peer> peer;
        std::promise<void> made;
        loop.post([&] {
            peer = Peer::create(&loop, settings, events, &error);
            made.set_value();
        });
        made.get_future().wait();
        QVERIFY2(peer, error.c_str());
        peers.push_back(peer);
        // The offer carries the data channel, so its SCTP elements exist by then.
        QVERIFY2(offer.wait_for(std::chrono::seconds(10)) == std::future_status::ready, "no offer was made");
        found.push_back(sctpAssociationIds(peer->webrtc()));
    }
    std::promise<void> closed;
    loop.post([&] {
        for (auto &peer : peers)
            peer->close();
        peers.clear();
        closed.set_value();
    });
    closed.get_future().wait();

    for (std::size_t i = 0; i < found.size(); ++i) {
        QCOMPARE(found[i].size(), std::size_t(2));
        QCOMPARE(found[i].at("sctpdec"), after(unsigned(i) + 1));
        QCOMPARE(found[i].at("sctpenc"), after(unsigned(i) + 1));
    }
}

KESTOVA_TEST_MAIN(SctpAssociationIdsTest)
#include "test_sctp_association_ids.moc"
