#include "platform/audio/realtime_scheduling.h"
#include "support/log_capture.h"
#include "support/test_main.h"

#include <QTest>

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

struct Outcome
{
    RealtimeGrant grant = RealtimeGrant::Refused;
    int policy = -1;
    int priority = -1;
};

Outcome policyOf(RealtimeGrant grant)
{
    Outcome outcome;
    outcome.grant = grant;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &outcome.policy, &param);
    outcome.policy &= ~SCHED_RESET_ON_FORK;
    outcome.priority = param.sched_priority;
    return outcome;
}

// Takes CAP_SYS_NICE out of the calling thread's effective set (capabilities are per thread), so
// that it may not raise itself; the rest of the process keeps it.
void dropNiceCapability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    syscall(SYS_capset, &header, data);
}

// Sets the calling process's RLIMIT_RTPRIO and puts the old limit back when it goes, whichever
// way the test leaves (a skip and a failed check included).
class RtprioLimit
{
public:
    explicit RtprioLimit(rlim_t current)
    {
        m_changed = getrlimit(RLIMIT_RTPRIO, &m_saved) == 0;
        rlimit limit = m_saved;
        limit.rlim_cur = current;
        m_changed = m_changed && setrlimit(RLIMIT_RTPRIO, &limit) == 0;
    }
    ~RtprioLimit()
    {
        if (m_changed)
            setrlimit(RLIMIT_RTPRIO, &m_saved);
    }
    bool changed() const { return m_changed; }
    RtprioLimit(const RtprioLimit &) = delete;
    RtprioLimit &operator=(const RtprioLimit &) = delete;

private:
    rlimit m_saved{};
    bool m_changed = false;
};

rlim_t currentRtprio()
{
    rlimit limit{};
    getrlimit(RLIMIT_RTPRIO, &limit);
    return limit.rlim_cur;
}

int decisionsLogged(const testsupport::LogCapture &log)
{
    return log.count(QStringLiteral("audio.realtime"), QStringLiteral("real-time scheduling"));
}

} // namespace

class RealtimeSchedulingTest : public QObject
{
    Q_OBJECT
private slots:
    // Whatever this machine allows, the answer matches what the thread got.
    void grantMatchesTheThreadsPolicy()
    {
        Outcome outcome;
        std::thread([&] { outcome = policyOf(requestRealtimeScheduling(QStringLiteral("test"))); }).join();
        switch (outcome.grant) {
            case RealtimeGrant::Fifo:
                QCOMPARE(outcome.policy, SCHED_FIFO);
                QCOMPARE(outcome.priority, kAudioRealtimePriority);
                break;
            case RealtimeGrant::RealtimeKit:
                QVERIFY(outcome.policy == SCHED_RR || outcome.policy == SCHED_FIFO);
                break;
            case RealtimeGrant::Refused:
                QCOMPARE(outcome.policy, SCHED_OTHER);
                break;
        }
    }

    // A thread that may not raise itself keeps its normal priority, and the refusal is logged
    // once however many audio threads start. Whatever ran before, and however this ends, the
    // process's limit is put back.
    void refusalKeepsNormalPriorityAndIsLoggedOnce()
    {
        const rlim_t before = currentRtprio();
        {
            testsupport::LogCapture log;
            resetRealtimeRefusalLog();
            RtprioLimit none(0);
            QVERIFY(none.changed());
            bool broker = false;
            for (int i = 0; i < 3 && !broker; ++i) {
                Outcome outcome;
                std::thread([&] {
                    dropNiceCapability();
                    outcome = policyOf(requestRealtimeScheduling(QStringLiteral("audio-render")));
                }).join();
                broker = outcome.grant == RealtimeGrant::RealtimeKit;
                if (!broker) {
                    QCOMPARE(int(outcome.grant), int(RealtimeGrant::Refused));
                    QCOMPARE(outcome.policy, SCHED_OTHER);
                }
            }
            if (!broker)
                QCOMPARE(log.count(QStringLiteral("audio.realtime"), QStringLiteral("real-time scheduling refused")), 1);
        }
        QCOMPARE(currentRtprio(), before);
    }

    // A thread asks once: a second call on the same thread gives the first answer and makes no
    // second request (nothing more is logged, even with the refusal forgotten in between).
    void aThreadAsksOnce()
    {
        testsupport::LogCapture log;
        resetRealtimeRefusalLog();
        RealtimeGrant first = RealtimeGrant::Refused;
        RealtimeGrant second = RealtimeGrant::Fifo;
        std::thread([&] {
            first = requestRealtimeScheduling(QStringLiteral("audio-render"));
            resetRealtimeRefusalLog();
            second = requestRealtimeScheduling(QStringLiteral("audio-render"));
        }).join();
        QCOMPARE(int(second), int(first));
        QCOMPARE(decisionsLogged(log), 1);
        // Another thread asks for itself.
        resetRealtimeRefusalLog();
        std::thread([] { requestRealtimeScheduling(QStringLiteral("audio-capture")); }).join();
        QCOMPARE(decisionsLogged(log), 2);
    }
};

KESTOVA_TEST_MAIN(RealtimeSchedulingTest)
#include "test_realtime_scheduling.moc"
