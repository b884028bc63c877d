#pragma once

#include <QMetaObject>

class QThread;

// Hand-offs between the GUI thread and the audio threads that the thread sanitizer can follow.
//
// Qt orders a queued call before its run on the receiving thread, and a thread's last work before
// QThread::wait() returns, through its own futex-based locks. Debian's Qt is not built with the
// sanitizer, so it cannot see that ordering and reports the receiver's first touch of the data as
// a race. These functions state the same ordering to the sanitizer; in other builds they do
// nothing beyond what QThread does.

// Ends `thread`'s event loop and waits until it has finished, the slots connected to
// QThread::finished included. Called on the thread that owns `thread`, never on `thread` itself.
void quitAndJoin(QThread &thread);
// The same within `timeoutMs`; false when the thread has not finished by then (it then goes on
// and must be left alone, its QThread included).
bool quitAndJoin(QThread &thread, int timeoutMs);

// For a thread that is told to end now and joined later, by whoever sees it finish: marks its
// last work (the slots on QThread::finished connected before this call) for the join. The
// returned connection may be dropped once the thread is joined.
QMetaObject::Connection announceFinish(QThread &thread);
// Waits for a thread announced with announceFinish, which has finished or is about to.
void joinFinished(QThread &thread);

// The sender calls this before it posts data to another thread; the receiver calls
// annotateHappensAfter with the same token first thing in the queued call.
void annotateHappensBefore(const void *token);
void annotateHappensAfter(const void *token);
