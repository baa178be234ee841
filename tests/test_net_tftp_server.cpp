// Uploads through the real worker to a real TFTP server, in.tftpd of tftpd-hpa, in a
// network namespace of the test's own; each file is compared byte for byte where the
// server stored it.
#include <QApplication>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "device/TftpUpload.h"
#include "device/Worker.h"
#include "platform/Link.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "tests/support/Addresses.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/Nft.h"
#include "tests/support/Process.h"
#include "tests/support/TftpPackets.h"

using namespace device;
using testsupport::MessageRecorder;

namespace {

bool g_netReady = false;
std::string g_netReason;

QByteArray Pattern(qint64 size, unsigned seed)
{
    QByteArray b(size, Qt::Uninitialized);
    std::uint32_t x = seed * 2654435761u + 7;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = char(x >> 16);
    }
    return b;
}

// The device's TFTP server: its factory address and port 69.
const std::string g_serverAddress = testsupport::WithPort(platform::kFactoryDeviceAddress, 69).toStdString();
// That address and port as a line of /proc/net/udp shows a socket bound to it.
const QByteArray g_serverUdpForm = " " + testsupport::ProcNetUdpForm(platform::kFactoryDeviceAddress, 69) + " ";

// True once something listens on UDP at the device's address, port 69, in this namespace.
bool ServerListening()
{
    QFile f("/proc/thread-self/net/udp");
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.readAll().contains(g_serverUdpForm);
}

// For a failed wait on ServerListening: what was looked for, and where.
QByteArray NotListening()
{
    return "nothing listens on UDP " + QByteArray(g_serverAddress.c_str()) + " (a line with" + g_serverUdpForm +
           "in /proc/net/udp)";
}

bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

const std::string g_deviceCidr = testsupport::DeviceCidr().toStdString();
const std::string g_temporaryCidr = testsupport::TemporaryCidr().toStdString();
const std::string g_deviceOnLo = testsupport::DeviceOnLoopback().toStdString();
const std::string g_temporaryOnLo = testsupport::TemporaryOnLoopback().toStdString();

// The device behind a switch, in a namespace of its own, with in.tftpd on its factory
// address: the PC's veth ztpc leads to port ztsw of a bridge in the device's namespace,
// which holds that address and has a second port that stays up. Taking ztsw down takes
// the PC's carrier away while the device keeps its own carrier, address and routes, as
// when the cable between the PC and the device's switch is pulled.
class CarrierLab {
public:
    // The kernel may lack the bridge link type (a module not loaded on a CI machine).
    static bool Possible()
    {
        return Run("ip link add ztprobe type bridge") && Run("ip link del ztprobe");
    }

    CarrierLab() : m_ns("zembrik-tftp-" + std::to_string(getpid())) {}
    ~CarrierLab() { Down(); }

    bool Up(const QByteArray& root)
    {
        const std::string n = "ip -n " + m_ns + " ";
        const bool built = Run("ip netns add " + m_ns) &&
                           Run("ip link add ztpc type veth peer name ztsw netns " + m_ns) &&
                           Run(n + "link add ztbr type bridge") && Run(n + "link add ztk0 type veth peer name ztk1") &&
                           Run(n + "link set ztsw master ztbr") && Run(n + "link set ztk0 master ztbr") &&
                           Run(n + "addr add " + g_deviceCidr + " dev ztbr") &&
                           Run(n + "link set lo up") && Run(n + "link set ztbr up") && Run(n + "link set ztk0 up") &&
                           Run(n + "link set ztk1 up") && Run(n + "link set ztsw up") &&
                           Run("ip addr add " + g_temporaryCidr + " dev ztpc") && Run("ip link set ztpc up") &&
                           // Counts the write requests the PC sends towards the device, even
                           // those that a link without carrier then drops.
                           Run("nft add table inet zembrik_wrq") &&
                           Run("nft 'add chain inet zembrik_wrq out { type filter hook output priority 0; policy accept; }'") &&
                           Run("nft add rule inet zembrik_wrq out udp dport 69 counter");
        if (!built)
            return false;
        ifIndex = platform::LinkIndexOfName("ztpc");
        m_server = fork();
        if (m_server < 0)
            return false;
        if (m_server == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("ip", "ip", "netns", "exec", m_ns.c_str(), "in.tftpd", "-L", "-s", "-c", "-p", "-u", "root",
                   "--address", g_serverAddress.c_str(), root.constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (ifIndex == 0)
            return false;
        const std::string listening = "ip netns exec " + m_ns + " grep -q '" + g_serverUdpForm.toStdString() +
                                      "' /proc/net/udp";
        if (QTest::qWaitFor([&] { return Run(listening); }, 5000))
            return true;
        qWarning("in the device's namespace %s: %s", m_ns.c_str(), NotListening().constData());
        return false;
    }
    // The cable between the PC and the switch.
    bool Plug(bool in)
    {
        if (!Run("ip -n " + m_ns + " link set ztsw " + (in ? "up" : "down")))
            return false;
        return QTest::qWaitFor([&] { return platform::HasCarrier(ifIndex) == in; }, 5000);
    }
    void Down()
    {
        if (m_server > 0) {
            (void)testsupport::KillChild(m_server, SIGTERM);
            waitpid(m_server, nullptr, 0);
            m_server = -1;
        }
        Run("nft delete table inet zembrik_wrq");
        Run("ip link del ztpc");
        Run("ip netns del " + m_ns);
    }

    std::uint32_t ifIndex = 0;

private:
    std::string m_ns;
    pid_t m_server = -1;
};

}  // namespace

class TestNetTftpServer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_files;
    QTemporaryDir m_root;
    pid_t m_server = -1;
    TftpEndReason m_lastReason = TftpEndReason::Ok;   // of the last Upload()

    // One upload as the transfer page runs it; returns the worker's exit code. during,
    // when given, runs on this thread once the upload has started, with the page and the
    // job, before the wait for the completion. clockSpeed: the worker's clock runs that
    // many times faster than real time.
    unsigned Upload(const QByteArray& path, const QByteArray& name, qint64& steps, bool& imageCleared,
                    std::uint32_t ifIndex = 0,
                    const std::function<void(MessageRecorder&, MessageRecorder&, TftpUploadJob&)>& during = {},
                    unsigned clockSpeed = 1)
    {
        MessageRecorder page, progress;
        TftpUploadJob job;
        job.clockSpeed = clockSpeed;
        platform::WorkerThread* thread = nullptr;
        if (StartTftpUpload(job, thread, page.handle, progress.handle, 1, path.constData(), platform::kFactoryDeviceAddress,
                            name.constData(), ifIndex) != 1)
            return 0xDEAD;
        if (during)
            during(page, progress, job);
        const bool done = QTest::qWaitFor([&] { return !page.timers.empty(); }, 120000);
        unsigned code = 0xBEEF;
        if (done && platform::JoinWorkerThread(thread, 4000))
            code = platform::GetWorkerExitCode(thread);
        m_lastReason = job.endReason;
        StopWorker(thread, job.hCancelEvent, 4);
        platform::CloseRunSignal(job.hCancelEvent);
        // The worker has ended: all it posted is queued, and delivered now.
        QCoreApplication::sendPostedEvents();
        steps = progress.steps;
        imageCleared = job.pImage == nullptr && page.timers == std::vector<unsigned>{DONE_TFTP};
        return code;
    }

    QByteArray WriteLocal(const QByteArray& name, const QByteArray& content)
    {
        QFile local(m_files.filePath(QString::fromLatin1(name)));
        if (!local.open(QIODevice::WriteOnly) || local.write(content) != content.size())
            return {};
        local.close();
        return local.fileName().toLocal8Bit();
    }
    bool StoredIs(const QByteArray& name, const QByteArray& content)
    {
        QFile stored(m_root.filePath(QString::fromLatin1(name)));
        if (!stored.open(QIODevice::ReadOnly))
            return false;
        const bool same = stored.readAll() == content;
        stored.remove();
        return same;
    }
    // The carrier cases run against the lab's device, not the server on lo: the PC's
    // addresses on lo would keep the traffic local.
    bool EnterCarrierLab(CarrierLab& lab)
    {
        Run("ip addr del " + g_deviceOnLo + " dev lo");
        Run("ip addr del " + g_temporaryOnLo + " dev lo");
        return lab.Up(m_root.path().toLocal8Bit());
    }
    void LeaveCarrierLab(CarrierLab& lab)
    {
        lab.Down();
        Run("ip addr add " + g_deviceOnLo + " dev lo");
        Run("ip addr add " + g_temporaryOnLo + " dev lo");
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void storesTheFileByteForByte_data();
    void storesTheFileByteForByte();
    void serverRefusalEndsWithNonzero();
    void carrierLossMidUploadIsRidden();
    void requestWaitsForCarrier();
    void carrierThatNeverComes_data();
    void carrierThatNeverComes();
};

void TestNetTftpServer::initTestCase()
{
    if (!g_netReady)
        QSKIP(g_netReason.c_str());
    if (QStandardPaths::findExecutable("in.tftpd", {"/usr/sbin", "/sbin"}).isEmpty())
        QSKIP("in.tftpd (tftpd-hpa) is not installed");
    QVERIFY(m_files.isValid() && m_root.isValid());
    QVERIFY(Run("ip addr add " + g_deviceOnLo + " dev lo && ip addr add " + g_temporaryOnLo + " dev lo"));

    const QByteArray root = m_root.path().toLocal8Bit();
    m_server = fork();
    QVERIFY(m_server >= 0);
    if (m_server == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execlp("in.tftpd", "in.tftpd", "-L", "-s", "-c", "-p", "-u", "root", "--address", g_serverAddress.c_str(),
               root.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(ServerListening(), NotListening().constData(), 5000);
}

void TestNetTftpServer::cleanupTestCase()
{
    if (m_server > 0) {
        (void)testsupport::KillChild(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
    }
}

void TestNetTftpServer::storesTheFileByteForByte_data()
{
    QTest::addColumn<qint64>("size");
    for (qint64 size : {0, 1, 100, 511, 512, 513, 1024})
        QTest::newRow(qPrintable(QString::number(size))) << size;
    QTest::newRow("1 MiB") << (qint64(1) << 20);
    // Past 65536 blocks: block numbers roll over on the wire.
    QTest::newRow("65536 blocks and more") << qint64(65536) * 512 + 40000;
}

void TestNetTftpServer::storesTheFileByteForByte()
{
    QFETCH(qint64, size);
    const QByteArray content = Pattern(size, unsigned(size));
    const QByteArray name = "NRVA-" + QByteArray::number(size) + ".bin";
    QFile local(m_files.filePath(QString::fromLatin1(name)));
    QVERIFY(local.open(QIODevice::WriteOnly));
    QCOMPARE(local.write(content), size);
    local.close();

    qint64 steps = 0;
    bool cleared = false;
    QCOMPARE(Upload(local.fileName().toLocal8Bit(), name, steps, cleared), kTftpResultOk);
    QVERIFY(cleared);
    QCOMPARE(steps, size / 512 + 2);   // the request and every block

    QFile stored(m_root.filePath(QString::fromLatin1(name)));
    QVERIFY2(stored.open(QIODevice::ReadOnly), "the server has no such file");
    const QByteArray got = stored.readAll();
    QCOMPARE(got.size(), content.size());
    QCOMPARE(QCryptographicHash::hash(got, QCryptographicHash::Sha256),
             QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    stored.remove();
}

void TestNetTftpServer::serverRefusalEndsWithNonzero()
{
    // The server cannot create a file in a folder that does not exist: ERROR 1.
    QFile local(m_files.filePath("refused.bin"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write(Pattern(3000, 3));
    local.close();
    qint64 steps = 0;
    bool cleared = false;
    QCOMPARE(Upload(local.fileName().toLocal8Bit(), "no-such-folder/NRVA.bin", steps, cleared),
             kTftpResultDeviceError);
    QCOMPARE(m_lastReason, TftpEndReason::DeviceError);
    QVERIFY(cleared);
    QCOMPARE(steps, qint64(0));
}

void TestNetTftpServer::carrierLossMidUploadIsRidden()
{
    // The cable is pulled for two seconds in the middle of an 8 MiB upload, and a network
    // manager takes the temporary address away with the carrier; it is put back once the
    // carrier returns. The worker's sends meanwhile fail or die on the dead link, the
    // server keeps waiting, and the upload completes byte for byte.
    if (!CarrierLab::Possible())
        QSKIP("no bridge link type in this kernel");
    CarrierLab lab;
    const bool entered = EnterCarrierLab(lab);
    const QByteArray content = Pattern(qint64(8) << 20, 11);
    const QByteArray path = WriteLocal("NRVA-carrier.bin", content);
    bool cutMidway = false, pluggedBack = false;
    qint64 steps = 0;
    bool cleared = false;
    unsigned code = 0xDEAD;
    if (entered && !path.isEmpty()) {
        code = Upload(path, "NRVA-carrier.bin", steps, cleared, lab.ifIndex,
                      [&](MessageRecorder& page, MessageRecorder& progress, TftpUploadJob&) {
                          if (!QTest::qWaitFor([&] { return progress.steps >= 1000; }, 30000))
                              return;
                          cutMidway = lab.Plug(false) && Run("ip addr del " + g_temporaryCidr + " dev ztpc") &&
                                      page.timers.empty();
                          QTest::qWait(2000);   // the time the cable is out
                          pluggedBack = lab.Plug(true) && Run("ip addr add " + g_temporaryCidr + " dev ztpc");
                      });
    }
    const bool stored = StoredIs("NRVA-carrier.bin", content);
    LeaveCarrierLab(lab);
    QVERIFY(entered);
    QVERIFY(cutMidway);
    QVERIFY(pluggedBack);
    QCOMPARE(code, kTftpResultOk);
    QVERIFY(cleared);
    QCOMPARE(steps, content.size() / 512 + 2);
    QVERIFY(stored);
}

void TestNetTftpServer::requestWaitsForCarrier()
{
    // The device is still starting (no carrier) when the upload begins: not even the
    // write request goes out on the dead link until the carrier comes; then the upload
    // runs at once, not after the timer's resend of a lost request.
    if (!CarrierLab::Possible())
        QSKIP("no bridge link type in this kernel");
    CarrierLab lab;
    const bool entered = EnterCarrierLab(lab) && lab.Plug(false);
    const QByteArray content = Pattern(100000, 12);
    const QByteArray path = WriteLocal("NRVA-wait.bin", content);
    long requestsBefore = -1, requestsAfter = -2;
    bool waited = false, pluggedIn = false;
    double secondsAfterPlug = 1e9;
    qint64 steps = 0;
    bool cleared = false;
    unsigned code = 0xDEAD;
    if (entered && !path.isEmpty()) {
        const auto during = [&](MessageRecorder& page, MessageRecorder&, TftpUploadJob&) {
            requestsBefore = testsupport::NftCounter("zembrik_wrq");
            QTest::qWait(1500);   // the time the device takes to come up
            requestsAfter = testsupport::NftCounter("zembrik_wrq");
            waited = page.timers.empty();
            QElapsedTimer sincePlug;
            sincePlug.start();
            pluggedIn = lab.Plug(true);
            if (QTest::qWaitFor([&] { return !page.timers.empty(); }, 20000))
                secondsAfterPlug = double(sincePlug.elapsed()) / 1000;
        };
        code = Upload(path, "NRVA-wait.bin", steps, cleared, lab.ifIndex, during);
    }
    const bool stored = StoredIs("NRVA-wait.bin", content);
    LeaveCarrierLab(lab);
    QVERIFY(entered);
    QVERIFY(waited);
    QCOMPARE(requestsBefore, 0L);
    QCOMPARE(requestsAfter, 0L);   // nothing sent while there was no carrier
    QVERIFY(pluggedIn);
    QCOMPARE(code, kTftpResultOk);
    // Not after a resend of a lost request (the timer's next one is at 3 s).
    QVERIFY2(secondsAfterPlug < 0.9, QByteArray::number(secondsAfterPlug));
    QVERIFY(cleared);
    QVERIFY(stored);
}

void TestNetTftpServer::carrierThatNeverComes_data()
{
    QTest::addColumn<bool>("stop");
    QTest::addColumn<unsigned>("result");
    QTest::addColumn<TftpEndReason>("reason");
    QTest::newRow("stopped during the wait") << true << kTftpResultStopped << TftpEndReason::Stopped;
    QTest::newRow("no carrier within the budget") << false << kTftpResultTimedOut << TftpEndReason::NoCarrier;
}

void TestNetTftpServer::carrierThatNeverComes()
{
    QFETCH(bool, stop);
    QFETCH(unsigned, result);
    QFETCH(TftpEndReason, reason);
    if (!CarrierLab::Possible())
        QSKIP("no bridge link type in this kernel");
    CarrierLab lab;
    const bool entered = EnterCarrierLab(lab) && lab.Plug(false);
    const QByteArray path = WriteLocal("NRVA-never.bin", Pattern(5000, 13));
    const unsigned clockSpeed = stop ? 1 : 100;   // without a stop the 60-second budget passes in 0.6 s
    QElapsedTimer timer;
    timer.start();
    qint64 steps = -1;
    bool cleared = false;
    unsigned code = 0xDEAD;
    if (entered && !path.isEmpty()) {
        const auto during = [&](MessageRecorder&, MessageRecorder&, TftpUploadJob& job) {
            if (!stop)
                return;
            QTest::qWait(300);   // a point in time: the worker is waiting for the carrier
            platform::ResetRunSignal(job.hCancelEvent);
        };
        code = Upload(path, "NRVA-never.bin", steps, cleared, lab.ifIndex, during, clockSpeed);
    }
    const qint64 elapsed = timer.elapsed();
    LeaveCarrierLab(lab);
    QVERIFY(entered);
    QCOMPARE(code, result);
    QCOMPARE(m_lastReason, reason);
    QVERIFY(cleared);
    QCOMPARE(steps, qint64(0));
    if (stop)
        QVERIFY2(elapsed < 1500, QByteArray::number(elapsed));
    else
        QVERIFY2(elapsed >= 590 && elapsed < 5000, QByteArray::number(elapsed));
}

int main(int argc, char** argv)
{
    g_netReady = testsupport::EnterPrivateNetNamespace(g_netReason);
    QApplication app(argc, argv);
    TestNetTftpServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_net_tftp_server.moc"
