// The upload worker against a scripted TFTP device on real UDP sockets, in a network
// namespace of the test's own: the faults a real server does not make on demand
// (ERROR packets, wrong block numbers, short datagrams, strangers, lost and duplicated
// packets, silence) and the stops at each of the worker's blocking points.
#include <QApplication>
#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "device/TftpUpload.h"
#include "device/Worker.h"
#include "platform/File.h"
#include "platform/Thread.h"
#include "platform/Udp.h"
#include "platform/Window.h"
#include "tests/support/Addresses.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/Nft.h"
#include "tests/support/TftpPackets.h"

using namespace device;
using Bytes = testsupport::TftpBytes;
using testsupport::TftpPacket;
using testsupport::TftpWord;
using SteadyClock = std::chrono::steady_clock;

namespace {

bool g_netReady = false;
std::string g_netReason;

constexpr const char* kDevice = platform::kFactoryDeviceAddress;
constexpr const char* kPc = platform::kTemporaryAddress;
// Another host on the factory network, next to the device.
const QByteArray g_stranger = testsupport::FactoryHost(testsupport::DeviceHostOrder() + 1).toLatin1();

Bytes Pattern(std::size_t size, unsigned seed = 1)
{
    Bytes b(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 16);
    }
    return b;
}

int OpenBound(const char* address, std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// A TFTP device as a script: the request and every datagram at its transfer port go to
// callbacks, which answer through the helpers below. By default it acts as a correct
// server: ACK 0 from a new port, then each block in order acknowledged, a repeated block
// acknowledged again. Runs on its own thread; read the record only after Stop().
class FakeDevice {
public:
    struct Datagram {
        Bytes bytes;
        SteadyClock::time_point at;
        sockaddr_in from;
    };
    std::function<void(FakeDevice&, const Bytes&)> onRequest = [](FakeDevice& d, const Bytes&) {
        d.AcceptRequest();
    };
    std::function<void(FakeDevice&, const Bytes&)> onData = [](FakeDevice& d, const Bytes& p) { d.Serve(p); };
    std::function<void(FakeDevice&)> onTick;   // each turn of the loop, about every millisecond

    bool Start()
    {
        m_listen = OpenBound(kDevice, 69);
        m_strangerHost = OpenBound(g_stranger.constData(), 0);
        m_strangerPort = OpenBound(kDevice, 0);
        if (m_listen < 0 || m_strangerHost < 0 || m_strangerPort < 0)
            return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    // Ends the device's thread, then records what is still queued at its sockets: once
    // the worker has ended, everything it sent is in the record.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        Drain();
        for (int fd : {m_listen, m_transfer, m_strangerHost, m_strangerPort})
            if (fd >= 0)
                close(fd);
        m_listen = m_transfer = m_strangerHost = m_strangerPort = -1;
    }
    ~FakeDevice() { Stop(); }

    // ---- for the callbacks (the device's thread) ----
    void AcceptRequest()
    {
        m_transfer = OpenBound(kDevice, 0);
        Ack(0);
    }
    void SendFromTransfer(const Bytes& b) { SendTo(m_transfer, b, client); }
    void SendFromListen(const Bytes& b) { SendTo(m_listen, b, client); }
    void SendFromStrangerHost(const Bytes& b) { SendTo(m_strangerHost, b, client); }
    void SendFromStrangerPort(const Bytes& b) { SendTo(m_strangerPort, b, client); }
    void Ack(std::uint16_t block)
    {
        lastAck = block;
        SendFromTransfer(TftpPacket(4, block));
    }
    // A correct server for the blocks before block, then silence for good.
    static std::function<void(FakeDevice&, const Bytes&)> ServesBefore(std::uint16_t block)
    {
        return [block](FakeDevice& d, const Bytes& p) {
            if (TftpWord(p, 2) < block)
                d.Serve(p);
        };
    }
    // A correct server: the next block is stored and acknowledged, a repeat of the last
    // one acknowledged again, anything else ignored.
    void Serve(const Bytes& p)
    {
        if (TftpWord(p, 0) != 3)
            return;
        const std::uint16_t block = TftpWord(p, 2);
        if (block == std::uint16_t(expected)) {
            file.insert(file.end(), p.begin() + 4, p.end());
            ++expected;
            if (p.size() < 516)
                complete = true;
            Ack(block);
        } else if (block == std::uint16_t(expected - 1)) {
            Ack(block);
        }
    }
    bool IsRepeat(const Bytes& p) const { return TftpWord(p, 0) == 3 && TftpWord(p, 2) != std::uint16_t(expected); }
    int CountOf(std::uint16_t block) const
    {
        int n = 0;
        for (const Datagram& d : received)
            n += TftpWord(d.bytes, 0) == 3 && TftpWord(d.bytes, 2) == block;
        return n;
    }

    // ---- the record ----
    Bytes request;
    sockaddr_in requestFrom{};
    sockaddr_in client{};
    std::vector<Datagram> received;           // at the transfer port, in order
    std::vector<Datagram> strangerReceived;   // at the two stranger sockets
    Bytes file;
    std::uint32_t expected = 1;
    std::uint16_t lastAck = 0;
    bool complete = false;
    int requests = 0;
    std::atomic<int> dataCount{0};   // the one field to read while the device runs

private:
    static void SendTo(int fd, const Bytes& b, const sockaddr_in& to)
    {
        if (fd >= 0)
            sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    bool Take(int fd, Datagram& d)
    {
        unsigned char buf[2048];
        socklen_t len = sizeof d.from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&d.from), &len);
        if (n < 0)
            return false;
        d.bytes.assign(buf, buf + n);
        d.at = SteadyClock::now();
        return true;
    }
    // Takes whatever waits at the sockets into the record, without answering it.
    void Drain()
    {
        Datagram d;
        while (m_listen >= 0 && Take(m_listen, d)) {
            if (++requests == 1)
                request = d.bytes;
            else
                received.push_back(d);
        }
        while (m_transfer >= 0 && Take(m_transfer, d)) {
            received.push_back(d);
            ++dataCount;
        }
        for (int fd : {m_strangerHost, m_strangerPort})
            while (fd >= 0 && Take(fd, d))
                strangerReceived.push_back(d);
    }
    void Run()
    {
        while (!m_stop) {
            pollfd fds[4] = {{m_listen, POLLIN, 0}, {m_transfer, POLLIN, 0}, {m_strangerHost, POLLIN, 0},
                             {m_strangerPort, POLLIN, 0}};
            poll(fds, 4, 1);
            Datagram d;
            while (Take(m_listen, d)) {
                ++requests;
                if (requests == 1) {
                    request = d.bytes;
                    requestFrom = client = d.from;
                    onRequest(*this, d.bytes);
                } else {
                    received.push_back(d);   // a resent request
                }
            }
            while (m_transfer >= 0 && Take(m_transfer, d)) {
                received.push_back(d);
                ++dataCount;
                onData(*this, d.bytes);
            }
            for (int fd : {m_strangerHost, m_strangerPort})
                while (Take(fd, d))
                    strangerReceived.push_back(d);
            if (onTick)
                onTick(*this);
        }
    }

    int m_listen = -1, m_transfer = -1, m_strangerHost = -1, m_strangerPort = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One upload through StartTftpUpload, read out as the transfer page does.
struct Upload {
    testsupport::MessageRecorder page, progress;   // the page and its progress bar
    TftpUploadJob job;
    platform::WorkerThread* thread = nullptr;
    unsigned exitCode = platform::kStillActive;
    TftpEndReason reason = TftpEndReason::Ok;
    double seconds = 0;
    SteadyClock::time_point started;
    QByteArray path, name;

    bool Start(const QByteArray& filePath, const QByteArray& remoteName, const char* device = kDevice,
               const platform::FileIdentity* checked = nullptr)
    {
        path = filePath;
        name = remoteName;
        started = SteadyClock::now();
        return StartTftpUpload(job, thread, page.handle, progress.handle, 1, path.constData(), device,
                               name.constData(), 0, checked) == 1;
    }
    // Waits for DONE_TFTP, then joins and releases the worker.
    bool Finish(int timeoutMs)
    {
        if (!QTest::qWaitFor([&] { return !page.timers.empty(); }, timeoutMs))
            return false;
        seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
        if (!platform::JoinWorkerThread(thread, 4000))
            return false;
        exitCode = platform::GetWorkerExitCode(thread);
        reason = job.endReason;
        StopWorker(thread, job.hCancelEvent, 4);
        thread = nullptr;
        platform::CloseRunSignal(job.hCancelEvent);
        job.hCancelEvent = nullptr;
        // The worker has ended, so all it posted is queued: delivered now, anything it
        // posted after the completion shows in the record.
        QCoreApplication::sendPostedEvents();
        return true;
    }
    ~Upload()
    {
        if (thread != nullptr)
            StopWorker(thread, job.hCancelEvent, 4);
        platform::CloseRunSignal(job.hCancelEvent);
    }
};

// How an upload ended, as one value to compare: the worker's exit code and its reason.
struct End {
    unsigned exitCode;
    TftpEndReason reason;
    bool operator==(const End&) const = default;
};
End EndOf(const Upload& upload) { return {upload.exitCode, upload.reason}; }
char* toString(const End& end)
{
    return qstrdup(("exit code " + QByteArray::number(end.exitCode) + ", " + TftpEndReasonName(end.reason)).constData());
}
const End kDelivered{kTftpResultOk, TftpEndReason::Ok};

bool Ip(const QString& args)
{
    return std::system(("ip " + args + " 2>/dev/null").toLocal8Bit().constData()) == 0;
}

bool Nft(const QString& args)
{
    return std::system(("nft " + args + " 2>/dev/null").toLocal8Bit().constData()) == 0;
}

}  // namespace

class TestNetTftpFake : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray WriteFile(const QByteArray& name, const Bytes& content)
    {
        QFile f(m_dir.filePath(QString::fromLocal8Bit(name)));
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(content.data()), qint64(content.size()));
        f.close();
        return f.fileName().toLocal8Bit();
    }
    // One upload of content, as the file and remote name name, to device: starts both,
    // waits up to timeoutMs for the worker's end, then stops the device, so that its
    // record holds all the worker sent. False, with the step that failed, otherwise.
    [[nodiscard]] bool Transfer(FakeDevice& device, Upload& upload, const QByteArray& name, const Bytes& content,
                                int timeoutMs = 10000)
    {
        if (!device.Start()) {
            qWarning("the fake device could not bind its sockets");
            return false;
        }
        if (!upload.Start(WriteFile(name, content), name)) {
            qWarning("StartTftpUpload did not start the worker");
            return false;
        }
        const bool finished = upload.Finish(timeoutMs);
        device.Stop();
        if (!finished)
            qWarning("no end of the upload of %s within %d ms", name.constData(), timeoutMs);
        return finished;
    }

private slots:
    void initTestCase();

    void requestAndBlocksOnTheWire_data();
    void requestAndBlocksOnTheWire();
    void deviceErrorEndsTheUpload_data();
    void deviceErrorEndsTheUpload();
    void errorTextIsBoundedPlainText();
    void fileChangedSinceTheCheck_data();
    void fileChangedSinceTheCheck();
    void ackOfPreviousBlockGetsTheSameBytes();
    void protocolFaultsEndTheUpload_data();
    void protocolFaultsEndTheUpload();
    void strangersAreToldAndDoNotDelayTheTimer();
    void lostAckAndLostDataAreRecovered();
    void silentPeerIsGivenUpAfterTheBudget();
    void silentRequestIsResentThenGivenUp();
    void ubootLikePeer();
    void duplicatedAckCostsOneExtraBlock();
    void staleAcksAreDropped();
    void refusedSendsCountAsLoss_data();
    void refusedSendsCountAsLoss();
    void stopBeforeTheSocket();
    void stopDuringBindAttempts();
    void stopDuringReceive();
    void workerKeepsItsOwnRunSignal();
    void unboundSocketAfterFiveBindFailures();
    void fileFaults_data();
    void fileFaults();
};

void TestNetTftpFake::initTestCase()
{
    if (!g_netReady)
        QSKIP(g_netReason.c_str());
    QVERIFY(m_dir.isValid());
    // Single addresses: a /24 on lo would make the whole subnet local, and every bind
    // to the temporary address would succeed even with that address gone.
    QVERIFY(Ip("addr add " + testsupport::DeviceOnLoopback() + " dev lo"));
    QVERIFY(Ip("addr add " + testsupport::WithPrefix(g_stranger, 32) + " dev lo"));
    QVERIFY(Ip("addr add " + testsupport::TemporaryOnLoopback() + " dev lo"));
}

void TestNetTftpFake::requestAndBlocksOnTheWire_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("empty file") << 0 << QByteArray("NRVA-empty.bin");
    QTest::newRow("100 bytes") << 100 << QByteArray("NRVA-2.10.bin");
    QTest::newRow("1024 bytes") << 1024 << QByteArray("nrva Mixed Case.IMG");
    QTest::newRow("5000 bytes, 8-bit name") << 5000 << QByteArray("NRVA-\xe4\xf6.bin");
}

void TestNetTftpFake::requestAndBlocksOnTheWire()
{
    QFETCH(int, size);
    QFETCH(QByteArray, name);
    const Bytes content = Pattern(std::size_t(size), std::uint32_t(size));
    FakeDevice device;
    QVERIFY(device.Start());
    Upload upload;
    QVERIFY(upload.Start(WriteFile("wire.bin", content), name));
    QCOMPARE(upload.job.bStarted.load(), 1);
    QVERIFY(upload.Finish(10000));
    device.Stop();

    QCOMPARE(EndOf(upload), kDelivered);
    const QByteArray wrq(reinterpret_cast<const char*>(device.request.data()), qsizetype(device.request.size()));
    QCOMPARE(wrq, QByteArray("\x00\x02", 2) + name + QByteArray("\0octet\0", 7));
    char from[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &device.requestFrom.sin_addr, from, sizeof from);
    QCOMPARE(QByteArray(from), QByteArray(kPc));   // sent from the temporary address
    QVERIFY(device.requestFrom.sin_port != htons(69));

    // A slow host (a sanitizer build) may make the timer resend a block: a resend is the
    // same packet again, and only the distinct ones count here.
    std::vector<Bytes> distinct;
    for (const auto& packet : device.received)
        if (distinct.empty() || distinct.back() != packet.bytes)
            distinct.push_back(packet.bytes);
    const int blocks = size / 512 + 1;
    QCOMPARE(int(distinct.size()), blocks);
    for (int i = 0; i < blocks; ++i) {
        const Bytes& p = distinct[std::size_t(i)];
        QCOMPARE(TftpWord(p, 0), std::uint16_t(3));
        QCOMPARE(TftpWord(p, 2), std::uint16_t(i + 1));
        QCOMPARE(int(p.size()), 4 + std::min(512, size - 512 * i));
    }
    QVERIFY(device.file == content);
    QVERIFY(device.complete);
    QCOMPARE(upload.page.timers, std::vector<unsigned>{DONE_TFTP});   // exactly once
    QCOMPARE(upload.progress.steps, blocks + 1);                       // the request and each block
    QVERIFY(upload.job.pImage == nullptr);
}

// The device's ERROR ends the upload at once, at the request (from port 69) or in the
// middle (from its transfer port); its words are kept for the page, without the code
// and the NUL.
void TestNetTftpFake::deviceErrorEndsTheUpload_data()
{
    QTest::addColumn<int>("atBlock");   // 0: the answer to the request
    QTest::addColumn<Bytes>("error");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("at the request")
        << 0 << Bytes{0, 5, 0, 1, 'F', 'i', 'l', 'e', ' ', 'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd', 0}
        << QByteArray("File not found");
    QTest::newRow("at block 3") << 3 << Bytes{0, 5, 0, 3, 'D', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l', 0}
                                << QByteArray("Disk full");
}

void TestNetTftpFake::deviceErrorEndsTheUpload()
{
    QFETCH(int, atBlock);
    QFETCH(Bytes, error);
    QFETCH(QByteArray, text);
    FakeDevice device;
    if (atBlock == 0) {
        device.onRequest = [error](FakeDevice& d, const Bytes&) { d.SendFromListen(error); };
    } else {
        device.onData = [error, atBlock](FakeDevice& d, const Bytes& p) {
            if (TftpWord(p, 2) == atBlock)
                d.SendFromTransfer(error);
            else
                d.Serve(p);
        };
    }
    Upload upload;
    QVERIFY(Transfer(device, upload, "refused.bin", Pattern(5000)));
    QCOMPARE(EndOf(upload), (End{kTftpResultDeviceError, TftpEndReason::DeviceError}));
    QCOMPARE(device.requests, 1);
    // Nothing after the error: the blocks up to the one it answered, and no resend.
    QCOMPARE(int(device.received.size()), atBlock);
    QCOMPARE(upload.progress.steps, atBlock);   // the request and each block acknowledged before
    QCOMPARE(upload.job.deviceErrorText, text.toStdString());
    QVERIFY(upload.job.deviceAnswered);
    QCOMPARE(upload.page.timers, std::vector<unsigned>{DONE_TFTP});
    QVERIFY(upload.job.pImage == nullptr);
}

// An ERROR message with control bytes, no NUL and more than the job keeps: plain text of
// bounded length, the control bytes dropped.
void TestNetTftpFake::errorTextIsBoundedPlainText()
{
    FakeDevice device;
    device.onRequest = [](FakeDevice& d, const Bytes&) {
        Bytes error{0, 5, 0, 2, '\x1b', '[', '3', '1', 'm', 'N', 'o', '\r', '\n', '%', 's'};
        error.resize(500, 'x');
        d.SendFromListen(error);
    };
    Upload upload;
    QVERIFY(Transfer(device, upload, "noisy.bin", Pattern(100)));
    QCOMPARE(upload.reason, TftpEndReason::DeviceError);
    const std::string& text = upload.job.deviceErrorText;
    QCOMPARE(text.size(), kTftpDeviceTextMax);
    QCOMPARE(text.substr(0, 7), std::string("[31mNo%"));
    QVERIFY(text.find_first_of("\x1b\r\n") == std::string::npos);
}

// The upload sends only the file the page checked: a file put in its place, one grown
// since, one rewritten with its size kept, are refused before the write request.
void TestNetTftpFake::fileChangedSinceTheCheck_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("refused");
    QTest::newRow("unchanged") << "none" << false;
    QTest::newRow("replaced by another file") << "replace" << true;
    QTest::newRow("grown") << "append" << true;
    QTest::newRow("rewritten, same size, later mtime") << "mtime" << true;
}
void TestNetTftpFake::fileChangedSinceTheCheck()
{
    QFETCH(QString, change);
    QFETCH(bool, refused);
    const Bytes content = Pattern(3000, 7);
    const QByteArray path = WriteFile("checked.bin", content);
    platform::FileIdentity checked;
    std::uint64_t length = 0;
    std::string error;
    QVERIFY(platform::CheckUpdateFile(path.toStdString(), kTftpMaxFileLength, kTftpMaxRemoteName, length, error,
                                      &checked));
    if (change == "replace") {
        const QByteArray other = WriteFile("other.bin", content);
        QCOMPARE(::rename(other.constData(), path.constData()), 0);
    } else if (change == "append") {
        QFile f(QString::fromLocal8Bit(path));
        QVERIFY(f.open(QIODevice::Append));
        f.write("x", 1);
    } else if (change == "mtime") {
        const timespec times[2] = {{0, UTIME_OMIT}, {checked.mtimeNs / 1000000000 + 5, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }
    FakeDevice device;
    QVERIFY(device.Start());
    Upload upload;
    QVERIFY(upload.Start(path, "checked.bin", kDevice, &checked));
    QVERIFY(upload.Finish(10000));
    device.Stop();
    if (!refused) {
        QCOMPARE(upload.reason, TftpEndReason::Ok);
        QVERIFY(device.file == content);
        QVERIFY(!upload.job.fileChanged);
        return;
    }
    QCOMPARE(upload.reason, TftpEndReason::FileReadFailed);
    QVERIFY(upload.job.fileChanged);
    QCOMPARE(device.requests, 0);   // nothing went out
    QVERIFY(upload.job.pImage == nullptr);
}

void TestNetTftpFake::ackOfPreviousBlockGetsTheSameBytes()
{
    FakeDevice device;
    bool refused = false;
    device.onData = [&refused](FakeDevice& d, const Bytes& p) {
        if (TftpWord(p, 2) == 2 && !refused) {
            refused = true;
            d.Ack(1);   // "send block 2 again"
            return;
        }
        d.Serve(p);
    };
    const Bytes content = Pattern(2000);
    Upload upload;
    QVERIFY(Transfer(device, upload, "again.bin", content));
    QCOMPARE(EndOf(upload), kDelivered);
    QCOMPARE(device.CountOf(2), 2);
    std::vector<Bytes> copies;
    for (const auto& d : device.received)
        if (TftpWord(d.bytes, 2) == 2)
            copies.push_back(d.bytes);
    QVERIFY(copies[0] == copies[1]);
    QVERIFY(device.file == content);
    QCOMPARE(upload.progress.steps, 1 + 4);
}

void TestNetTftpFake::protocolFaultsEndTheUpload_data()
{
    QTest::addColumn<Bytes>("reply");   // the device's answer to DATA 2
    QTest::addColumn<unsigned>("result");
    QTest::addColumn<TftpEndReason>("reason");
    QTest::newRow("ACK n+1") << TftpPacket(4, 3) << kTftpResultProtocol << TftpEndReason::WrongBlock;
    QTest::newRow("ACK of another block") << TftpPacket(4, 700) << kTftpResultProtocol << TftpEndReason::WrongBlock;
    QTest::newRow("short datagram") << Bytes{0, 4, 0} << kTftpResultProtocol << TftpEndReason::ShortDatagram;
    QTest::newRow("empty datagram") << Bytes{} << kTftpResultProtocol << TftpEndReason::ShortDatagram;
    QTest::newRow("DATA opcode") << TftpPacket(3, 2) << kTftpResultProtocol << TftpEndReason::WrongOpcode;
    QTest::newRow("datagram of 600 bytes") << Bytes(600, 4) << kTftpResultMessageSize
                                           << TftpEndReason::MessageTooLong;
}

void TestNetTftpFake::protocolFaultsEndTheUpload()
{
    QFETCH(Bytes, reply);
    QFETCH(unsigned, result);
    QFETCH(TftpEndReason, reason);
    FakeDevice device;
    device.onData = [reply](FakeDevice& d, const Bytes& p) {
        if (TftpWord(p, 2) == 2)
            d.SendFromTransfer(reply);
        else
            d.Serve(p);
    };
    Upload upload;
    QVERIFY(Transfer(device, upload, "fault.bin", Pattern(4000)));
    QCOMPARE(EndOf(upload), (End{result, reason}));
    QCOMPARE(int(device.received.size()), 2);   // nothing after the fault
    QCOMPARE(upload.page.timers, std::vector<unsigned>{DONE_TFTP});
    QVERIFY(upload.job.pImage == nullptr);
}

void TestNetTftpFake::strangersAreToldAndDoNotDelayTheTimer()
{
    // DATA 3 is lost once. Meanwhile strangers, another host and another port of the
    // device, send ACKs of 3 every millisecond: each is answered with ERROR 5, none counts
    // and none holds off the retransmission of DATA 3.
    FakeDevice device;
    bool dropped = false;
    SteadyClock::time_point blastUntil{};
    device.onData = [&](FakeDevice& d, const Bytes& p) {
        if (TftpWord(p, 2) == 3 && !dropped) {
            dropped = true;
            blastUntil = SteadyClock::now() + std::chrono::milliseconds(1500);
            return;
        }
        d.Serve(p);
    };
    device.onTick = [&](FakeDevice& d) {
        if (SteadyClock::now() < blastUntil) {
            d.SendFromStrangerHost(TftpPacket(4, 3));
            d.SendFromStrangerPort(TftpPacket(4, 3));
        }
    };
    const Bytes content = Pattern(6000);
    Upload upload;
    QVERIFY(Transfer(device, upload, "strangers.bin", content, 15000));
    QCOMPARE(EndOf(upload), kDelivered);
    QVERIFY(device.file == content);
    std::vector<SteadyClock::time_point> data3;
    for (const auto& d : device.received)
        if (TftpWord(d.bytes, 2) == 3)
            data3.push_back(d.at);
    QVERIFY(data3.size() >= 2);
    // The timer had about 5 ms to run; strangers kept coming for 1.5 s.
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(data3[1] - data3[0]).count();
    QVERIFY2(gap < 1000, QByteArray::number(qlonglong(gap)));
    QVERIFY(device.strangerReceived.size() >= 10);
    const char expected[] = "\0\5\0\5Unknown transfer ID";
    for (const auto& d : device.strangerReceived)
        QVERIFY(d.bytes == Bytes(expected, expected + sizeof expected));
}

void TestNetTftpFake::lostAckAndLostDataAreRecovered()
{
    FakeDevice device;
    bool ackLost = false, dataLost = false;
    device.onData = [&](FakeDevice& d, const Bytes& p) {
        const std::uint16_t block = TftpWord(p, 2);
        if (block == 4 && !ackLost) {          // stored, but its ACK is lost
            ackLost = true;
            d.file.insert(d.file.end(), p.begin() + 4, p.end());
            ++d.expected;
            return;
        }
        if (block == 7 && !dataLost) {         // never arrives
            dataLost = true;
            return;
        }
        d.Serve(p);
    };
    const Bytes content = Pattern(512 * 10 + 1);
    Upload upload;
    QVERIFY(Transfer(device, upload, "lossy.bin", content, 15000));
    QCOMPARE(EndOf(upload), kDelivered);
    QVERIFY(device.file == content);
    QVERIFY(device.CountOf(4) >= 2);
    QVERIFY(device.CountOf(7) >= 2);
    QVERIFY(upload.seconds < 5);
}

void TestNetTftpFake::silentPeerIsGivenUpAfterTheBudget()
{
    FakeDevice device;
    device.onData = FakeDevice::ServesBefore(3);
    Upload upload;
    upload.job.clockSpeed = 100;   // the 60-second budget passes in 0.6 s
    QVERIFY(Transfer(device, upload, "silent.bin", Pattern(5000)));
    QCOMPARE(EndOf(upload), (End{kTftpResultTimedOut, TftpEndReason::TimedOut}));
    QVERIFY(upload.job.deviceAnswered);   // blocks 1 and 2 were acknowledged
    // 60 s of the worker's clock, 0.6 s of ours; not a moment before.
    QVERIFY2(upload.seconds >= 0.59, QByteArray::number(upload.seconds));
    // Block 3 went out again and again, with growing gaps.
    QVERIFY(device.CountOf(3) >= 12);
    QCOMPARE(upload.progress.steps, 3);
    QVERIFY(upload.job.pImage == nullptr);
}

void TestNetTftpFake::silentRequestIsResentThenGivenUp()
{
    FakeDevice device;
    device.onRequest = [](FakeDevice&, const Bytes&) {};
    Upload upload;
    upload.job.clockSpeed = 100;   // the 60-second budget passes in 0.6 s
    QVERIFY(Transfer(device, upload, "nobody.bin", Pattern(100)));
    QCOMPARE(EndOf(upload), (End{kTftpResultTimedOut, TftpEndReason::TimedOut}));
    // 1 s, 2, 4, then every 5 s: 14 resends within 60 s.
    QVERIFY2(device.requests >= 12 && device.requests <= 16, QByteArray::number(device.requests));
    for (const auto& d : device.received)
        QVERIFY(d.bytes == device.request);
}

void TestNetTftpFake::ubootLikePeer()
{
    // U-Boot's TFTP server takes no notice of a block it already has and sends its last
    // ACK again when no new block has come for a while (5 s there; 1 s here to keep the
    // test short). One of its ACKs is lost: only its own repeat gets the upload going.
    FakeDevice device;
    bool ackLost = false;
    SteadyClock::time_point lastHeard = SteadyClock::now();
    device.onData = [&](FakeDevice& d, const Bytes& p) {
        if (d.IsRepeat(p))
            return;
        lastHeard = SteadyClock::now();
        if (TftpWord(p, 2) == 5 && !ackLost) {
            ackLost = true;
            d.file.insert(d.file.end(), p.begin() + 4, p.end());
            ++d.expected;
            d.lastAck = 5;
            return;
        }
        d.Serve(p);
    };
    device.onTick = [&](FakeDevice& d) {
        if (!d.complete && d.requests > 0 && SteadyClock::now() - lastHeard > std::chrono::seconds(1)) {
            lastHeard = SteadyClock::now();
            d.Ack(d.lastAck);
        }
    };
    const Bytes content = Pattern(512 * 8 + 100);
    Upload upload;
    QVERIFY(Transfer(device, upload, "uboot.bin", content, 30000));
    QCOMPARE(EndOf(upload), kDelivered);
    QVERIFY(device.file == content);
    QVERIFY(device.CountOf(5) >= 2);
}

void TestNetTftpFake::duplicatedAckCostsOneExtraBlock()
{
    // The device's ACK of block 3 arrives twice. The second copy draws one resend of
    // block 4; the device then acknowledges block 4 twice, and that echo must not draw a
    // resend of block 5, and so on for every later block.
    FakeDevice device;
    device.onData = [](FakeDevice& d, const Bytes& p) {
        d.Serve(p);
        if (TftpWord(p, 2) == 3 && d.CountOf(3) == 1)
            d.Ack(3);
    };
    const Bytes content = Pattern(512 * 40 + 9);
    Upload upload;
    QVERIFY(Transfer(device, upload, "dup.bin", content));
    QCOMPARE(EndOf(upload), kDelivered);
    QVERIFY(device.file == content);
    QCOMPARE(device.CountOf(4), 2);
    // 41 blocks and the one resend; a little room for a resend by the timer on a busy
    // machine, far from the 2 x 41 of the fault.
    QVERIFY2(device.received.size() <= 41 + 1 + 3, QByteArray::number(qulonglong(device.received.size())));
}

void TestNetTftpFake::staleAcksAreDropped()
{
    // A device that now and then acknowledges an old block again, as delayed copies on
    // the way do: before the right ACK of every fifth block and after it for every
    // seventh. Each is dropped; none ends the upload or draws a resend.
    FakeDevice device;
    device.onData = [](FakeDevice& d, const Bytes& p) {
        const std::uint16_t block = TftpWord(p, 2);
        const bool fresh = TftpWord(p, 0) == 3 && block == std::uint16_t(d.expected);
        if (fresh && block % 5 == 0)
            d.SendFromTransfer(TftpPacket(4, std::uint16_t(block - 3)));
        d.Serve(p);
        if (fresh && block % 7 == 0)
            d.SendFromTransfer(TftpPacket(4, std::uint16_t(block - 2)));
    };
    const Bytes content = Pattern(512 * 60 + 77);
    Upload upload;
    QVERIFY(Transfer(device, upload, "stale.bin", content));
    QCOMPARE(EndOf(upload), kDelivered);
    QVERIFY(device.file == content);
    QVERIFY(device.complete);
    // 61 blocks; a little room for a resend by the timer on a busy machine.
    QVERIFY2(device.received.size() <= 61 + 3, QByteArray::number(qulonglong(device.received.size())));
    QCOMPARE(upload.progress.steps, 62);
}

void TestNetTftpFake::refusedSendsCountAsLoss_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::newRow("firewall rule (EPERM)") << "firewall";
    QTest::newRow("source address gone (ENETUNREACH)") << "address";
}

void TestNetTftpFake::refusedSendsCountAsLoss()
{
    // The device holds back its ACK of block 3 while the way out is closed: by an nft
    // output rule, or by the temporary address going away for a moment (a network
    // manager on a carrier loss). The worker's sends of block 4 fail; each is a lost
    // packet, and once the way is open again the upload completes.
    QFETCH(QString, refusal);
    FakeDevice device;
    std::atomic<bool> holding{false}, release{false};
    Bytes held;
    device.onData = [&](FakeDevice& d, const Bytes& p) {
        if (TftpWord(p, 2) == 3 && !release) {
            held = p;
            holding = true;
            return;
        }
        d.Serve(p);
    };
    device.onTick = [&](FakeDevice& d) {
        if (release && !held.empty()) {
            d.Serve(held);
            held.clear();
        }
    };
    QVERIFY(device.Start());
    const Bytes content = Pattern(512 * 12 + 5);
    Upload upload;
    QVERIFY(upload.Start(WriteFile("refused-send.bin", content), "refused-send.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(holding.load(), 5000);

    const char* table = "zembrik_refuse";
    bool closed = false;
    if (refusal == "firewall") {
        closed = Nft(QString("add table inet %1").arg(table)) &&
                 Nft(QString("'add chain inet %1 out { type filter hook output priority 0; policy accept; }'").arg(table)) &&
                 Nft(QString("add rule inet %1 out ip daddr %2 udp dport != 69 counter drop").arg(table, kDevice));
    } else {
        closed = Ip("addr del " + testsupport::TemporaryOnLoopback() + " dev lo");
    }
    release = true;
    bool refusedSome = false;
    if (closed && refusal == "firewall") {
        // Wait for the refusals themselves: three sends of block 4.
        refusedSome = QTest::qWaitFor([&] { return testsupport::NftCounter(table) >= 3; }, 10000);
        Nft(QString("delete table inet %1").arg(table));
    } else if (closed) {
        // The address stays away for a moment, as it does until it is put back; the
        // sends meanwhile fail. A stretch of time, not an event: what is checked is that
        // nothing happens in it, since a worker that took a failed send for the end
        // would post its completion now.
        refusedSome = !QTest::qWaitFor([&] { return !upload.page.timers.empty(); }, 300);
        Ip("addr add " + testsupport::TemporaryOnLoopback() + " dev lo");
    }
    const bool finished = upload.Finish(15000);
    device.Stop();
    QVERIFY(closed);
    QVERIFY(refusedSome);
    QVERIFY(finished);
    QCOMPARE(EndOf(upload), kDelivered);
    QVERIFY(device.file == content);
    QCOMPARE(upload.page.timers, std::vector<unsigned>{DONE_TFTP});
    // What the page tells after a failure: a firewall's refusal is told apart.
    QCOMPARE(platform::IsFirewallSendError(upload.job.sendError), refusal == "firewall");
}

void TestNetTftpFake::stopBeforeTheSocket()
{
    FakeDevice device;
    QVERIFY(device.Start());
    testsupport::MessageRecorder page, progress;   // the page and its progress bar
    TftpUploadJob job;
    const QByteArray path = WriteFile("never.bin", Pattern(100));
    job.pszFilePath = path.constData();
    job.pszDeviceAddress = kDevice;
    job.pszRemoteName = "never.bin";
    job.hPage = page.handle;
    job.hProgress = progress.handle;
    job.hCancelEvent = platform::CreateRunSignal();
    platform::ResetRunSignal(job.hCancelEvent);
    platform::WorkerThread* thread = nullptr;
    QCOMPARE(StartWorker(&TftpUploadWorker, &job, thread), 1);
    QVERIFY(platform::JoinWorkerThread(thread, 2000));
    QCOMPARE(platform::GetWorkerExitCode(thread), kTftpResultStopped);
    QCOMPARE(job.endReason, TftpEndReason::Stopped);
    StopWorker(thread, job.hCancelEvent, 4);
    platform::CloseRunSignal(job.hCancelEvent);
    // The worker has ended: whatever else it posted or sent shows once the queued posts
    // are delivered and the device has taken what waits at its sockets.
    QCoreApplication::sendPostedEvents();
    device.Stop();
    QCOMPARE(page.timers.size(), std::size_t(1));
    QCOMPARE(device.requests, 0);
    QCOMPARE(progress.steps, 0);
    QCOMPARE(job.bStarted.load(), 1);
}

void TestNetTftpFake::stopDuringBindAttempts()
{
    // Without the temporary address every bind fails and the worker pauses 2 s after
    // each attempt; a stop cuts the pause short.
    QVERIFY(Ip("addr del " + testsupport::TemporaryOnLoopback() + " dev lo"));
    FakeDevice device;
    QVERIFY(device.Start());
    Upload upload;
    QVERIFY(upload.Start(WriteFile("bind.bin", Pattern(100)), "bind.bin"));
    // A point in time, not an event: attempts go at 0 s and 2 s, so 2.5 s in the worker
    // is in the pause after its second one, and has posted nothing.
    QTest::qWait(2500);
    QVERIFY(upload.page.timers.empty());
    const auto stop = SteadyClock::now();
    platform::ResetRunSignal(upload.job.hCancelEvent);
    const bool finished = upload.Finish(1000);
    const auto took = SteadyClock::now() - stop;
    QVERIFY(Ip("addr add " + testsupport::TemporaryOnLoopback() + " dev lo"));
    device.Stop();
    QVERIFY(finished);
    QVERIFY(took < std::chrono::seconds(1));
    QCOMPARE(device.requests, 0);
    QCOMPARE(EndOf(upload), (End{kTftpResultStopped, TftpEndReason::Stopped}));
    QCOMPARE(upload.page.timers, std::vector<unsigned>{DONE_TFTP});
}

void TestNetTftpFake::stopDuringReceive()
{
    FakeDevice device;
    device.onData = FakeDevice::ServesBefore(2);
    QVERIFY(device.Start());
    Upload upload;
    QVERIFY(upload.Start(WriteFile("stuck.bin", Pattern(5000)), "stuck.bin"));
    // Block 2 is never acknowledged: once the timer has sent it again, the worker has
    // been through one receive wait and is back in the next.
    QTRY_VERIFY(device.dataCount >= 3);
    const auto stop = SteadyClock::now();
    platform::ResetRunSignal(upload.job.hCancelEvent);
    QVERIFY(upload.Finish(1000));
    QVERIFY(SteadyClock::now() - stop < std::chrono::seconds(1));
    device.Stop();
    QCOMPARE(EndOf(upload), (End{kTftpResultStopped, TftpEndReason::Stopped}));
    QCOMPARE(upload.page.timers, std::vector<unsigned>{DONE_TFTP});
    QVERIFY(upload.job.pImage == nullptr);
}

void TestNetTftpFake::workerKeepsItsOwnRunSignal()
{
    // After a stop that outlasts the wait the page releases the worker: the job's signal
    // field becomes null and its texts may go. The worker took its inputs at its start, so
    // its own signal still stops it; read from the job again, a null signal would mean
    // "keep running". The field goes first here, and the signal is reset once the worker
    // has sent again (and so looked at its signal again) since.
    FakeDevice device;
    device.onData = FakeDevice::ServesBefore(2);
    QVERIFY(device.Start());
    Upload upload;
    QVERIFY(upload.Start(WriteFile("own-signal.bin", Pattern(5000)), "own-signal.bin"));
    QTRY_VERIFY(device.dataCount >= 2);   // block 2 in flight, never acknowledged
    const platform::EventHandle signal = upload.job.hCancelEvent;
    upload.job.hCancelEvent = nullptr;
    upload.job.pszRemoteName = nullptr;
    const int sent = device.dataCount;
    QTRY_VERIFY_WITH_TIMEOUT(device.dataCount > sent, 8000);   // a resend by the timer
    platform::ResetRunSignal(signal);
    const bool finished = upload.Finish(2000);
    platform::CloseRunSignal(signal);
    device.Stop();
    QVERIFY(finished);
    QCOMPARE(EndOf(upload), (End{kTftpResultStopped, TftpEndReason::Stopped}));
    QCOMPARE(upload.page.timers, std::vector<unsigned>{DONE_TFTP});
}

void TestNetTftpFake::unboundSocketAfterFiveBindFailures()
{
    // Five failed binds, 2 s apart, then the upload goes out all the same from a socket
    // the system binds (here from the device's own address, the only one left on lo).
    QVERIFY(Ip("addr del " + testsupport::TemporaryOnLoopback() + " dev lo"));
    FakeDevice device;
    QVERIFY(device.Start());
    const Bytes content = Pattern(1500);
    Upload upload;
    QVERIFY(upload.Start(WriteFile("unbound.bin", content), "unbound.bin"));
    const bool finished = upload.Finish(20000);
    QVERIFY(Ip("addr add " + testsupport::TemporaryOnLoopback() + " dev lo"));
    device.Stop();
    QVERIFY(finished);
    QCOMPARE(EndOf(upload), kDelivered);
    QVERIFY2(upload.seconds >= 9.5 && upload.seconds < 15, QByteArray::number(upload.seconds));
    QVERIFY(device.file == content);
}

void TestNetTftpFake::fileFaults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<unsigned>("result");
    QTest::addColumn<TftpEndReason>("reason");
    using R = TftpEndReason;
    QTest::newRow("missing") << "missing" << kTftpFileNotFound << R::FileNotFound;
    QTest::newRow("folder") << "folder" << kTftpFileAccessDenied << R::FileAccessDenied;
    QTest::newRow("through a file") << "notdir" << kTftpFileBadPath << R::FileBadPath;
    QTest::newRow("socket node") << "socket" << kTftpFileGeneric << R::FileOther;
    QTest::newRow("FIFO") << "fifo" << kTftpFileGeneric << R::FileOther;
    QTest::newRow("larger than 1 GiB") << "huge" << kTftpResultNoMemory << R::FileTooLarge;
    QTest::newRow("bad device address") << "address" << kTftpResultBadAddress << R::BadAddress;
    QTest::newRow("remote name too long") << "name" << kTftpFileBadPath << R::NameTooLong;
}

void TestNetTftpFake::fileFaults()
{
    QFETCH(QString, kind);
    QFETCH(unsigned, result);
    QFETCH(TftpEndReason, reason);
    QByteArray path = WriteFile("plain.bin", Pattern(100));
    QByteArray name = "plain.bin";
    const char* address = kDevice;
    const QByteArray truncated = QByteArray(kDevice).left(QByteArray(kDevice).lastIndexOf('.'));
    const QByteArray special = m_dir.filePath("special-" + kind).toLocal8Bit();
    if (kind == "missing")
        path = special;
    else if (kind == "folder")
        QVERIFY(mkdir((path = special).constData(), 0755) == 0);
    else if (kind == "notdir")
        path += "/inside";
    else if (kind == "fifo")
        QVERIFY(mkfifo((path = special).constData(), 0644) == 0);
    else if (kind == "huge") {
        const int fd = open((path = special).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(ftruncate(fd, kTftpMaxFileLength + 1) == 0);   // sparse
        close(fd);
    } else if (kind == "socket") {
        path = special;   // open() fails with ENXIO
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, path.constData(), sizeof sa.sun_path - 1);
        QVERIFY(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0);
        close(fd);
    } else if (kind == "address")
        address = truncated.constData();   // the device's address without its last part
    else if (kind == "name")
        name = QByteArray(300, 'n');

    FakeDevice device;
    QVERIFY(device.Start());
    Upload upload;
    QVERIFY(upload.Start(path, name, address));
    QVERIFY(upload.Finish(5000));
    device.Stop();
    QCOMPARE(EndOf(upload), (End{result, reason}));
    QCOMPARE(device.requests, 0);
    QCOMPARE(upload.page.timers, std::vector<unsigned>{DONE_TFTP});
    QVERIFY(upload.job.pImage == nullptr);
    QVERIFY(upload.seconds < 3);
}

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread of the test lives in the namespace.
    g_netReady = testsupport::EnterPrivateNetNamespace(g_netReason);
    QApplication app(argc, argv);
    TestNetTftpFake test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_net_tftp_fake.moc"
