// zelbench-listener: how many progress values per second the download progress listener takes
// from its local socket, against a bare QLocalSocket reader of the same stream. A writer thread
// floods the socket with 32-bit values as fast as the kernel takes them.

#include "benchhost.h"
#include "benchreport.h"

#include <progressticker.h>
#include <zelprogresslistener.h>
#include <zelservice.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Writes `values` values, 0 to 100 over and over, to the local socket at path, then closes it.
// The values are laid out once, beforehand: a writer that computed each value would set the
// pace, and the readers would both wait for it whatever they cost.
void flood(const QByteArray &path, int values)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0) {
        constexpr int chunkValues = 65536;
        // A chunk that can start at any phase of the cycle of 101 values.
        std::vector<qint32> pattern(size_t(chunkValues + 101));
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = qint32(i % 101);
        for (int written = 0; written < values;) {
            const int count = std::min(chunkValues, values - written);
            const char *bytes = reinterpret_cast<const char *>(pattern.data() + written % 101);
            size_t left = size_t(count) * sizeof(qint32);
            while (left > 0) {
                const ssize_t n = ::write(fd, bytes, left);
                if (n <= 0)
                    break;
                bytes += n;
                left -= size_t(n);
            }
            written += count;
        }
    }
    ::close(fd);
}

// The bare reader: the least a reader of the stream can do. Into one buffer, allocated once,
// it reads as many whole values as have arrived and fit, again until less than one is left,
// and keeps the last value.
class BareReader : public QObject
{
public:
    explicit BareReader(const QString &path)
        : m_buffer(bufferValues)
    {
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            connect(m_socket, &QLocalSocket::readyRead, this, &BareReader::read);
            connect(m_socket, &QLocalSocket::disconnected, this, [this] { finished = true;
                done();
            });
            read();
        });
        m_server.listen(path);
    }
    bool finished = false;
    qint32 last = -1;
    std::function<void()> onDone;

private:
    static constexpr int bufferValues = 16384;

    void read()
    {
        constexpr qint64 valueSize = sizeof(qint32);
        char *buffer = reinterpret_cast<char *>(m_buffer.data());
        for (;;) {
            const qint64 whole = std::min<qint64>(m_socket->bytesAvailable() / valueSize, bufferValues) * valueSize;
            if (whole == 0 || m_socket->read(buffer, whole) != whole)
                return;
            last = m_buffer[size_t(whole / valueSize) - 1];
        }
    }
    void done()
    {
        if (onDone)
            onDone();
    }

    std::vector<qint32> m_buffer;
    QLocalServer m_server;
    QLocalSocket *m_socket = nullptr;
};

// Floods `path` with `values` values from a writer thread and runs `loop` until the reader quits
// it (or a minute has passed); the seconds that took.
double floodSeconds(QEventLoop &loop, const QString &path, int values)
{
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    std::thread writer(flood, QFile::encodeName(path), values);
    loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    writer.join();
    return seconds;
}

// Values per second of one run of the listener.
double listenerRun(ZelService &service, const QString &path, int values, bool *ok)
{
    QEventLoop loop;
    ZelProgressListener listener(&service, path, nullptr);
    bool finished = false;
    QObject::connect(&listener, &ZelProgressListener::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    const double seconds = floodSeconds(loop, path, values);
    *ok = *ok && finished && service.progressTicker()->progress() == (values - 1) % 101;
    return values / seconds;
}

double bareRun(const QString &path, int values, bool *ok)
{
    QEventLoop loop;
    BareReader reader(path);
    reader.onDone = [&loop] { loop.quit(); };
    const double seconds = floodSeconds(loop, path, values);
    QLocalServer::removeServer(path);
    *ok = *ok && reader.finished && reader.last == (values - 1) % 101;
    return values / seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    benchTraceOff();
    QTemporaryDir directory;
    const int blocks = BenchReport::blocks();
    const int perBlock = 3;
    const int values = BenchReport::setting("ZELBENCH_LISTENER_VALUES", 32 * 1024 * 1024);

    // The listener reports to a service that waits for a download, as in the field.
    ZelService service(QMailAccountId(1));
    service.startWaiting();

    BenchSamples listenerSamples;
    BenchSamples bareSamples;
    bool ok = true;
    int run = 0;
    const auto nextPath = [&] { return directory.filePath(QStringLiteral("progress-%1").arg(run++)); };
    listenerRun(service, nextPath(), values / 4, &ok);
    bareRun(nextPath(), values / 4, &ok);
    for (int block = 0; block < blocks; ++block) {
        const auto runListener = [&] {
            for (int i = 0; i < perBlock; ++i)
                listenerSamples.add(listenerRun(service, nextPath(), values, &ok));
        };
        const auto runBare = [&] {
            for (int i = 0; i < perBlock; ++i)
                bareSamples.add(bareRun(nextPath(), values, &ok));
        };
        BenchReport::runInTurn(block, runListener, runBare);
    }
    service.stopWaiting(200);

    const QString name = QStringLiteral("download progress through the listener, values/s (%1 x %2 runs of %3 values)")
                             .arg(blocks)
                             .arg(perBlock)
                             .arg(values);
    const QString target = QStringLiteral(">= 0.9 x bare reader");
    if (!ok) {
        BenchReport::missing(name, QStringLiteral("a run lost values"), target);
        return 0;
    }
    const double ratio = listenerSamples.median() / bareSamples.median();
    BenchReport::row(name, BenchReport::medianAndP10(listenerSamples, 1e-6, QStringLiteral("M"), 1),
                     BenchReport::medianAndP10(bareSamples, 1e-6, QStringLiteral("M"), 1),
                     BenchReport::number(ratio, 2), target, ratio >= 0.9);
    return 0;
}
