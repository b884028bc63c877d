// Two real client processes against the local service process, on a private X display, in the
// test's own network namespace (the media server gathers no candidates on loopback) and with a
// private sound server. Each client is signed in through its own login form with the code the
// service prints; the first creates a persistent room and reads its code from the room's settings
// window, the second joins by that code through its connect tab; a chat message goes each way;
// speech played into the first client's microphone (a pipe source) reaches the second client through
// the media server, seen in the playback level of the second client's member menu; and a picture
// of each main window is saved to the build's screenshots folder.
#include "audio/speech_samples.h"
#include "platform/audio/private_pulse_server.h"
#include "support/private_network.h"
#include "support/test_main.h"
#include "support/tone_pump.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// The instrumented build (sanitizers) runs every process here several times slower; its CMake
// set-up says how many, and each bound below is that many times longer there.
#ifdef KESTOVA_E2E_SLOWDOWN
constexpr int kSlowdown = KESTOVA_E2E_SLOWDOWN;
#else
constexpr int kSlowdown = 1;
#endif
constexpr int kWaitMs = 30000 * kSlowdown;

// A child process read line by line; every line is kept for a failure message.
class LineProcess
{
public:
    QProcess process;
    QStringList lines;

    // The first line (from now on) matching `pattern`, or an empty match when none came in time.
    QRegularExpressionMatch waitFor(const QString &pattern, int timeoutMs = kWaitMs)
    {
        return waitUntil(
            pattern, [](const QRegularExpressionMatch &) { return true; }, timeoutMs);
    }
    // The first line (from now on) matching `pattern` for which `accept` holds.
    template<typename Accept>
    QRegularExpressionMatch waitUntil(const QString &pattern, Accept accept, int timeoutMs = kWaitMs)
    {
        const QRegularExpression expression(pattern);
        QDeadlineTimer deadline(timeoutMs);
        while (true) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                lines << line;
                const QRegularExpressionMatch match = expression.match(line);
                if (match.hasMatch() && accept(match))
                    return match;
            }
            if (deadline.hasExpired() || process.state() != QProcess::Running)
                return {};
            process.waitForReadyRead(100);
        }
    }
    // Like waitFor, for long work that reports as it goes: gives up only when no line at all
    // has come for `quietMs`, or at `capMs`, so a loaded machine that is slow but moving passes.
    QRegularExpressionMatch waitWhileProgressing(const QString &pattern, int quietMs, int capMs)
    {
        const QRegularExpression expression(pattern);
        QDeadlineTimer cap(capMs);
        QDeadlineTimer quiet(quietMs);
        while (true) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                lines << line;
                quiet.setRemainingTime(quietMs);
                const QRegularExpressionMatch match = expression.match(line);
                if (match.hasMatch())
                    return match;
            }
            if (cap.hasExpired() || quiet.hasExpired() || process.state() != QProcess::Running)
                return {};
            process.waitForReadyRead(100);
        }
    }
    void send(const QString &line)
    {
        process.write((line + QLatin1Char('\n')).toUtf8());
        // Written from the event loop otherwise, which the waits on other processes do not run.
        process.waitForBytesWritten(kWaitMs);
    }
    QString tail() const { return lines.mid(qMax(0, lines.size() - 30)).join(QLatin1Char('\n')); }
    ~LineProcess()
    {
        if (process.state() == QProcess::Running) {
            process.closeWriteChannel();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
};

// Writes silence, or looped speech, paced at real time into the pipe behind the sound server's
// pipe source; frames the pipe has no room for are dropped, as a sound card would.
class PipeMicrophone
{
public:
    bool open(const QString &fifo)
    {
        fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        pump = std::make_unique<testsupport::TonePump>(0, [this](const std::int16_t *frame, int samples) {
            if (speaking.load(std::memory_order_acquire) && speech.size() >= std::size_t(samples)) {
                if (at + std::size_t(samples) > speech.size())
                    at = 0;
                frame = speech.data() + at;
                at += std::size_t(samples);
            }
            const ssize_t written = ::write(fd, frame, std::size_t(samples) * sizeof(std::int16_t));
            if (written > 0)
                bytes += written;
        });
        pump->start();
        return true;
    }
    // 48 kHz samples played in a loop from now on; set once.
    void speak(std::vector<std::int16_t> samples)
    {
        speech = std::move(samples);
        speaking.store(true, std::memory_order_release);
    }
    void stopSpeaking() { speaking.store(false, std::memory_order_release); }
    qint64 bytesWritten() const { return bytes.load(); }
    ~PipeMicrophone()
    {
        if (pump)
            pump->stop();
        if (fd >= 0)
            ::close(fd);
    }

private:
    int fd = -1;
    std::unique_ptr<testsupport::TonePump> pump;
    std::atomic<qint64> bytes{0};
    std::vector<std::int16_t> speech; // written before `speaking` turns true, then only read
    std::atomic<bool> speaking{false};
    std::size_t at = 0; // the pump thread's own
};

} // namespace

class TwoClientsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void bothSignInWithThePrintedCodes();
    void secondJoinsTheFirstsRoomByItsCode();
    void chatMessagesGoEachWay();
    void aLongBurstOfMessagesStaysLive();
    void secondHearsTheSpeechOfTheFirstsMicrophone();
    void screenshotsOfBothMainWindows();

private:
    void startClient(LineProcess &client, const QString &name);

    std::unique_ptr<testsupport::PrivatePulseServer> pulse;
    std::unique_ptr<PipeMicrophone> microphone;
    QProcess xvfb;
    QByteArray display;
    QTemporaryDir folder;
    LineProcess service;
    QString baseUrl;
    LineProcess first;
    LineProcess second;
    QString firstName;
    QString secondName;
    QString roomId;
    bool failed = false;
};

void TwoClientsTest::initTestCase()
{
    for (const char *program : {"Xvfb", "pulseaudio", "pactl", "janus", "unshare"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(program))));
    }
    KESTOVA_REQUIRE_PRIVATE_NETWORK();
    std::signal(SIGPIPE, SIG_IGN);

    // The sound server both clients use (they inherit its address): a null sink for output, a
    // null source and a pipe source the test writes the first client's voice into.
    pulse = std::make_unique<testsupport::PrivatePulseServer>();
    QVERIFY2(pulse->start(), "the private sound server did not start");
    const QString fifo = pulse->path(QStringLiteral("mic.fifo"));
    QCOMPARE(pulse->pactl({"load-module", "module-pipe-source", "source_name=fifo", "file=" + fifo, "format=s16le",
                           "rate=48000", "channels=1"}),
             0);
    microphone = std::make_unique<PipeMicrophone>();
    QVERIFY2(microphone->open(fifo), "the pipe source's pipe did not open");

    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                                        QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1600x1000x24")});
    QVERIFY2(xvfb.waitForStarted(5000), qPrintable(xvfb.errorString()));
    QByteArray number;
    while (!number.endsWith('\n') && xvfb.waitForReadyRead(10000))
        number += xvfb.readAllStandardOutput();
    QVERIFY2(!number.trimmed().isEmpty(), "Xvfb did not name its display");
    display = ':' + number.trimmed();

    // With voice: the service starts the media server itself.
    service.process.setProgram(QStringLiteral(KESTOVA_LOCAL_SERVICE));
    service.process.setStandardErrorFile(folder.filePath(QStringLiteral("service.log")));
    service.process.setArguments(
        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state"), folder.filePath("state.json")});
    service.process.start();
    QVERIFY2(service.process.waitForStarted(kWaitMs), qPrintable(service.process.errorString()));
    const QRegularExpressionMatch listening = service.waitFor(QStringLiteral("^listening (\\S+)"));
    QVERIFY2(listening.hasMatch(), qPrintable(service.tail()));
    QVERIFY2(service.lines.contains(QStringLiteral("voice available")), qPrintable(service.tail()));
    baseUrl = listening.captured(1);

    startClient(first, QStringLiteral("first"));
    startClient(second, QStringLiteral("second"));
    QVERIFY(!QTest::currentTestFailed());
}

void TwoClientsTest::cleanup()
{
    failed = failed || QTest::currentTestFailed();
}

void TwoClientsTest::cleanupTestCase()
{
    for (LineProcess *client : {&first, &second}) {
        if (client->process.state() == QProcess::Running) {
            client->process.closeWriteChannel();
            if (!client->process.waitForFinished(10000))
                client->process.kill();
        }
    }
    if (service.process.state() == QProcess::Running) {
        service.process.terminate();
        service.process.waitForFinished(kWaitMs);
    }
    if (xvfb.state() == QProcess::Running) {
        xvfb.terminate();
        if (!xvfb.waitForFinished(3000))
            xvfb.kill();
    }
    microphone.reset();
    pulse.reset();
    if (failed) {
        // The service's and the clients' logs, for a look at what went wrong.
        folder.setAutoRemove(false);
        qInfo("logs kept in %s", qPrintable(folder.path()));
    }
}

void TwoClientsTest::startClient(LineProcess &client, const QString &name)
{
    // A data folder of its own: its own single-instance guard, settings and data root.
    const QString home = folder.filePath(name);
    QVERIFY(QDir().mkpath(home + QStringLiteral("/tmp")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    client.process.setProcessEnvironment(environment);
    client.process.setProgram(QStringLiteral(KESTOVA_E2E_CLIENT));
    client.process.setArguments({QStringLiteral("--api"), baseUrl, QStringLiteral("--assets"), baseUrl});
    client.process.setProcessChannelMode(QProcess::SeparateChannels);
    client.process.setStandardErrorFile(home + QStringLiteral("/client.log"));
    client.process.start();
    QVERIFY2(client.process.waitForStarted(kWaitMs), qPrintable(client.process.errorString()));
}

void TwoClientsTest::bothSignInWithThePrintedCodes()
{
    const QList<std::tuple<LineProcess *, QString, QString>> clients{{&first, QStringLiteral("13800138001"),
                                                                      QStringLiteral("fifo")},
                                                                     {&second, QStringLiteral("13800138002"),
                                                                      QStringLiteral("nullsrc")}};
    for (const auto &[client, phone, input] : clients) {
        // The start-up check passes and the login window shows.
        QVERIFY2(client->waitFor(QStringLiteral("^window LoginWindow$")).hasMatch(), qPrintable(client->tail()));
        client->send(QStringLiteral("sms ") + phone);
        const QRegularExpressionMatch code =
            service.waitFor(QStringLiteral("^verification code for %1: (\\d+)$").arg(phone));
        QVERIFY2(code.hasMatch(), qPrintable(service.tail()));
        client->send(QStringLiteral("login ") + code.captured(1));
        QVERIFY2(client->waitFor(QStringLiteral("^window MainWindow$")).hasMatch(), qPrintable(client->tail()));
        // Each picks its microphone in its audio settings: the first the pipe the test plays into.
        client->send(QStringLiteral("microphone ") + input);
        QVERIFY2(client->waitFor(QStringLiteral("^(microphone|error) .*$")).captured(0)
                     == QStringLiteral("microphone ") + input,
                 qPrintable(client->tail()));
    }
}

void TwoClientsTest::secondJoinsTheFirstsRoomByItsCode()
{
    QVERIFY2(first.lines.contains(QStringLiteral("window MainWindow")), "the first client is not signed in");
    QVERIFY2(second.lines.contains(QStringLiteral("window MainWindow")), "the second client is not signed in");

    // A persistent room (a temporary one shows no code), listed under "my rooms" and entered
    // from there.
    first.send(QStringLiteral("create-persistent-room"));
    const QRegularExpressionMatch listed = first.waitFor(QStringLiteral("^my-room (\\S+)$"));
    QVERIFY2(listed.hasMatch(), qPrintable(first.tail()));
    roomId = listed.captured(1);
    first.send(QStringLiteral("enter-room ") + roomId);
    QVERIFY2(first.waitFor(QStringLiteral("^current-room %1 members 1$").arg(roomId)).hasMatch(),
             qPrintable(first.tail()));
    const QRegularExpressionMatch self = first.waitFor(QStringLiteral("^member (\\w+) "));
    QVERIFY2(self.hasMatch(), qPrintable(first.tail()));
    firstName = self.captured(1);

    // The code as the room's settings window shows it.
    first.send(QStringLiteral("room-settings"));
    const QRegularExpressionMatch code = first.waitFor(QStringLiteral("^room-code (\\d+)$"));
    QVERIFY2(code.hasMatch(), qPrintable(first.tail()));

    second.send(QStringLiteral("join-code ") + code.captured(1));
    QVERIFY2(second.waitFor(QStringLiteral("^current-room %1 members 2$").arg(roomId)).hasMatch(),
             qPrintable(second.tail()));
    QVERIFY2(first.waitFor(QStringLiteral("^current-room %1 members 2$").arg(roomId)).hasMatch(),
             qPrintable(first.tail()));
    const QRegularExpressionMatch other =
        first.waitUntil(QStringLiteral("^member (\\w+) "),
                        [this](const QRegularExpressionMatch &match) { return match.captured(1) != firstName; });
    QVERIFY2(other.hasMatch(), qPrintable(first.tail()));
    secondName = other.captured(1);
}

void TwoClientsTest::chatMessagesGoEachWay()
{
    QVERIFY2(!secondName.isEmpty(), "the clients are not in one room");
    // A message from a user the receiver has not looked up yet keeps the name placeholder "…"
    // (the chat does not map it again when the name arrives), so either name is right.
    const auto from = [](const QString &name, const QString &text) {
        return QStringLiteral("^chat (%1|\u2026): %2$").arg(QRegularExpression::escape(name), text);
    };
    const QString there = QStringLiteral("hello from the first client");
    first.send(QStringLiteral("say ") + there);
    QVERIFY2(second.waitFor(from(firstName, there)).hasMatch(), qPrintable(second.tail()));
    QVERIFY2(first.waitFor(QStringLiteral("^chat %1: %2$").arg(firstName, there)).hasMatch(), qPrintable(first.tail()));

    const QString back = QStringLiteral("and hello back from the second");
    second.send(QStringLiteral("say ") + back);
    QVERIFY2(first.waitFor(from(secondName, back)).hasMatch(), qPrintable(first.tail()));
    QVERIFY2(second.waitFor(QStringLiteral("^chat %1: %2$").arg(secondName, back)).hasMatch(),
             qPrintable(second.tail()));
}

// The second account posts 2,000 messages through the service into the room whose chat the first
// client shows; the first client keeps up: the last message is on screen within a second of its
// arrival in the feed, with every message in the feed.
void TwoClientsTest::aLongBurstOfMessagesStaysLive()
{
    QVERIFY2(!secondName.isEmpty(), "the clients are not in one room");
    constexpr int kMessages = 2000;
    const QString last = QStringLiteral("burst %1").arg(kMessages);
    first.send(QStringLiteral("feed-watch ") + last);
    second.send(QStringLiteral("post %1 burst").arg(kMessages));
    // The poster echoes each message it sees come back; it must keep moving, however slowly.
    const QRegularExpressionMatch posted =
        second.waitWhileProgressing(QStringLiteral("^posted (\\d+) failed (\\d+)$"), kWaitMs, 600000 * kSlowdown);
    QVERIFY2(posted.hasMatch(), qPrintable(second.tail()));
    QCOMPARE(posted.captured(2).toInt(), 0);
    // From the service taking the last message to the first client showing it: a client that
    // fell behind its events would show it late however fast it then draws it.
    QElapsedTimer sinceTaken;
    sinceTaken.start();
    const QRegularExpressionMatch shown =
        first.waitFor(QStringLiteral("^shown %1 after (\\d+) ms entries (\\d+)$").arg(last), 60000 * kSlowdown);
    QVERIFY2(shown.hasMatch(), qPrintable(first.tail()));
    qInfo("the last of %d messages was on screen %s ms after it arrived, with %s entries in the feed", kMessages,
          qPrintable(shown.captured(1)), qPrintable(shown.captured(2)));
    const qint64 afterTaken = sinceTaken.elapsed();
    qInfo("and %lld ms after the service took it", afterTaken);
    QVERIFY(shown.captured(1).toInt() < 1000);
    QVERIFY(afterTaken < 1000);
    QVERIFY(shown.captured(2).toInt() >= kMessages);
}

void TwoClientsTest::secondHearsTheSpeechOfTheFirstsMicrophone()
{
    QVERIFY2(!secondName.isEmpty(), "the clients are not in one room");
    // Speech, not a tone: the first client's voice detector holds back what is not speech.
    std::vector<std::int16_t> speech = testsupport::synthesizeSpeech(
        QStringLiteral("Testing the microphone, one two three four five. Can you hear me well?"));
    QVERIFY2(!speech.empty(), "espeak-ng or sox is missing");
    microphone->speak(std::move(speech));
    // The second client right-clicks the first member; the volume row of the menu shows the
    // level at which that member's voice plays.
    second.send(QStringLiteral("member-menu ") + firstName);
    const QRegularExpressionMatch level =
        second.waitUntil(QStringLiteral("^member-level %1 (-?\\d+\\.\\d)$").arg(QRegularExpression::escape(firstName)),
                         [](const QRegularExpressionMatch &match) { return match.captured(1).toDouble() > -40.0; });
    second.send(QStringLiteral("close-menu"));
    QVERIFY2(level.hasMatch(), qPrintable(QStringLiteral("%1\n--- service ---\n%2\nbytes into the pipe: %3")
                                              .arg(second.tail(), service.tail())
                                              .arg(microphone->bytesWritten())));
    qInfo("%s hears %s at %s dB", qPrintable(secondName), qPrintable(firstName), qPrintable(level.captured(1)));
    // The first client's voice detector found the speech: its member row shows it speaking
    // in the second client's panel too.
    const QString speaking = QStringLiteral("member %1 speaking").arg(firstName);
    QVERIFY2(second.lines.contains(speaking)
                 || second.waitFor(QStringLiteral("^%1$").arg(QRegularExpression::escape(speaking))).hasMatch(),
             qPrintable(second.tail()));
    microphone->stopSpeaking();
}

void TwoClientsTest::screenshotsOfBothMainWindows()
{
    QVERIFY(QDir().mkpath(QStringLiteral(KESTOVA_SCREENSHOT_DIR)));
    int index = 0;
    for (LineProcess *client : {&first, &second}) {
        const QString path = QStringLiteral(KESTOVA_SCREENSHOT_DIR) + QStringLiteral("/client-%1.png").arg(++index);
        QFile::remove(path);
        client->send(QStringLiteral("shot ") + path);
        QVERIFY2(client->waitFor(QStringLiteral("^saved ")).hasMatch(), qPrintable(client->tail()));
        QVERIFY(QFileInfo(path).size() > 1000);
    }
}

KESTOVA_MEDIA_TEST_MAIN(TwoClientsTest)
#include "test_two_clients.moc"
