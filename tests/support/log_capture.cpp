#include "support/log_capture.h"

#include <QMutex>

namespace testsupport {
namespace {
QMutex mutex;
QList<LogCapture::Entry> *active = nullptr;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&mutex);
    active = new QList<Entry>();
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous);
    QMutexLocker lock(&mutex);
    delete active;
    active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker lock(&mutex);
    if (active)
        active->append({type, QString::fromLatin1(context.category ? context.category : "default"), message});
}

// Readers copy the lines out under the mutex and never share the list itself: a shared list
// that an audio thread appends to once the reader has let go of it is moved in place, and the
// relaxed check of its share count orders nothing against the reader's earlier copy.
QList<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker lock(&mutex);
    QList<Entry> copy;
    if (active) {
        copy.reserve(active->size());
        for (const Entry &e : std::as_const(*active))
            copy.append(e);
    }
    return copy;
}

int LogCapture::count(const QString &category, const QString &text) const
{
    QMutexLocker lock(&mutex);
    int n = 0;
    if (active) {
        for (const Entry &e : std::as_const(*active)) {
            if (e.category == category && e.message.contains(text))
                ++n;
        }
    }
    return n;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    if (active)
        active->clear();
}

} // namespace testsupport
