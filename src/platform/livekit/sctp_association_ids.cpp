#include "platform/livekit/sctp_association_ids.h"

#include <glib.h>

namespace livekit::detail {

SctpAssociationIds::SctpAssociationIds(unsigned first)
    : m_next(first >= 1 && first <= kLargest ? first : 1)
{}

SctpAssociationIds &SctpAssociationIds::process()
{
    // Never destroyed: connections may still give their number back while the process exits.
    static auto *ids = new SctpAssociationIds(static_cast<unsigned>(g_random_int_range(1, kLargest + 1)));
    return *ids;
}

unsigned SctpAssociationIds::acquire()
{
    std::lock_guard lock(m_mutex);
    for (unsigned tried = 0; tried < kLargest; ++tried) {
        const unsigned id = m_next;
        m_next = m_next == kLargest ? 1 : m_next + 1;
        if (m_held.insert(id).second)
            return id;
    }
    return 0;
}

void SctpAssociationIds::release(unsigned id)
{
    if (id == 0)
        return;
    std::lock_guard lock(m_mutex);
    m_held.erase(id);
}

} // namespace livekit::detail
