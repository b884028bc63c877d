#pragma once

#include <mutex>
#include <set>

namespace livekit::detail {

// Numbers for the SCTP associations that carry our data channels. The SCTP elements find their
// association in one table per process, by this number, so two connections must never share one.
// webrtcbin draws it at random from 16 bits; on a clash both SCTP elements of the newer connection
// fail to start, the encoder's streaming thread is started anyway and never stopped, and releasing
// that pipeline later waits on the thread forever. So every connection of ours takes its number
// from here instead: handed out in turn, skipping those still held, so that a number comes back
// only after all others were used. Any thread; one mutex guards the state.
class SctpAssociationIds
{
public:
    explicit SctpAssociationIds(unsigned first = 1);

    // The process's numbers, starting at a random point.
    static SctpAssociationIds &process();

    // A number from 1 to 65535 that nobody holds, now held; 0 when all are held.
    unsigned acquire();
    // Gives `id` back (0 is ignored).
    void release(unsigned id);

    static constexpr unsigned kLargest = 65535;

private:
    std::mutex m_mutex; // guards both below
    std::set<unsigned> m_held;
    unsigned m_next;
};

} // namespace livekit::detail
