#include "audio/thread_handoff.h"

#include <QDeadlineTimer>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#define KESTOVA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTOVA_TSAN 1
#endif
#endif

#ifdef KESTOVA_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

void annotateHappensBefore(const void *token)
{
#ifdef KESTOVA_TSAN
    __tsan_release(const_cast<void *>(token));
#else
    Q_UNUSED(token)
#endif
}

void annotateHappensAfter(const void *token)
{
#ifdef KESTOVA_TSAN
    __tsan_acquire(const_cast<void *>(token));
#else
    Q_UNUSED(token)
#endif
}

void quitAndJoin(QThread &thread)
{
    quitAndJoin(thread, -1);
}

bool quitAndJoin(QThread &thread, int timeoutMs)
{
    const QMetaObject::Connection lastWork = announceFinish(thread);
    thread.quit();
    const bool joined = timeoutMs < 0 ? thread.wait() : thread.wait(QDeadlineTimer(timeoutMs));
    if (joined) {
        annotateHappensAfter(&thread);
        QObject::disconnect(lastWork);
    }
    return joined;
}

QMetaObject::Connection announceFinish(QThread &thread)
{
    // Connected last, so it runs on the finishing thread after every other slot on finished. It
    // captures nothing: the sanitizer would see its captures written here and read there.
    return QObject::connect(
        &thread, &QThread::finished, &thread, [] { annotateHappensBefore(QThread::currentThread()); },
        Qt::DirectConnection);
}

void joinFinished(QThread &thread)
{
    thread.wait();
    annotateHappensAfter(&thread);
}
