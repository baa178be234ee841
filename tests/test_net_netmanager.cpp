// platform/NetManager against the real NetworkManager, run by tests/nm-sandbox in this
// test's own network namespace with a bus of its own. The fault it guards against: our
// temporary address on the interface while NetworkManager has the device deactivated
// (its carrier gone for more than 6 s) makes NetworkManager adopt the device as an
// outside configuration and never activate its profile again.
#include "platform/NetManager.h"
#include "tests/support/Addresses.h"
#include "tests/support/Ip.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <net/if.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

bool g_inNamespace = false;
std::string g_namespaceReason;
QString g_dir;   // this run's folder; the bus address points at g_dir/bus

constexpr char kIf[] = "lan0";
constexpr char kPeer[] = "peer0";
constexpr char kAddress[] = "192.168.1.100/24";
constexpr char kGateway[] = "192.168.1.1";
constexpr char kProfile[] = "zembrik-test";
constexpr char kProfileUuid[] = "5b0e1f5e-7a52-4c1e-9d3e-2f6a0c9b7d41";   // tests/nm-sandbox's
const QString kTemporary = testsupport::TemporaryCidr();

// A bound that catches a call waiting for D-Bus's default 25-s timeout, not a target.
constexpr qint64 kQuickMs = 5000;

struct Output {
    bool ok = false;
    QString out;
};

Output Run(const QString& program, const QStringList& args, int timeoutMs = 10000)
{
    QProcess p;
    p.start(program, args);
    Output o;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return o;
    }
    o.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    o.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    if (!o.ok)
        qWarning("%s %s: %s", qPrintable(program), qPrintable(args.join(' ')),
                 p.readAllStandardError().constData());
    return o;
}

// True when the process is a NetworkManager or dbus-daemon of ours (by name, before any
// signal is sent to it).
bool IsOurDaemon(qint64 pid)
{
    if (pid <= 1)
        return false;
    QFile comm(QString("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return false;
    const QByteArray name = comm.readAll().trimmed();
    return name == "NetworkManager" || name == "dbus-daemon";
}

// tests/nm-sandbox, run as a child that dies with this process; its bus reached through
// the link g_dir/bus.
class Sandbox {
public:
    ~Sandbox() { Stop(); }

    bool Start(bool busOnly)
    {
        m_state = g_dir + (busOnly ? "/bus-only" : "/nm");
        QDir().mkpath(m_state);
        QStringList args{m_state, kIf, kAddress, kGateway};
        if (busOnly)
            args << "bus-only";
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.setStandardOutputFile(m_state + "/out");
        m_proc.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_proc.start(QStringLiteral(ZEMBRIK_SOURCE_DIR "/tests/nm-sandbox"), args);
        if (!m_proc.waitForStarted(5000))
            return false;
        if (!QTest::qWaitFor([this] { return QFile::exists(m_state + "/ready")
                                             || m_proc.state() == QProcess::NotRunning; }, 20000)
            || !QFile::exists(m_state + "/ready"))
            return false;
        for (const char* name : {"dbus.pid", "nm.pid"}) {
            QFile f(m_state + "/" + name);
            if (f.open(QIODevice::ReadOnly))
                m_daemons << f.readAll().trimmed().toLongLong();
        }
        const QString socket = QString("/proc/%1/root/run/dbus/system_bus_socket").arg(m_proc.processId());
        QFile::remove(g_dir + "/bus");
        return QFile::link(socket, g_dir + "/bus");
    }

    // Ends the sandbox and waits until its daemons are gone.
    bool Stop()
    {
        QFile::remove(g_dir + "/bus");
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();   // SIGKILL to our own child: unshare, which passes TERM inside
            m_proc.waitForFinished(5000);
        }
        bool gone = true;
        for (qint64 pid : std::as_const(m_daemons)) {
            if (!QTest::qWaitFor([pid] { return testsupport::ProcessGone(pid) || !IsOurDaemon(pid); }, 5000)) {
                qWarning("daemon %lld outlived its sandbox", pid);
                if (IsOurDaemon(pid))
                    (void)testsupport::KillChild(pid, SIGKILL);
                gone = false;
            }
        }
        m_daemons.clear();
        return gone;
    }

    // The last of NetworkManager's lines about the interface, for a failure's message.
    QString Log() const
    {
        QFile f(m_state + "/nm.log");
        if (!f.open(QIODevice::ReadOnly))
            return "no log";
        QStringList lines;
        for (const QString& line : QString::fromLocal8Bit(f.readAll()).split('\n'))
            if (line.contains(kIf) || line.contains("<warn>") || line.contains("<error>"))
                lines << line;
        return lines.mid(std::max<qsizetype>(0, lines.size() - 30)).join('\n');
    }

    // nmcli in the sandbox's mount namespace, terse output.
    Output Nmcli(const QStringList& args)
    {
        return Run("nsenter", QStringList{"-t", QString::number(m_proc.processId()), "-m", "--",
                                          "nmcli", "-t"} + args);
    }

    // "lan0:connected:zembrik-test" and the like.
    QString DeviceLine()
    {
        for (const QString& line : Nmcli({"-f", "DEVICE,STATE,CONNECTION", "device"}).out.split('\n'))
            if (line.startsWith(QString(kIf) + ":"))
                return line;
        return {};
    }

private:
    QProcess m_proc;
    QString m_state;
    QList<qint64> m_daemons;
};

bool HasDefaultRoute()
{
    return Run("ip", {"-4", "route", "show", "default"}).out.contains(
        QString("default via %1 dev %2").arg(kGateway, kIf));
}

std::uint32_t IfIndex()
{
    return if_nametoindex(kIf);
}

}  // namespace

#define REQUIRE_NAMESPACE() REQUIRE_NET_NAMESPACE(g_inNamespace, g_namespaceReason)

class TestNetManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void withoutNetworkManager_data();
    void withoutNetworkManager();
    void snapshotRecordsTheActiveProfile();
    void activeProfileIsLeftAlone();
    void adoptedDeviceGetsItsProfileBack();
    void deactivatedDeviceGetsItsProfileBack();
    void anotherSavedProfileIsLeftAlone();

private:
    bool StartNetworkManager();
    void VerifyProfileActive();

    Sandbox m_nm;
    bool m_nmStarted = false;
    QString m_skip;
};

void TestNetManager::initTestCase()
{
    if (!g_inNamespace)
        return;
    for (const char* tool : {"NetworkManager", "nmcli", "dbus-daemon", "dbus-send", "nsenter", "unshare", "setpriv"})
        if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty())
            m_skip += QString(" %1").arg(tool);
    if (!m_skip.isEmpty()) {
        m_skip = "not installed:" + m_skip;
        return;
    }
    QVERIFY(testsupport::AddVethPair(kIf, kPeer));
    QVERIFY(testsupport::Ip(QString("link set %1 up").arg(kPeer)));
    QVERIFY(testsupport::Ip(QString("link set %1 up").arg(kIf)));
}

// Every case begins with the link up and without our address, whatever the last one left.
void TestNetManager::init()
{
    if (!g_inNamespace || !m_skip.isEmpty())
        return;
    testsupport::Ip(QString("link set %1 up").arg(kPeer), true);
    testsupport::Ip(QString("addr del %1 dev %2").arg(kTemporary, kIf), true);
}

void TestNetManager::cleanupTestCase()
{
    QVERIFY(m_nm.Stop());
}

#define REQUIRE_TOOLS()                                  \
    do {                                                 \
        REQUIRE_NAMESPACE();                             \
        if (!m_skip.isEmpty())                           \
            QSKIP(qPrintable(m_skip));                   \
    } while (false)

bool TestNetManager::StartNetworkManager()
{
    int firstWaitMs = 3000;
    if (!m_nmStarted) {
        m_nmStarted = true;
        if (!m_nm.Start(false))
            return false;
        firstWaitMs = 20000;
    }
    const QString active = QString("%1:connected:%2").arg(kIf, kProfile);
    if (QTest::qWaitFor([&] { return m_nm.DeviceLine() == active; }, firstWaitMs))
        return true;
    // A case before this one failed and left the device in some other state.
    m_nm.Nmcli({"connection", "up", kProfile});
    return QTest::qWaitFor([&] { return m_nm.DeviceLine() == active; }, 10000);
}

// The profile's address and default route on the interface, and nothing else of IPv4.
void TestNetManager::VerifyProfileActive()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_nm.DeviceLine(), QString("%1:connected:%2").arg(kIf, kProfile), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::Ipv4Addresses(kIf), QStringList{kAddress}, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(HasDefaultRoute(), 5000);
}

void TestNetManager::withoutNetworkManager_data()
{
    QTest::addColumn<bool>("bus");
    QTest::newRow("no system bus") << false;
    QTest::newRow("a bus without NetworkManager") << true;
}

void TestNetManager::withoutNetworkManager()
{
    REQUIRE_TOOLS();
    QFETCH(bool, bus);
    Sandbox busOnly;
    if (bus)
        QVERIFY(busOnly.Start(true));
    const QStringList before = testsupport::Ipv4Addresses(kIf);

    QElapsedTimer t;
    t.start();
    const platform::NetManagerSnapshot s = platform::TakeNetManagerSnapshot(IfIndex());
    QVERIFY(!s.savedProfile);
    QVERIFY(s.device.empty());
    QVERIFY(!s.what.empty());
    std::string what;
    QCOMPARE(platform::RestoreNetManager(s, what), platform::kNetManagerUnchanged);
    // A snapshot from a run that began with NetworkManager: it cannot be asked now.
    platform::NetManagerSnapshot earlier;
    earlier.interfaceName = kIf;
    earlier.profileUuid = kProfileUuid;
    earlier.profileName = kProfile;
    earlier.savedProfile = true;
    QCOMPARE(platform::RestoreNetManager(earlier, what), platform::kNetManagerRestoreFailed);
    QVERIFY2(t.elapsed() < kQuickMs, qPrintable(QString("took %1 ms").arg(t.elapsed())));
    QCOMPARE(testsupport::Ipv4Addresses(kIf), before);
    QVERIFY(busOnly.Stop());
}

void TestNetManager::snapshotRecordsTheActiveProfile()
{
    REQUIRE_TOOLS();
    QVERIFY2(StartNetworkManager(), qPrintable(m_nm.Log()));
    const platform::NetManagerSnapshot s = platform::TakeNetManagerSnapshot(IfIndex());
    QVERIFY2(s.savedProfile, s.what.c_str());
    QCOMPARE(s.interfaceName, std::string(kIf));
    QCOMPARE(s.profileName, std::string(kProfile));
    QCOMPARE(s.profileUuid, std::string(kProfileUuid));
    QVERIFY(!s.device.empty());
    QVERIFY(!s.profile.empty());

    // The address worker takes it on a thread of its own, with no event loop.
    platform::NetManagerSnapshot onWorker;
    std::thread worker([&] { onWorker = platform::TakeNetManagerSnapshot(IfIndex()); });
    worker.join();
    QVERIFY2(onWorker.savedProfile, onWorker.what.c_str());
    QCOMPARE(onWorker.profileUuid, s.profileUuid);

    // An interface NetworkManager leaves unmanaged, and an index that names none.
    const platform::NetManagerSnapshot peer = platform::TakeNetManagerSnapshot(if_nametoindex(kPeer));
    QVERIFY(!peer.savedProfile);
    const platform::NetManagerSnapshot none = platform::TakeNetManagerSnapshot(0);
    QVERIFY(!none.savedProfile);
    QVERIFY(none.interfaceName.empty());
}

void TestNetManager::activeProfileIsLeftAlone()
{
    REQUIRE_TOOLS();
    QVERIFY2(StartNetworkManager(), qPrintable(m_nm.Log()));
    const platform::NetManagerSnapshot s = platform::TakeNetManagerSnapshot(IfIndex());
    QVERIFY2(s.savedProfile, s.what.c_str());
    const QString activeBefore = m_nm.Nmcli({"-f", "UUID,ACTIVE-PATH", "connection", "show", "--active"}).out;
    std::string what;
    QCOMPARE(platform::RestoreNetManager(s, what), platform::kNetManagerUnchanged);
    QVERIFY2(QString::fromStdString(what).contains("as before"), what.c_str());
    // Not even re-activated: the same active connection object as before.
    QCOMPARE(m_nm.Nmcli({"-f", "UUID,ACTIVE-PATH", "connection", "show", "--active"}).out, activeBefore);
    VerifyProfileActive();
}

void TestNetManager::adoptedDeviceGetsItsProfileBack()
{
    REQUIRE_TOOLS();
    QVERIFY2(StartNetworkManager(), qPrintable(m_nm.Log()));
    const platform::NetManagerSnapshot s = platform::TakeNetManagerSnapshot(IfIndex());
    QVERIFY2(s.savedProfile, s.what.c_str());

    // The device reboots: its link stays down until NetworkManager has dropped the
    // profile's address (after its 6-s grace time).
    QVERIFY(testsupport::Ip(QString("link set %1 down").arg(kPeer)));
    QVERIFY2(QTest::qWaitFor([] { return testsupport::Ipv4Addresses(kIf).isEmpty(); }, 30000),
             qPrintable(m_nm.Log()));
    // Our address goes on while the device is deactivated, then the link comes back.
    QVERIFY(testsupport::Ip(QString("addr add %1 dev %2 valid_lft 120 preferred_lft 120").arg(kTemporary, kIf)));
    QVERIFY(testsupport::Ip(QString("link set %1 up").arg(kPeer)));
    QTRY_COMPARE_WITH_TIMEOUT(m_nm.DeviceLine().section(':', 0, 1),
                              QString("%1:connected (externally)").arg(kIf), 10000);
    // What the manager runs now is its own invention, not a profile to restore later.
    const platform::NetManagerSnapshot adopted = platform::TakeNetManagerSnapshot(IfIndex());
    QVERIFY2(!adopted.savedProfile, adopted.what.c_str());
    QVERIFY(!adopted.device.empty());

    // Our address goes at the end of the run; NetworkManager does not come back by itself.
    QVERIFY(testsupport::Ip(QString("addr del %1 dev %2").arg(kTemporary, kIf)));
    QTest::qWait(1000);
    QVERIFY(testsupport::Ipv4Addresses(kIf).isEmpty());
    QVERIFY(!HasDefaultRoute());

    std::string what;
    QCOMPARE(platform::RestoreNetManager(s, what), platform::kNetManagerReactivated);
    QVERIFY2(QString::fromStdString(what).contains("outside configuration"), what.c_str());
    VerifyProfileActive();
    // Once restored, a second call finds all as it was.
    QCOMPARE(platform::RestoreNetManager(s, what), platform::kNetManagerUnchanged);
}

void TestNetManager::deactivatedDeviceGetsItsProfileBack()
{
    REQUIRE_TOOLS();
    QVERIFY2(StartNetworkManager(), qPrintable(m_nm.Log()));
    const platform::NetManagerSnapshot s = platform::TakeNetManagerSnapshot(IfIndex());
    QVERIFY2(s.savedProfile, s.what.c_str());
    QVERIFY(m_nm.Nmcli({"device", "disconnect", kIf}).ok);
    QTRY_COMPARE_WITH_TIMEOUT(m_nm.DeviceLine(), QString("%1:disconnected:").arg(kIf), 10000);

    std::string what;
    QCOMPARE(platform::RestoreNetManager(s, what), platform::kNetManagerReactivated);
    QVERIFY2(QString::fromStdString(what).contains("no connection active"), what.c_str());
    VerifyProfileActive();
}

void TestNetManager::anotherSavedProfileIsLeftAlone()
{
    REQUIRE_TOOLS();
    QVERIFY2(StartNetworkManager(), qPrintable(m_nm.Log()));
    const platform::NetManagerSnapshot s = platform::TakeNetManagerSnapshot(IfIndex());
    QVERIFY2(s.savedProfile, s.what.c_str());
    // The person switched the interface to a profile of their own during the run.
    QVERIFY(m_nm.Nmcli({"connection", "add", "type", "ethernet", "ifname", kIf, "con-name", "other",
                        "autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses",
                        "192.168.1.101/24", "ipv6.method", "disabled"}).ok);
    QVERIFY(m_nm.Nmcli({"connection", "up", "other"}).ok);
    QTRY_COMPARE_WITH_TIMEOUT(m_nm.DeviceLine(), QString("%1:connected:other").arg(kIf), 10000);

    std::string what;
    QCOMPARE(platform::RestoreNetManager(s, what), platform::kNetManagerUnchanged);
    QVERIFY2(QString::fromStdString(what).contains("'other'"), what.c_str());
    QCOMPARE(m_nm.DeviceLine(), QString("%1:connected:other").arg(kIf));
    QCOMPARE(testsupport::Ipv4Addresses(kIf), QStringList{"192.168.1.101/24"});
}

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread of the test lives in the namespace.
    g_inNamespace = testsupport::EnterPrivateNetNamespace(g_namespaceReason);
    // The bus address before anything can read it: libdbus reads it once per process.
    // Without a sandbox running, the link it names leads nowhere.
    QByteArray dir = QDir::tempPath().toLocal8Bit() + "/zembrik-nmtest-XXXXXX";
    if (!mkdtemp(dir.data()))
        return 1;
    g_dir = QString::fromLocal8Bit(dir);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir + "/bus");
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        TestNetManager test;
        status = QTest::qExec(&test, argc, argv);
    }
    QDir(g_dir).removeRecursively();
    return status;
}

#include "test_net_netmanager.moc"
