// The default route lookup, the zembrik-netaddr helper and the address worker, on real
// rtnetlink inside a network namespace of the test's own (veth pairs made with ip).
// The helper is the real one from the build folder; small shell stand-ins take its place
// only where a real helper cannot show the case (particular exit codes, a hung helper,
// what the helper is started with).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <thread>
#include <tuple>

#include <cstdlib>
#include <fcntl.h>
#include <net/if.h>
#include <csignal>
#include <unistd.h>

#include "app/RescuePageDlg.h"
#include "device/RouteAddress.h"
#include "device/Worker.h"
#include "platform/Neighbour.h"
#include "platform/Net.h"
#include "platform/Thread.h"
#include "platform/Trace.h"
#include "platform/Window.h"
#include "support/Addresses.h"
#include "support/FakeAddressHelper.h"
#include "support/Ip.h"
#include "support/MessageRecorder.h"
#include "support/NetNamespace.h"
#include "support/Process.h"

using namespace device;
using testsupport::Ip;

namespace {

bool g_inNamespace = false;
std::string g_namespaceReason;

const QString kHelper = QStringLiteral(ZEMBRIK_BINARY_DIR "/zembrik-netaddr");

std::uint32_t IfIndex(const char* name)
{
    return if_nametoindex(name);
}

// The device's factory address as FindDefaultRoute leaves it when no route names one,
// and the temporary address as ip(8) takes and shows it.
const QString kDevice = platform::kFactoryDeviceAddress;
const QString g_temporary = testsupport::TemporaryCidr();

bool HasTemporaryAddress(const QString& dev)
{
    return testsupport::Ipv4Addresses(dev).contains(g_temporary);
}

// One run of the address worker as the transfer page starts it, with the page's two
// address variables and its windows.
struct WorkerRun {
    testsupport::MessageRecorder page, progress;
    platform::OSVERSIONINFO osvi{};
    std::uint32_t context = 0, instance = 0;
    AddressJob job;
    platform::WorkerThread* thread = nullptr;
    unsigned exitCode = platform::kStillActive;
    std::uint32_t ifIndex;
    std::int32_t rescue;
    const std::string* interfaceName = nullptr;   // --interface, when a case names one

    WorkerRun(std::uint32_t ifIndex_, std::int32_t rescue_ = 0, std::uint32_t platformId = 2)
        : ifIndex(ifIndex_), rescue(rescue_)
    {
        osvi.dwOSVersionInfoSize = sizeof osvi;
        osvi.dwPlatformId = platformId;
        job.bAdded = 7;   // shows whether the worker wrote it
    }
    ~WorkerRun()
    {
        if (thread)
            StopWorker(thread, job.hCancelEvent, 4);
        platform::CloseRunSignal(job.hCancelEvent);
    }
    bool Start()
    {
        return StartAddressWorker(job, thread, page.handle, progress.handle, rescue, ifIndex, &osvi,
                                  &context, &instance, nullptr, interfaceName) == 1;
    }
    void Stop() { platform::ResetRunSignal(job.hCancelEvent); }

    // Handles posted messages until the completion has come, then releases the worker as
    // the page does, and delivers what it posted up to its end (a second completion would
    // show).
    bool Finish(int timeoutMs)
    {
        if (!QTest::qWaitFor([this] { return !page.timers.empty(); }, timeoutMs))
            return false;
        if (!platform::JoinWorkerThread(thread, 4000))
            return false;
        exitCode = platform::GetWorkerExitCode(thread);
        StopWorker(thread, job.hCancelEvent, 4);
        thread = nullptr;
        QCoreApplication::sendPostedEvents();   // joined: all it posted is queued
        return true;
    }
};

// The far ends of three more links, each in a namespace of its own (a process that
// sleeps in it; the namespace and its veth go with the process): h0 leads to a home
// router that carries the default route, d0 and d1 to where a device may be.
struct FarEnd {
    QProcess process;
    QStringList Prefix() const { return {"nsenter", "-t", QString::number(process.processId()), "-n"}; }
    bool Run(const QString& line, bool quiet = false) const { return Ip(line, quiet, Prefix()); }
};
FarEnd* g_home = nullptr;
FarEnd* g_deviceA = nullptr;   // beyond d0
FarEnd* g_deviceB = nullptr;   // beyond d1

bool StartFarEnd(FarEnd*& end, const QString& link)
{
    end = new FarEnd;
    end->process.start("unshare", {"--net", "sleep", "600"});
    if (!end->process.waitForStarted(5000) || !testsupport::AddVethPair(link, link + "peer"))
        return false;
    // unshare has entered its namespace once the process runs sleep, not before.
    QTest::qWait(100);
    return Ip(QString("link set %1peer netns %2").arg(link).arg(end->process.processId()))
        && Ip(QString("link set %1 up").arg(link)) && end->Run("link set lo up") && end->Run(QString("link set %1peer up").arg(link));
}

void StopFarEnd(FarEnd*& end)
{
    if (!end)
        return;
    end->process.kill();
    end->process.waitForFinished(5000);
    delete end;
    end = nullptr;
}

// The device at its factory address beyond d0, d1, both or neither.
bool PlaceDevice(bool onA, bool onB)
{
    bool ok = true;
    for (auto [end, on, link] : {std::tuple{g_deviceA, onA, "d0peer"}, std::tuple{g_deviceB, onB, "d1peer"}}) {
        end->Run(QString("addr flush dev %1").arg(link), true);
        if (on)
            ok = ok && end->Run(QString("addr add %1 dev %2").arg(testsupport::DeviceCidr(), link));
    }
    // What this PC heard before is forgotten, as after the device's power cycle.
    for (const char* dev : {"h0", "d0", "d1"})
        Ip(QString("neigh flush dev %1").arg(dev), true);
    return ok;
}

// IPv4 packets for the factory address that reached the home router: none may, the ask on
// that link stays on the link.
long HomeRouterSawDevicePackets()
{
    QProcess p;
    const QStringList prefix = g_home->Prefix();
    p.start(prefix.front(), prefix.mid(1) + QStringList{"nft", "list", "table", "inet", "leak"});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return -1;
    const QByteArray text = p.readAllStandardOutput();
    const qsizetype at = text.indexOf("counter packets ");
    return at < 0 ? -1 : text.mid(at + 16).split(' ').front().toLong();
}

// A stand-in helper with the real one for @HELPER@.
struct FakeHelper : testsupport::FakeAddressHelper {
    explicit FakeHelper(const QString& body) : FakeAddressHelper(body, kHelper) {}
};

}  // namespace

class TestNetRouteAddress : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void defaultRoute_data();
    void defaultRoute();
    void defaultRouteOnUnknownLink();
    void helperRefuses_data();
    void helperRefuses();
    void helperAddsAndRemovesSilently();
    void onlyTheFixedAddressIsAdded_data();
    void onlyTheFixedAddressIsAdded();
    void helperRunsCleanAndBounded();
    void removeTwiceAndNothingForZero();
    void replacedAddressIsNotRemoved();
    void lostKeeperStillRemoves();
    void killedKeeperIsReplaced();
    void noKeeperAfterRemoval();
    void presentKeepsTheFirewallKeeper();
    void workerKeepsThePresentKeeper();
    void workerAddsAddress_data();
    void workerAddsAddress();
    void workerAddressAlreadyThere();
    void workerChoosesInterface_data();
    void workerChoosesInterface();
    void deviceLinkFound_data();
    void deviceLinkFound();
    void deviceLinkSearchStops();
    void rescueUsesTheDevicesLink();
    void workerAddsNothing_data();
    void workerAddsNothing();
    void workerStoppedDuringWait();
    void workerStoppedAfterTwoFailures();
    void exitDuringAddLeavesNoAddress();
};

#define REQUIRE_NAMESPACE() REQUIRE_NET_NAMESPACE(g_inNamespace, g_namespaceReason)

void TestNetRouteAddress::initTestCase()
{
    if (!g_inNamespace) {
        qWarning("network cases skipped: %s", g_namespaceReason.c_str());
        return;
    }
    QVERIFY2(QFile::exists(kHelper), "zembrik-netaddr is built beside zembrik");
    // Two links, each a veth pair whose far end stays in this namespace.
    QVERIFY(testsupport::AddVethPair("v0", "v0peer"));
    QVERIFY(testsupport::AddVethPair("v1", "v1peer"));
    for (const char* dev : {"v0", "v0peer", "v1", "v1peer"})
        QVERIFY(Ip(QString("link set %1 up").arg(dev)));
    QVERIFY(Ip("addr add 10.1.0.100/24 dev v0"));
    QVERIFY(Ip("addr add 10.2.0.100/24 dev v1"));
    // The home router, and two links where the device may be.
    QVERIFY(StartFarEnd(g_home, "h0"));
    QVERIFY(StartFarEnd(g_deviceA, "d0"));
    QVERIFY(StartFarEnd(g_deviceB, "d1"));
    QVERIFY(Ip("addr add 10.9.0.100/24 dev h0"));
    QVERIFY(g_home->Run("addr add 10.9.0.1/24 dev h0peer"));
    {
        QProcess nft;
        const QStringList prefix = g_home->Prefix();
        nft.start(prefix.front(), prefix.mid(1) + QStringList{"nft", "-f", "-"});
        QVERIFY(nft.waitForStarted(5000));
        nft.write(QByteArray("table inet leak {\n chain pre {\n  type filter hook prerouting priority 0; policy accept;\n"
                             "  ip daddr ") + platform::kFactoryDeviceAddress + " counter\n }\n}\n");
        nft.closeWriteChannel();
        QVERIFY(nft.waitForFinished(10000));
        QCOMPARE(nft.exitCode(), 0);
    }
    QCOMPARE(HomeRouterSawDevicePackets(), 0L);
    platform::SetAddressHelperPath(kHelper.toStdString());
}

void TestNetRouteAddress::cleanupTestCase()
{
    platform::DeleteAllIPAddresses();
    StopFarEnd(g_home);
    StopFarEnd(g_deviceA);
    StopFarEnd(g_deviceB);
}

void TestNetRouteAddress::init()
{
    if (!g_inNamespace)
        return;
    // Every case starts without default routes and without the temporary address, and
    // with no helper of an earlier case still keeping one.
    platform::DeleteAllIPAddresses();
    Ip("-4 route flush exact 0.0.0.0/0", true);
    Ip("-4 route flush table 100", true);
    for (const char* dev : {"v0", "v1", "h0", "d0", "d1"}) {
        for (int prefix : {platform::kTemporaryPrefixLength, 16})
            Ip(QString("addr del %1 dev %2").arg(testsupport::WithPrefix(platform::kTemporaryAddress, prefix), dev), true);
    }
}

void TestNetRouteAddress::defaultRoute_data()
{
    QTest::addColumn<QStringList>("routes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("dev");
    QTest::addColumn<QString>("only");   // --interface: only routes out of this link

    QTest::newRow("none") << QStringList{} << 1 << kDevice << "" << "";
    QTest::newRow("one") << QStringList{"route add default via 10.1.0.1 dev v0"} << 0 << "10.1.0.1" << "v0" << "";
    QTest::newRow("lowest metric wins, listed second")
        << QStringList{"route add default via 10.1.0.1 dev v0 metric 200",
                       "route add default via 10.2.0.1 dev v1 metric 100"}
        << 0 << "10.2.0.1" << "v1" << "";
    QTest::newRow("lowest metric wins, listed first")
        << QStringList{"route add default via 10.1.0.1 dev v0 metric 50",
                       "route add default via 10.2.0.1 dev v1 metric 100"}
        << 0 << "10.1.0.1" << "v0" << "";
    QTest::newRow("other table ignored")
        << QStringList{"route add default via 10.2.0.1 dev v1 table 100",
                       "route add default via 10.1.0.1 dev v0 metric 500"}
        << 0 << "10.1.0.1" << "v0" << "";
    QTest::newRow("only another table") << QStringList{"route add default via 10.2.0.1 dev v1 table 100"} << 1
                                        << kDevice << "" << "";
    QTest::newRow("not a default route") << QStringList{"route add 10.9.0.0/16 via 10.1.0.1 dev v0"} << 1
                                         << kDevice << "" << "";
    // A default route straight onto a link names no gateway, so no device: 0.0.0.0 would
    // send the requests to this PC itself.
    QTest::newRow("no gateway") << QStringList{"route add default dev v0"} << 1 << kDevice << "" << "";
    QTest::newRow("no gateway, lower metric")
        << QStringList{"route add default dev v0 metric 10", "route add default via 10.2.0.1 dev v1 metric 100"}
        << 0 << "10.2.0.1" << "v1" << "";
    QTest::newRow("multipath, first hop")
        << QStringList{"route add default nexthop via 10.1.0.1 dev v0 nexthop via 10.2.0.1 dev v1"} << 0
        << "10.1.0.1" << "v0" << "";
    // --interface names the device's link: the route there, even with a worse metric.
    QTest::newRow("only: worse metric on the named link")
        << QStringList{"route add default via 10.1.0.1 dev v0 metric 50",
                       "route add default via 10.2.0.1 dev v1 metric 100"}
        << 0 << "10.2.0.1" << "v1" << "v1";
    QTest::newRow("only: never through another link")
        << QStringList{"route add default via 10.1.0.1 dev v0"} << 1 << kDevice << "" << "v1";
    QTest::newRow("only: the second hop of a multipath route")
        << QStringList{"route add default nexthop via 10.1.0.1 dev v0 nexthop via 10.2.0.1 dev v1"} << 0
        << "10.2.0.1" << "v1" << "v1";
    QTest::newRow("only: another table ignored")
        << QStringList{"route add default via 10.2.0.1 dev v1 table 100",
                       "route add default via 10.1.0.1 dev v0"}
        << 1 << kDevice << "" << "v1";
}

void TestNetRouteAddress::defaultRoute()
{
    REQUIRE_NAMESPACE();
    QFETCH(QStringList, routes);
    QFETCH(int, result);
    QFETCH(QString, address);
    QFETCH(QString, dev);
    QFETCH(QString, only);
    for (const QString& r : routes)
        QVERIFY(Ip(r));

    std::string deviceAddress = platform::kFactoryDeviceAddress;
    std::uint32_t ifIndex = 0;
    if (only.isEmpty())
        QCOMPARE(CRescuePageDlg::FindDefaultRoute(deviceAddress, ifIndex), result);
    else
        QCOMPARE(FindDefaultRouteOn(only.toStdString(), deviceAddress, ifIndex), result);
    QCOMPARE(QString::fromStdString(deviceAddress), address);
    QCOMPARE(ifIndex, dev.isEmpty() ? 0u : IfIndex(qPrintable(dev)));
    // The empty name is the plain lookup.
    std::string plainAddress = platform::kFactoryDeviceAddress;
    std::uint32_t plainIndex = 0;
    if (only.isEmpty()) {
        QCOMPARE(FindDefaultRouteOn("", plainAddress, plainIndex), result);
        QCOMPARE(plainAddress, deviceAddress);
        QCOMPARE(plainIndex, ifIndex);
    }
}

void TestNetRouteAddress::defaultRouteOnUnknownLink()
{
    REQUIRE_NAMESPACE();
    QVERIFY(Ip("route add default via 10.1.0.1 dev v0"));
    std::string deviceAddress = platform::kFactoryDeviceAddress;
    std::uint32_t ifIndex = 0;
    QCOMPARE(FindDefaultRouteOn("nosuch0", deviceAddress, ifIndex), 2);
    QCOMPARE(deviceAddress, std::string(platform::kFactoryDeviceAddress));
    QCOMPARE(ifIndex, 0u);
}

void TestNetRouteAddress::helperRefuses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    const QString v0 = QString::number(IfIndex("v0"));

    QTest::newRow("nothing") << QStringList{} << int(platform::kNetUsage);
    QTest::newRow("operation only") << QStringList{"add"} << int(platform::kNetUsage);
    QTest::newRow("unknown operation") << QStringList{"delete", v0} << int(platform::kNetUsage);
    QTest::newRow("operation in capitals") << QStringList{"ADD", v0} << int(platform::kNetUsage);
    QTest::newRow("extra argument") << QStringList{"add", v0, "192.168.1.5"} << int(platform::kNetUsage);
    QTest::newRow("address in place of index") << QStringList{"add", "192.168.1.5"} << int(platform::kNetUsage);
    QTest::newRow("zero") << QStringList{"add", "0"} << int(platform::kNetUsage);
    QTest::newRow("leading zero") << QStringList{"add", "0" + v0} << int(platform::kNetUsage);
    QTest::newRow("plus sign") << QStringList{"add", "+" + v0} << int(platform::kNetUsage);
    QTest::newRow("negative") << QStringList{"remove", "-1"} << int(platform::kNetUsage);
    QTest::newRow("space") << QStringList{"add", " " + v0} << int(platform::kNetUsage);
    QTest::newRow("trailing letters") << QStringList{"add", v0 + "x"} << int(platform::kNetUsage);
    QTest::newRow("hexadecimal") << QStringList{"add", "0x2"} << int(platform::kNetUsage);
    QTest::newRow("empty") << QStringList{"add", ""} << int(platform::kNetUsage);
    QTest::newRow("2^31") << QStringList{"add", "2147483648"} << int(platform::kNetUsage);
    QTest::newRow("2^32 + index") << QStringList{"add", QString::number(4294967296ull + IfIndex("v0"))}
                                  << int(platform::kNetUsage);
    QTest::newRow("2^31-1, no such interface") << QStringList{"add", "2147483647"} << int(platform::kNetNoInterface);
    QTest::newRow("remove, no such interface") << QStringList{"remove", "99999"} << int(platform::kNetNoInterface);
    QTest::newRow("remove what is not there") << QStringList{"remove", v0} << int(platform::kNetAddressMissing);
}

void TestNetRouteAddress::helperRefuses()
{
    REQUIRE_NAMESPACE();
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QProcess p;
    p.start(kHelper, args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), code);
    QVERIFY(p.readAllStandardOutput().isEmpty());
    QVERIFY(!p.readAllStandardError().isEmpty());
    QVERIFY(!HasTemporaryAddress("v0"));
    QVERIFY(!HasTemporaryAddress("v1"));
}

void TestNetRouteAddress::helperAddsAndRemovesSilently()
{
    REQUIRE_NAMESPACE();
    const QString v1 = QString::number(IfIndex("v1"));
    for (const char* op : {"add", "remove"}) {
        QProcess p;
        p.start(kHelper, {op, v1});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().isEmpty());
        QVERIFY(p.readAllStandardError().isEmpty());
        QCOMPARE(HasTemporaryAddress("v1"), std::strcmp(op, "add") == 0);
        QVERIFY(!HasTemporaryAddress("v0"));
    }
    // The same address with another mask is another address, and stays.
    QVERIFY(Ip("addr add " + testsupport::WithPrefix(platform::kTemporaryAddress, 16) + " dev v1"));
    QProcess p;
    p.start(kHelper, {"remove", v1});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), int(platform::kNetAddressMissing));
    QVERIFY(testsupport::Ipv4Addresses("v1").contains(testsupport::WithPrefix(platform::kTemporaryAddress, 16)));
}

void TestNetRouteAddress::onlyTheFixedAddressIsAdded_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    const QString address = platform::kTemporaryAddress, mask = platform::kTemporaryMask;
    QTest::newRow("another address") << testsupport::FactoryHost(testsupport::TemporaryHostOrder() + 1) << mask;
    QTest::newRow("another mask") << address << testsupport::Dotted(0xffff0000u);
    QTest::newRow("not an address") << address + "; reboot" << mask;
}

void TestNetRouteAddress::onlyTheFixedAddressIsAdded()
{
    REQUIRE_NAMESPACE();
    QFETCH(QString, address);
    QFETCH(QString, mask);
    const unsigned runs = platform::AddressHelperRuns();
    std::uint32_t context = 5, instance = 6;
    QCOMPARE(platform::AddIPAddress(address.toStdString(), mask.toStdString(), IfIndex("v0"), context, instance),
             unsigned(platform::kNetUnsupported));
    QCOMPARE(context, 5u);
    QCOMPARE(instance, 6u);
    QCOMPARE(platform::AddressHelperRuns(), runs);
}

void TestNetRouteAddress::helperRunsCleanAndBounded()
{
    REQUIRE_NAMESPACE();
    // A descriptor without close-on-exec and a variable of ours must not reach the helper.
    int leaked = fcntl(STDERR_FILENO, F_DUPFD, 57);
    QVERIFY(leaked >= 57);
    qputenv("ZEMBRIK_PROBE", "secret");
    {
        FakeHelper fake("echo \"$#|$0|$1|$2\" >> @DIR@/args\nenv > @DIR@/env\nls /proc/self/fd > @DIR@/fds\n"
                        "readlink /proc/self/fd/0 >> @DIR@/stdin\nexec 3>&1\nreadlink /proc/self/fd/3 >> @DIR@/stdout\n"
                        "[ \"$1\" = keep ] || exit 4\nexit 0\n");
        std::uint32_t context = 0, instance = 0;
        const std::uint32_t v0 = IfIndex("v0");
        // The stand-in ends without the keeper's answer: the add is not taken for done,
        // and whatever it may have added is removed by a one-shot removal.
        QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, v0, context, instance),
                 unsigned(platform::kNetHelperAborted));
        QCOMPARE(context, 0u);
        QCOMPARE(fake.Read("args").trimmed(),
                 QString("2|%1|keep|%2\n2|%1|remove|%2").arg(fake.path).arg(v0).toUtf8());
        const QList<QByteArray> env = fake.Read("env").split('\n');
        QVERIFY(env.contains("PATH=/usr/sbin:/usr/bin:/sbin:/bin"));
        QVERIFY(env.contains("LC_ALL=C"));
        for (const QByteArray& line : env)
            QVERIFY2(!line.startsWith("ZEMBRIK_PROBE") && !line.startsWith("HOME=") && !line.startsWith("ASAN"),
                     line.constData());
        const QList<QByteArray> fds = fake.Read("fds").split('\n');
        QVERIFY(!fds.contains(QByteArray::number(leaked)));
        // The keeper talks over one socket both ways; the one-shot removal has /dev/null.
        for (const char* name : {"stdin", "stdout"}) {
            const QList<QByteArray> lines = fake.Read(name).trimmed().split('\n');
            QCOMPARE(lines.size(), 2);
            QVERIFY2(lines[0].startsWith("socket:["), lines[0].constData());
            QCOMPARE(lines[1], QByteArray("/dev/null"));
        }
    }
    qunsetenv("ZEMBRIK_PROBE");
    close(leaked);

    {
        FakeHelper missing("exit 0\n");
        QFile::setPermissions(missing.path, QFile::ReadOwner);
        std::uint32_t context = 0, instance = 0;
        QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, IfIndex("v0"), context, instance),
                 unsigned(platform::kNetHelperMissing));
    }
    {
        // A helper that hangs is killed after its time limit, the call fails, and a
        // one-shot removal takes off what it may have added.
        FakeHelper hung("echo $1 >> @DIR@/ops\n[ \"$1\" = keep ] || exit 4\necho $$ > @DIR@/pid\nexec sleep 60\n");
        std::uint32_t context = 0, instance = 0;
        QElapsedTimer t;
        t.start();
        QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, IfIndex("v0"), context, instance),
                 unsigned(platform::kNetHelperAborted));
        QVERIFY(t.elapsed() < 20000);
        const QByteArray pid = hung.Read("pid").trimmed();
        QVERIFY(!pid.isEmpty());
        QVERIFY(testsupport::ProcessGone(pid.toLongLong()));   // gone, and reaped
        QCOMPARE(hung.Read("ops"), QByteArray("keep\nremove\n"));
    }
}

void TestNetRouteAddress::removeTwiceAndNothingForZero()
{
    REQUIRE_NAMESPACE();
    const unsigned runs = platform::AddressHelperRuns();
    RemoveTemporaryAddress(0);
    QCOMPARE(platform::AddressHelperRuns(), runs);

    std::uint32_t context = 0, instance = 0;
    QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, IfIndex("v0"), context, instance), 0u);
    QVERIFY(context != 0);
    QVERIFY(HasTemporaryAddress("v0"));
    QVERIFY(!HasTemporaryAddress("v1"));
    // The context names the address on v0, not the same address elsewhere.
    QVERIFY(Ip("addr add " + g_temporary + " dev v1"));

    std::uint32_t g_ulNteContext = context;
    RemoveTemporaryAddress(g_ulNteContext);
    QVERIFY(!HasTemporaryAddress("v0"));
    QVERIFY(HasTemporaryAddress("v1"));
    QCOMPARE(g_ulNteContext, context);   // the context keeps its value

    // The address put back by someone else after our removal is theirs.
    QVERIFY(Ip("addr add " + g_temporary + " dev v0"));
    const unsigned before = platform::AddressHelperRuns();
    RemoveTemporaryAddress(g_ulNteContext);
    QCOMPARE(platform::AddressHelperRuns(), before);
    QVERIFY(HasTemporaryAddress("v0"));
    QVERIFY(HasTemporaryAddress("v1"));

    // A context this process never handed out removes nothing.
    QCOMPARE(platform::DeleteIPAddress(context + 1000), unsigned(platform::kNetUnknownContext));
    QVERIFY(HasTemporaryAddress("v0"));
}

// A keeper that comes up once (the real helper) and never again: its replacement fails
// each time, so the one-shot removal is what is left once it is lost.
const char kKeeperOnlyOnce[] = "if [ \"$1\" = keep ]; then\n"
                               "  n=$(cat @DIR@/keeps 2>/dev/null || echo 0); echo $((n + 1)) > @DIR@/keeps\n"
                               "  [ $n = 0 ] || { echo 'error 6'; exit 6; }\n"
                               "fi\nexec @HELPER@ \"$@\"\n";

void TestNetRouteAddress::replacedAddressIsNotRemoved()
{
    REQUIRE_NAMESPACE();
    FakeHelper once(kKeeperOnlyOnce);
    std::uint32_t context = 0, instance = 0;
    QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, IfIndex("v0"), context, instance), 0u);
    // The keeper is lost (the instance is its pid) and cannot be replaced; someone takes
    // our address off and puts the same address on as their own.
    QVERIFY(testsupport::KillChild(instance, SIGKILL));
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::ProcessGone(instance), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(once.Read("keeps").trimmed(), QByteArray("4"), 10000);   // three tries
    QVERIFY(Ip("addr del " + g_temporary + " dev v0"));
    QVERIFY(Ip("addr add " + g_temporary + " dev v0"));
    QCOMPARE(platform::DeleteIPAddress(context), unsigned(platform::kNetAddressMissing));
    QVERIFY(HasTemporaryAddress("v0"));
    const unsigned runs = platform::AddressHelperRuns();
    QCOMPARE(platform::DeleteIPAddress(context), unsigned(platform::kNetAddressMissing));
    QCOMPARE(platform::AddressHelperRuns(), runs);
    QVERIFY(HasTemporaryAddress("v0"));
}

void TestNetRouteAddress::lostKeeperStillRemoves()
{
    REQUIRE_NAMESPACE();
    FakeHelper once(kKeeperOnlyOnce);
    std::uint32_t context = 0, instance = 0;
    QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, IfIndex("v0"), context, instance), 0u);
    QVERIFY(testsupport::KillChild(instance, SIGKILL));
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::ProcessGone(instance), 5000);
    QVERIFY(HasTemporaryAddress("v0"));   // a killed keeper removes nothing itself
    QTRY_COMPARE_WITH_TIMEOUT(once.Read("keeps").trimmed(), QByteArray("4"), 10000);
    QCOMPARE(platform::DeleteIPAddress(context), 0u);
    QVERIFY(!HasTemporaryAddress("v0"));
}

// The timeline (zembrik --verbose) of one case: standard error goes to a file meanwhile.
class TraceCapture {
public:
    TraceCapture()
    {
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int fd = m_file.open() ? open(qPrintable(m_file.fileName()), O_WRONLY | O_TRUNC | O_CLOEXEC) : -1;
        if (fd >= 0)
            dup2(fd, STDERR_FILENO);
        if (fd >= 0)
            close(fd);
        platform::SetTraceEnabled(true);
    }
    ~TraceCapture()
    {
        platform::SetTraceEnabled(false);
        fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    QByteArray Text()
    {
        fflush(stderr);
        QFile f(m_file.fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

void TestNetRouteAddress::killedKeeperIsReplaced()
{
    REQUIRE_NAMESPACE();
    TraceCapture trace;
    std::uint32_t context = 0, instance = 0;
    QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, IfIndex("v0"), context, instance), 0u);
    const unsigned runs = platform::AddressHelperRuns();
    QVERIFY(testsupport::KillChild(instance, SIGKILL));
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::ProcessGone(instance), 5000);
    // A network manager drops the address: the new keeper puts it back.
    Ip("addr del " + g_temporary + " dev v0", true);
    QTRY_VERIFY_WITH_TIMEOUT(HasTemporaryAddress("v0"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(platform::AddressHelperRuns(), runs + 1, 5000);
    QVERIFY2(trace.Text().contains("address keeper ended unexpectedly (signal 9); starting a new one"),
             trace.Text().constData());
    // The new keeper is alive: it puts the address back again.
    QVERIFY(Ip("addr del " + g_temporary + " dev v0"));
    QTRY_VERIFY_WITH_TIMEOUT(HasTemporaryAddress("v0"), 5000);
    // The same context removes it, through the new keeper (no one-shot removal).
    QCOMPARE(platform::DeleteIPAddress(context), 0u);
    QVERIFY(!HasTemporaryAddress("v0"));
    QCOMPARE(platform::AddressHelperRuns(), runs + 1);
}

void TestNetRouteAddress::noKeeperAfterRemoval()
{
    REQUIRE_NAMESPACE();
    std::uint32_t context = 0, instance = 0;
    QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, IfIndex("v0"), context, instance), 0u);
    QCOMPARE(platform::DeleteIPAddress(context), 0u);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::ProcessGone(instance), 5000);
    const unsigned runs = platform::AddressHelperRuns();
    // Longer than the first try and one pause of a replacement would take.
    QTest::qWait(1500);
    QCOMPARE(platform::AddressHelperRuns(), runs);
    QVERIFY(!HasTemporaryAddress("v0"));

    // A keeper whose removal is asked for and that is killed before it answers is not
    // replaced either: the one-shot removal follows, and nothing comes back.
    FakeHelper stuck("if [ \"$1\" = keep ]; then echo $$ > @DIR@/pid; echo added; read line; exec sleep 60; fi\n"
                     "exec @HELPER@ \"$@\"\n");
    QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, IfIndex("v0"), context, instance), 0u);
    bool signalled = true;   // written by the killer only, read after it is joined
    std::thread killer([&] {
        // Once the keeper has read "remove" it is killed, as if it crashed there.
        for (int i = 0; i < 100 && !stuck.Read("pid").isEmpty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            QFile status(QString("/proc/%1/cmdline").arg(instance));
            if (status.open(QIODevice::ReadOnly) && status.readAll().contains("sleep")) {
                signalled = testsupport::KillChild(instance, SIGKILL);
                return;
            }
        }
    });
    const unsigned before = platform::AddressHelperRuns();
    QCOMPARE(platform::DeleteIPAddress(context), unsigned(platform::kNetAddressMissing));
    killer.join();
    QVERIFY(signalled);
    QTest::qWait(1500);
    QCOMPARE(platform::AddressHelperRuns(), before + 1);   // the one-shot removal only
    QVERIFY(!HasTemporaryAddress("v0"));
}

// The helper's first line "present": someone else's temporary address is on the interface,
// and the helper keeps its firewall table until its stdin closes.
const char kPresentKeeper[] = "[ \"$1\" = keep ] || exit 4\necho $$ > @DIR@/pid\necho present\n"
                              "echo 'firewall-failed 7'\n"
                              "while read line; do echo \"$line\" >> @DIR@/commands; echo 'error 4'; done\n"
                              "echo closed >> @DIR@/end\n";

void TestNetRouteAddress::presentKeepsTheFirewallKeeper()
{
    REQUIRE_NAMESPACE();
    TraceCapture trace;
    FakeHelper present(kPresentKeeper);
    std::uint32_t context = 0, instance = 0;
    QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, IfIndex("v0"), context, instance),
             unsigned(platform::kNetAddressExists));
    QVERIFY(context != 0);
    QCOMPARE(QByteArray::number(instance), present.Read("pid").trimmed());
    QTest::qWait(300);
    QVERIFY(!testsupport::ProcessGone(instance));   // still keeping its table
    QTRY_VERIFY_WITH_TIMEOUT(trace.Text().contains("firewall table for the upload could not be set up"), 5000);
    QVERIFY(trace.Text().contains("(code 7)"));

    const unsigned runs = platform::AddressHelperRuns();
    QCOMPARE(platform::DeleteIPAddress(context), unsigned(platform::kNetAddressMissing));
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::ProcessGone(instance), 5000);
    QCOMPARE(present.Read("end"), QByteArray("closed\n"));
    QVERIFY(present.Read("commands").isEmpty());   // its stdin closed; no "remove" needed
    QCOMPARE(platform::DeleteIPAddress(context), unsigned(platform::kNetAddressMissing));
    QCOMPARE(platform::AddressHelperRuns(), runs);

    // DeleteAllIPAddresses ends such a keeper too.
    QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, IfIndex("v0"), context, instance),
             unsigned(platform::kNetAddressExists));
    platform::DeleteAllIPAddresses();
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::ProcessGone(instance), 5000);
    QCOMPARE(present.Read("end"), QByteArray("closed\nclosed\n"));
}

void TestNetRouteAddress::workerKeepsThePresentKeeper()
{
    REQUIRE_NAMESPACE();
    FakeHelper present(kPresentKeeper);
    WorkerRun run(IfIndex("v0"));
    const unsigned runs = platform::AddressHelperRuns();
    QVERIFY(run.Start());
    QVERIFY(run.Finish(30000));
    // Nothing to add and no further attempt; the context names the keeper of the table.
    QCOMPARE(run.exitCode, 0u);
    QCOMPARE(run.job.bAdded, 0);
    QCOMPARE(run.progress.steps, 1000);
    QCOMPARE(platform::AddressHelperRuns(), runs + 1);
    QVERIFY(run.context != 0);
    QVERIFY(!testsupport::ProcessGone(run.instance));
    RemoveTemporaryAddress(run.context);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::ProcessGone(run.instance), 5000);
    QCOMPARE(present.Read("end"), QByteArray("closed\n"));
}

void TestNetRouteAddress::workerAddsAddress_data()
{
    QTest::addColumn<int>("rescue");
    QTest::newRow("upgrade") << 0;
    // The rescue adds it too, on the link where the device answers: rescueUsesTheDevicesLink.
}

void TestNetRouteAddress::workerAddsAddress()
{
    REQUIRE_NAMESPACE();
    QFETCH(int, rescue);
    WorkerRun run(IfIndex("v0"), rescue);
    QElapsedTimer t;
    t.start();
    QVERIFY(run.Start());
    QVERIFY(run.Finish(30000));
    QVERIFY(t.elapsed() >= 9000);   // the wait of 1000 passes of 10 ms came first
    QCOMPARE(run.exitCode, 0u);
    QCOMPARE(run.job.bAdded, 1);
    QCOMPARE(run.job.bDone, 1);
    QCOMPARE(run.page.timers, std::vector<unsigned>{DONE_ADDRESS});
    QCOMPARE(run.progress.steps, 1000);
    QVERIFY(run.context != 0);
    QVERIFY(run.instance != 0);
    QCOMPARE(run.job.m_bAddressJobStarted, 1);
    QCOMPARE(run.job.chosenIfIndex, IfIndex("v0"));
    QCOMPARE(run.job.interfaceChoice, int(kInterfaceChosen));
    QVERIFY(HasTemporaryAddress("v0"));
    QVERIFY(!HasTemporaryAddress("v1"));

    RemoveTemporaryAddress(run.context);
    QVERIFY(!HasTemporaryAddress("v0"));
    RemoveTemporaryAddress(run.context);
    QVERIFY(!HasTemporaryAddress("v0"));
}

void TestNetRouteAddress::workerAddressAlreadyThere()
{
    REQUIRE_NAMESPACE();
    // The user set the address by hand, as the device's manual says.
    QVERIFY(Ip("addr add " + g_temporary + " dev v0"));
    WorkerRun run(IfIndex("v0"));
    const unsigned runs = platform::AddressHelperRuns();
    QElapsedTimer t;
    t.start();
    QVERIFY(run.Start());
    QVERIFY(run.Finish(40000));
    QVERIFY(t.elapsed() >= 9000);   // the wait of 1000 passes of 10 ms came first
    // Nothing to add, and no further attempt: the keeper found the person's address and
    // holds only the firewall table for the upload; the context names that keeper.
    QCOMPARE(run.exitCode, 0u);
    QCOMPARE(run.job.bAdded, 0);
    QCOMPARE(run.job.bDone, 1);
    QVERIFY(run.context != 0);
    QCOMPARE(run.page.timers, std::vector<unsigned>{DONE_ADDRESS});
    QCOMPARE(platform::AddressHelperRuns(), runs + 1);
    QVERIFY(HasTemporaryAddress("v0"));

    RemoveTemporaryAddress(run.context);
    RemoveTemporaryAddress(run.context);
    QCOMPARE(platform::AddressHelperRuns(), runs + 1);
    QVERIFY(HasTemporaryAddress("v0"));   // never ours, never removed
}

void TestNetRouteAddress::workerChoosesInterface_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("names");
    // The upgrade path without a default route: every veth end of this namespace is up
    // with carrier.
    QTest::newRow("several") << "" << int(kInterfaceSeveral) << "" << "v0peer, v0, v1peer, v1, h0, d0, d1";
    // A name given with --interface: the transfer page's test runs that to the upload.
}

void TestNetRouteAddress::workerChoosesInterface()
{
    REQUIRE_NAMESPACE();
    QFETCH(QString, name);
    QFETCH(int, choice);
    QFETCH(QString, chosen);
    QFETCH(QString, names);
    const std::string interfaceName = name.toStdString();
    WorkerRun run(0, 0);
    run.interfaceName = &interfaceName;
    QVERIFY(run.Start());
    QVERIFY(run.Finish(30000));
    QCOMPARE(run.job.interfaceChoice, choice);
    QCOMPARE(QString::fromStdString(run.job.interfaceNames), names);
    QCOMPARE(run.job.chosenIfIndex, chosen.isEmpty() ? 0u : IfIndex(qPrintable(chosen)));
    QCOMPARE(run.job.bAdded, chosen.isEmpty() ? 0 : 1);
    QCOMPARE(run.exitCode, chosen.isEmpty() ? kNoInterfaceExitCode : 0u);
    QCOMPARE(run.page.timers, std::vector<unsigned>{DONE_ADDRESS});
    QCOMPARE(HasTemporaryAddress("v1"), !chosen.isEmpty());
    QVERIFY(!HasTemporaryAddress("v0"));
    RemoveTemporaryAddress(run.context);
    QVERIFY(!HasTemporaryAddress("v1"));
}

void TestNetRouteAddress::deviceLinkFound_data()
{
    QTest::addColumn<bool>("onA");
    QTest::addColumn<bool>("onB");
    QTest::newRow("beyond d0") << true << false;
    QTest::newRow("nowhere") << false << false;
    QTest::newRow("beyond both") << true << true;
}

void TestNetRouteAddress::deviceLinkFound()
{
    REQUIRE_NAMESPACE();
    QFETCH(bool, onA);
    QFETCH(bool, onB);
    // The home router carries the default route; the PC holds no address on d0 or d1.
    QVERIFY(Ip("route add default via 10.9.0.1 dev h0"));
    QVERIFY(PlaceDevice(onA, onB));
    const long leakedBefore = HomeRouterSawDevicePackets();
    platform::EventHandle run = platform::CreateRunSignal();
    bool stopped = true;
    const std::vector<std::uint32_t> found
        = platform::FindDeviceLinks({IfIndex("h0"), IfIndex("d0"), IfIndex("d1")}, run, kProbeMs, stopped);
    platform::CloseRunSignal(run);
    QVERIFY(!stopped);
    std::vector<std::uint32_t> expected;
    if (onA)
        expected.push_back(IfIndex("d0"));
    if (onB)
        expected.push_back(IfIndex("d1"));
    QCOMPARE(found, expected);
    QCOMPARE(platform::DeviceNeighbourKnown(IfIndex("d0")), onA);
    QCOMPARE(platform::DeviceNeighbourKnown(IfIndex("d1")), onB);
    QVERIFY(!platform::DeviceNeighbourKnown(IfIndex("h0")));
    QCOMPARE(HomeRouterSawDevicePackets(), leakedBefore);
    for (const char* dev : {"h0", "d0", "d1"})
        QVERIFY(!HasTemporaryAddress(dev));
}

void TestNetRouteAddress::deviceLinkSearchStops()
{
    REQUIRE_NAMESPACE();
    QVERIFY(PlaceDevice(false, false));
    platform::EventHandle run = platform::CreateRunSignal();
    std::vector<std::uint32_t> found{99};
    bool stopped = false;
    std::thread searcher([&] { found = platform::FindDeviceLinks({IfIndex("d0"), IfIndex("d1")}, run, 60000, stopped); });
    QTest::qWait(200);
    QElapsedTimer t;
    t.start();
    platform::ResetRunSignal(run);
    searcher.join();
    QVERIFY(t.elapsed() < 1000);
    QVERIFY(stopped);
    QVERIFY(found.empty());
    platform::CloseRunSignal(run);
}

void TestNetRouteAddress::rescueUsesTheDevicesLink()
{
    REQUIRE_NAMESPACE();
    // The status check found the home router's default route and nothing answered there:
    // the rescue must not put the device's network onto the home link.
    QVERIFY(Ip("route add default via 10.9.0.1 dev h0"));
    QVERIFY(PlaceDevice(true, false));
    WorkerRun run(IfIndex("h0"), 1);
    bool homeHeldIt = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { homeHeldIt = homeHeldIt || HasTemporaryAddress("h0"); });
    watch.start(50);
    QVERIFY(run.Start());
    QVERIFY(run.Finish(40000));
    watch.stop();
    QCOMPARE(run.exitCode, 0u);
    QCOMPARE(run.job.interfaceChoice, int(kInterfaceChosen));
    QCOMPARE(run.job.chosenIfIndex, IfIndex("d0"));
    QCOMPARE(run.job.bAdded, 1);
    QCOMPARE(run.progress.steps, 1000);
    QVERIFY(HasTemporaryAddress("d0"));
    QVERIFY(!homeHeldIt);
    QVERIFY(!HasTemporaryAddress("h0"));
    RemoveTemporaryAddress(run.context);
    QVERIFY(!HasTemporaryAddress("d0"));
}

void TestNetRouteAddress::workerAddsNothing_data()
{
    QTest::addColumn<int>("rescue");
    QTest::addColumn<unsigned>("platformId");
    QTest::newRow("platform without addresses") << 0 << unsigned(platform::VER_PLATFORM_WIN32_WINDOWS);
}

void TestNetRouteAddress::workerAddsNothing()
{
    REQUIRE_NAMESPACE();
    QFETCH(int, rescue);
    QFETCH(unsigned, platformId);
    WorkerRun run(IfIndex("v0"), rescue, platformId);
    const unsigned runs = platform::AddressHelperRuns();
    QElapsedTimer t;
    t.start();
    QVERIFY(run.Start());
    QVERIFY(run.Finish(30000));
    QVERIFY(t.elapsed() >= 9000);   // the whole wait still happens
    QCOMPARE(run.exitCode, 0u);
    QCOMPARE(run.job.bAdded, 0);
    QCOMPARE(run.job.bDone, 1);
    QCOMPARE(run.context, 0u);
    QCOMPARE(run.progress.steps, 1000);
    QCOMPARE(run.page.timers, std::vector<unsigned>{DONE_ADDRESS});
    QCOMPARE(platform::AddressHelperRuns(), runs);
    QVERIFY(!HasTemporaryAddress("v0"));
}

void TestNetRouteAddress::workerStoppedDuringWait()
{
    REQUIRE_NAMESPACE();
    WorkerRun run(IfIndex("v0"));
    const unsigned runs = platform::AddressHelperRuns();
    QVERIFY(run.Start());
    QTRY_VERIFY_WITH_TIMEOUT(run.progress.steps > 0, 5000);   // the wait is under way
    QElapsedTimer t;
    t.start();
    run.Stop();
    QVERIFY(run.Finish(3000));
    QVERIFY(t.elapsed() < 3000);
    QCOMPARE(run.exitCode, 0u);
    QCOMPARE(run.job.bAdded, 7);   // untouched
    QCOMPARE(run.job.bDone, 1);
    QCOMPARE(run.page.timers, std::vector<unsigned>{DONE_ADDRESS});
    QVERIFY(run.progress.steps < 1000);
    QCOMPARE(platform::AddressHelperRuns(), runs);
    QCOMPARE(run.context, 0u);
    QVERIFY(!HasTemporaryAddress("v0"));
}

void TestNetRouteAddress::workerStoppedAfterTwoFailures()
{
    REQUIRE_NAMESPACE();
    // Each attempt fails with its own code: 41, 42, ...
    FakeHelper fake("[ \"$1\" = keep ] || exit 4\n"
                    "n=$(cat @DIR@/count 2>/dev/null || echo 0)\nn=$((n + 1))\necho $n > @DIR@/count\n"
                    "echo \"error $((40 + n))\"\nexit $((40 + n))\n");
    WorkerRun run(IfIndex("v0"));
    QVERIFY(run.Start());
    // 1000 steps of the wait and one per failure: the second pause has begun.
    QTRY_COMPARE_WITH_TIMEOUT(run.progress.steps, 1002, 30000);
    QElapsedTimer t;
    t.start();
    run.Stop();
    QVERIFY(run.Finish(3000));
    QVERIFY(t.elapsed() < 3000);   // the pause was cut short
    QCOMPARE(run.exitCode, 42u);
    QCOMPARE(run.job.bAdded, 7);
    QCOMPARE(run.job.bDone, 1);
    QCOMPARE(run.context, 0u);
    QCOMPARE(run.page.timers, std::vector<unsigned>{DONE_ADDRESS});
    QCOMPARE(fake.Read("count").trimmed(), QByteArray("2"));
}

void TestNetRouteAddress::exitDuringAddLeavesNoAddress()
{
    REQUIRE_NAMESPACE();
    // The exit path removes the address by the context it finds (still 0) and then stops
    // the worker, whose add is under way: the address the add puts on must not stay.
    FakeHelper slow("echo $1 >> @DIR@/ops\nsleep 1\nexec @HELPER@ \"$@\"\n");
    WorkerRun run(IfIndex("v0"));
    QVERIFY(run.Start());
    QTRY_COMPARE_WITH_TIMEOUT(run.progress.steps, 1000, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(slow.Read("ops"), QByteArray("keep\n"), 5000);   // the add has begun
    RemoveTemporaryAddress(run.context);
    run.Stop();
    QVERIFY(run.Finish(5000));
    QCOMPARE(run.job.bAdded, 7);
    QCOMPARE(run.job.bDone, 1);
    QCOMPARE(run.page.timers, std::vector<unsigned>{DONE_ADDRESS});
    QVERIFY(!HasTemporaryAddress("v0"));
    // Whatever the context says now, removing by it again is harmless.
    RemoveTemporaryAddress(run.context);
    QVERIFY(!HasTemporaryAddress("v0"));
}

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread of the test lives in the namespace.
    g_inNamespace = testsupport::EnterPrivateNetNamespace(g_namespaceReason);
    QCoreApplication app(argc, argv);
    TestNetRouteAddress test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_net_route_address.moc"
