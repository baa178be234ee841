// Uploads through the real worker to a real TFTP server, in.tftpd of tftpd-hpa, in a
// network namespace of the test's own; each file is compared byte for byte where the
// server stored it.
#include <QApplication>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "device/TftpUpload.h"
#include "device/Worker.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "tests/support/NetNamespace.h"

using namespace device;

namespace {

bool g_bNetReady = false;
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

struct Window : platform::MessageTarget {
    Window() : handle(platform::RegisterWindow(this)) {}
    ~Window() override { platform::UnregisterWindow(handle); }
    void OnPostedTimer(unsigned id) override { timers.push_back(id); }
    void OnPostedStepIt() override { ++steps; }
    platform::WindowHandle handle;
    std::vector<unsigned> timers;
    qint64 steps = 0;
};

// True once something listens on UDP 192.168.253.1:69 in this namespace.
bool ServerListening()
{
    QFile f("/proc/thread-self/net/udp");
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.readAll().contains(" 01FDA8C0:0045 ");
}

}  // namespace

class TestNetTftpServer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_files;
    QTemporaryDir m_root;
    pid_t m_server = -1;

    // One upload as the transfer page runs it; returns the worker's exit code.
    unsigned Upload(const QByteArray& path, const QByteArray& name, qint64& steps, bool& imageCleared)
    {
        Window page, progress;
        TftpUploadJob job;
        platform::WorkerThread* thread = nullptr;
        if (StartTftpUpload(job, thread, page.handle, progress.handle, 1, path.constData(), "192.168.253.1",
                            name.constData()) != 1)
            return 0xDEAD;
        const bool done = QTest::qWaitFor([&] { return !page.timers.empty(); }, 120000);
        unsigned code = 0xBEEF;
        if (done && platform::JoinWorkerThread(thread, 4000))
            code = platform::GetWorkerExitCode(thread);
        StopWorker(thread, job.hCancelEvent, 4);
        platform::CloseRunSignal(job.hCancelEvent);
        QTest::qWait(10);
        steps = progress.steps;
        imageCleared = job.pImage == nullptr && page.timers == std::vector<unsigned>{DONE_TFTP};
        return code;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void storesTheFileByteForByte_data();
    void storesTheFileByteForByte();
    void serverRefusalEndsWithNonzero();
};

void TestNetTftpServer::initTestCase()
{
    if (!g_bNetReady)
        QSKIP(g_netReason.c_str());
    if (QStandardPaths::findExecutable("in.tftpd", {"/usr/sbin", "/sbin"}).isEmpty())
        QSKIP("in.tftpd (tftpd-hpa) is not installed");
    QVERIFY(m_files.isValid() && m_root.isValid());
    QVERIFY(std::system("ip addr add 192.168.253.1/32 dev lo && ip addr add 192.168.253.10/32 dev lo") == 0);

    const QByteArray root = m_root.path().toLocal8Bit();
    m_server = fork();
    QVERIFY(m_server >= 0);
    if (m_server == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execlp("in.tftpd", "in.tftpd", "-L", "-s", "-c", "-p", "-u", "root", "--address", "192.168.253.1:69",
               root.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ServerListening(), 5000);
}

void TestNetTftpServer::cleanupTestCase()
{
    if (m_server > 0) {
        kill(m_server, SIGTERM);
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
    QCOMPARE(Upload(local.fileName().toLocal8Bit(), name, steps, cleared), TFTP_RESULT_OK);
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
    QCOMPARE(Upload(local.fileName().toLocal8Bit(), "no-such-folder/NRVA.bin", steps, cleared), TFTP_RESULT_DEVICE_ERROR);
    QVERIFY(cleared);
    QCOMPARE(steps, qint64(0));
}

int main(int argc, char** argv)
{
    g_bNetReady = testsupport::EnterPrivateNetNamespace(g_netReason);
    QApplication app(argc, argv);
    TestNetTftpServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_net_tftp_server.moc"
