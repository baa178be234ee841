// zembrik-netaddr on real rtnetlink, inside a network namespace of the test's own: the
// requests it builds, the mark and lifetime the kernel keeps, and the keeper's answers to
// what a PC does to the address (a person's "ip addr del", a network manager dropping it
// when the cable goes, the wizard dying). Shell stand-ins take the helper's place only to
// show the wizard's side of a failed removal.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/wait.h>

#include "device/RouteAddress.h"
#include "device/Worker.h"
#include "netaddr/Rtnl.h"
#include "platform/Link.h"
#include "platform/Net.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "support/FakeAddressHelper.h"
#include "support/Ip.h"
#include "support/MessageRecorder.h"
#include "support/NetNamespace.h"
#include "support/Process.h"

using testsupport::Ip;

namespace {

bool g_inNamespace = false;
std::string g_namespaceReason;
// The far end of n0 lives in a namespace of its own (a process that only sleeps there),
// as a device's port would: n0 is then the PC's only interface with carrier.
QProcess* g_farEnd = nullptr;

const QString kHelper = QStringLiteral(ZEMBRIK_BINARY_DIR "/zembrik-netaddr");

// The device's end of the cable: up gives n0 carrier, down takes it away.
bool FarEnd(const char* state)
{
    return Ip(QString("link set n0peer %1").arg(state), false,
              {"nsenter", "-t", QString::number(g_farEnd->processId()), "-n"});
}

int Index(const char* name)
{
    return static_cast<int>(if_nametoindex(name));
}

// What the kernel holds: the helper's address on dev, read over netlink.
netaddr::AddressFacts Facts(const char* dev)
{
    netaddr::Socket nl;
    netaddr::AddressFacts facts;
    if (!nl.Open(0) || nl.QueryAddress(Index(dev), facts) != 0)
        qWarning("cannot read the addresses of %s", dev);
    return facts;
}

// The line "ip -o addr" shows for 192.168.253.10 on dev, or empty.
QString AddressLine(const char* dev)
{
    for (const QString& line : testsupport::Ipv4AddressLines(dev))
        if (line.contains("192.168.253.10/24"))
            return line;
    return {};
}

int RunHelper(const QStringList& args, QByteArray* err = nullptr)
{
    QProcess p;
    p.start(kHelper, args);
    if (!p.waitForFinished(10000))
        return -1;
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A running "zembrik-netaddr keep", its stdin a pipe from the test as from the wizard.
struct Keeper {
    QProcess p;
    explicit Keeper(int ifIndex)
    {
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(kHelper, {"keep", QString::number(ifIndex)});
    }
    ~Keeper()
    {
        if (p.state() != QProcess::NotRunning) {
            p.closeWriteChannel();
            if (!p.waitForFinished(5000))
                p.kill();
            p.waitForFinished(2000);
        }
    }
    // The next status line, or empty when none comes within ms.
    QByteArray Line(int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        while (!p.canReadLine() && !deadline.hasExpired())
            if (!p.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                break;
        return p.canReadLine() ? p.readLine().trimmed() : QByteArray();
    }
    void Say(const char* line) { p.write(line); p.waitForBytesWritten(1000); }
    int Exit(int ms = 5000)
    {
        if (!p.waitForFinished(ms))
            return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

const rtattr* FindAttr(const netaddr::Request& r, std::uint16_t type)
{
    const auto* h = reinterpret_cast<const nlmsghdr*>(r.bytes);
    std::size_t at = NLMSG_LENGTH(sizeof(ifaddrmsg));
    while (at + sizeof(rtattr) <= h->nlmsg_len) {
        const auto* a = reinterpret_cast<const rtattr*>(r.bytes + at);
        if (a->rta_len < sizeof(rtattr) || at + a->rta_len > h->nlmsg_len)
            return nullptr;
        if (a->rta_type == type)
            return a;
        at += RTA_ALIGN(a->rta_len);
    }
    return nullptr;
}

}  // namespace

class TestNetNetaddr : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void requestsOnTheWire();
    void readsOnlyWholeMessages();
    void kernelKeepsMarkAndLifetime();
    void refusesInterfaces_data();
    void refusesInterfaces();
    void personsAddressIsNeverTouched();
    void keeperPutsBackAfterRemoval();
    void keeperWaitsForCarrier();
    void keeperRemovesWhenToldOrAbandoned_data();
    void keeperRemovesWhenToldOrAbandoned();
    void keeperTakesOverItsOwnLeftover();
    void keeperRenewsLifetime();
    void failedRemovalIsRetried();
    void workerWaitsForCable();
    void ignoredSigchldLeavesNothing();
};

#define REQUIRE_NAMESPACE() REQUIRE_NET_NAMESPACE(g_inNamespace, g_namespaceReason)

void TestNetNetaddr::initTestCase()
{
    if (!g_inNamespace) {
        qWarning("network cases skipped: %s", g_namespaceReason.c_str());
        return;
    }
    QVERIFY(QFile::exists(kHelper));
    g_farEnd = new QProcess;
    g_farEnd->start("unshare", {"--net", "sleep", "600"});
    QVERIFY(g_farEnd->waitForStarted(5000));
    QVERIFY(testsupport::AddVethPair("n0", "n0peer"));
    QVERIFY(Ip(QString("link set n0peer netns %1").arg(g_farEnd->processId())));
    // n1 stays down, so its peer has no carrier either.
    QVERIFY(testsupport::AddVethPair("n1", "n1peer"));
    QVERIFY(Ip("link set n0 up"));
    QVERIFY(Ip("link set n1peer up"));
    QVERIFY(FarEnd("up"));
    platform::SetAddressHelperPath(kHelper.toStdString());
}

void TestNetNetaddr::cleanupTestCase()
{
    if (g_farEnd) {
        g_farEnd->kill();   // its namespace goes, and the veth pair with it
        g_farEnd->waitForFinished(5000);
        delete g_farEnd;
        g_farEnd = nullptr;
    }
}

void TestNetNetaddr::init()
{
    if (!g_inNamespace)
        return;
    platform::DeleteAllIPAddresses();
    FarEnd("up");
    Ip("addr del 192.168.253.10/24 dev n0", true);
}

void TestNetNetaddr::requestsOnTheWire()
{
    const netaddr::Request add = netaddr::BuildAddAddress(7, false, 41, platform::kHelperLifetimeSeconds);
    const auto* h = reinterpret_cast<const nlmsghdr*>(add.bytes);
    QCOMPARE(h->nlmsg_type, std::uint16_t(RTM_NEWADDR));
    QCOMPARE(h->nlmsg_flags, std::uint16_t(NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL));
    QCOMPARE(h->nlmsg_seq, 41u);
    QCOMPARE(std::size_t(h->nlmsg_len), add.size);
    const auto* ifa = reinterpret_cast<const ifaddrmsg*>(add.bytes + NLMSG_HDRLEN);
    QCOMPARE(int(ifa->ifa_family), AF_INET);
    QCOMPARE(int(ifa->ifa_prefixlen), 24);
    QCOMPARE(ifa->ifa_index, 7u);

    const rtattr* local = FindAttr(add, IFA_LOCAL);
    QVERIFY(local && RTA_PAYLOAD(local) == 4);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, RTA_DATA(local), text, sizeof text);
    QCOMPARE(QByteArray(text), QByteArray("192.168.253.10"));
    const rtattr* bcast = FindAttr(add, IFA_BROADCAST);
    QVERIFY(bcast);
    inet_ntop(AF_INET, RTA_DATA(bcast), text, sizeof text);
    QCOMPARE(QByteArray(text), QByteArray("192.168.253.255"));
    const rtattr* proto = FindAttr(add, IFA_PROTO);
    QVERIFY(proto && RTA_PAYLOAD(proto) == 1);
    QCOMPARE(*static_cast<const std::uint8_t*>(RTA_DATA(proto)), platform::kHelperAddressProto);
    const rtattr* life = FindAttr(add, IFA_CACHEINFO);
    QVERIFY(life && RTA_PAYLOAD(life) == sizeof(ifa_cacheinfo));
    const auto* ci = static_cast<const ifa_cacheinfo*>(RTA_DATA(life));
    QCOMPARE(ci->ifa_valid, platform::kHelperLifetimeSeconds);
    QCOMPARE(ci->ifa_prefered, platform::kHelperLifetimeSeconds);

    // A renewal replaces, never creates; it carries the mark and the lifetime again.
    const netaddr::Request renew = netaddr::BuildAddAddress(7, true, 42, platform::kHelperLifetimeSeconds);
    const auto* rh = reinterpret_cast<const nlmsghdr*>(renew.bytes);
    QCOMPARE(rh->nlmsg_flags, std::uint16_t(NLM_F_REQUEST | NLM_F_ACK | NLM_F_REPLACE));
    QVERIFY(FindAttr(renew, IFA_PROTO) && FindAttr(renew, IFA_CACHEINFO));

    const netaddr::Request del = netaddr::BuildDeleteAddress(7, 43);
    const auto* dh = reinterpret_cast<const nlmsghdr*>(del.bytes);
    QCOMPARE(dh->nlmsg_type, std::uint16_t(RTM_DELADDR));
    QCOMPARE(dh->nlmsg_flags, std::uint16_t(NLM_F_REQUEST | NLM_F_ACK));
    QVERIFY(FindAttr(del, IFA_LOCAL));
}

void TestNetNetaddr::readsOnlyWholeMessages()
{
    // The add request has the shape of the kernel's RTM_NEWADDR: readable whole, and
    // nothing when cut short or about another interface.
    netaddr::Request msg = netaddr::BuildAddAddress(7, false, 1, platform::kHelperLifetimeSeconds);
    auto* h = reinterpret_cast<nlmsghdr*>(msg.bytes);
    h->nlmsg_type = RTM_NEWADDR;
    netaddr::AddressFacts facts;
    QVERIFY(netaddr::ReadAddressMessage(h, msg.size, 7, facts));
    QVERIFY(facts.present && facts.ours);
    netaddr::AddressFacts other;
    QVERIFY(!netaddr::ReadAddressMessage(h, msg.size, 8, other));
    QVERIFY(!netaddr::ReadAddressMessage(h, NLMSG_LENGTH(sizeof(ifaddrmsg)) - 1, 7, other));
    QVERIFY(!netaddr::ReadAddressMessage(h, msg.size - 4, 7, other));   // nlmsg_len beyond the data
    QVERIFY(!other.present);
    QVERIFY(netaddr::ConcernsKeeper(h, msg.size, 7));
    QVERIFY(!netaddr::ConcernsKeeper(h, 8, 7));
    // Without the mark it is somebody else's.
    h->nlmsg_len -= 8 + 20;   // the IFA_PROTO and IFA_CACHEINFO attributes at the end
    netaddr::AddressFacts unmarked;
    QVERIFY(netaddr::ReadAddressMessage(h, h->nlmsg_len, 7, unmarked));
    QVERIFY(unmarked.present && !unmarked.ours);
}

void TestNetNetaddr::kernelKeepsMarkAndLifetime()
{
    REQUIRE_NAMESPACE();
    QCOMPARE(RunHelper({"add", QString::number(Index("n0"))}), 0);
    const netaddr::AddressFacts facts = Facts("n0");
    QVERIFY(facts.present && facts.ours);
    const QString line = AddressLine("n0");
    QVERIFY2(line.contains(" dynamic "), qPrintable(line));
    QVERIFY2(line.contains("valid_lft 120sec") || line.contains("valid_lft 119sec"), qPrintable(line));
    QCOMPARE(RunHelper({"remove", QString::number(Index("n0"))}), 0);
    QVERIFY(!Facts("n0").present);
    // A second removal is harmless: nothing of ours is there.
    QCOMPARE(RunHelper({"remove", QString::number(Index("n0"))}), int(platform::kNetAddressMissing));
}

void TestNetNetaddr::refusesInterfaces_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("dev");
    QTest::newRow("add to loopback") << "add" << "lo";
    QTest::newRow("keep on loopback") << "keep" << "lo";
    QTest::newRow("add to a down interface") << "add" << "n1";
    QTest::newRow("keep on a down interface") << "keep" << "n1";
}

void TestNetNetaddr::refusesInterfaces()
{
    REQUIRE_NAMESPACE();
    QFETCH(QString, op);
    QFETCH(QString, dev);
    QByteArray err;
    QProcess p;
    p.start(kHelper, {op, QString::number(Index(qPrintable(dev)))});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), int(platform::kNetNoInterface));
    QCOMPARE(p.readAllStandardOutput(), op == "keep" ? QByteArray("error 2\n") : QByteArray());
    QVERIFY(!p.readAllStandardError().isEmpty());
    QVERIFY(!Facts(qPrintable(dev)).present);
}

void TestNetNetaddr::personsAddressIsNeverTouched()
{
    REQUIRE_NAMESPACE();
    QVERIFY(Ip("addr add 192.168.253.10/24 dev n0"));
    const QString before = AddressLine("n0");
    const QString idx = QString::number(Index("n0"));
    QCOMPARE(RunHelper({"add", idx}), int(platform::kNetAddressExists));
    QCOMPARE(RunHelper({"remove", idx}), int(platform::kNetAddressMissing));
    {
        Keeper k(Index("n0"));
        QCOMPARE(k.Line(), QByteArray("error 3"));
        QCOMPARE(k.Exit(), int(platform::kNetAddressExists));
    }
    // Through the wizard's own calls too.
    std::uint32_t context = 0, instance = 0;
    QCOMPARE(platform::AddIPAddress("192.168.253.10", "255.255.255.0", if_nametoindex("n0"), context, instance),
             unsigned(platform::kNetAddressExists));
    QCOMPARE(context, 0u);
    QCOMPARE(AddressLine("n0"), before);
    QVERIFY(!Facts("n0").ours);
}

void TestNetNetaddr::keeperPutsBackAfterRemoval()
{
    REQUIRE_NAMESPACE();
    Keeper k(Index("n0"));
    QCOMPARE(k.Line(), QByteArray("added"));
    QVERIFY(Facts("n0").ours);
    for (int round = 0; round < 2; ++round) {
        QVERIFY(Ip("addr del 192.168.253.10/24 dev n0"));
        QCOMPARE(k.Line(), QByteArray("restored"));
        QVERIFY(Facts("n0").ours);
    }
    k.Say("remove\n");
    QCOMPARE(k.Line(), QByteArray("removed"));
    QCOMPARE(k.Exit(), 0);
    QVERIFY(!Facts("n0").present);
}

void TestNetNetaddr::keeperWaitsForCarrier()
{
    REQUIRE_NAMESPACE();
    Keeper k(Index("n0"));
    QCOMPARE(k.Line(), QByteArray("added"));
    // The device reboots: the carrier goes, and a network manager drops the address.
    QVERIFY(FarEnd("down"));
    QVERIFY(QTest::qWaitFor([] { return !platform::HasCarrier(if_nametoindex("n0")); }));
    QVERIFY(Ip("addr del 192.168.253.10/24 dev n0"));
    // Without carrier it stays off (a put-back would only be dropped again)...
    QCOMPARE(k.Line(300), QByteArray());   // nothing comes within that time
    QVERIFY(!Facts("n0").present);
    // ...and is back as soon as the link is.
    QVERIFY(FarEnd("up"));
    QCOMPARE(k.Line(), QByteArray("restored"));
    QVERIFY(Facts("n0").ours);
}

void TestNetNetaddr::keeperRemovesWhenToldOrAbandoned_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("remove") << "remove";
    QTest::newRow("pipe closed") << "close";
    QTest::newRow("SIGTERM") << "term";
    QTest::newRow("SIGINT ignored, then pipe closed") << "int";
    QTest::newRow("a long line, then remove") << "junk";
}

void TestNetNetaddr::keeperRemovesWhenToldOrAbandoned()
{
    REQUIRE_NAMESPACE();
    QFETCH(QString, how);
    Keeper k(Index("n0"));
    QCOMPARE(k.Line(), QByteArray("added"));
    if (how == "remove") {
        k.Say("remove\n");
        QCOMPARE(k.Line(), QByteArray("removed"));
    } else if (how == "close") {
        k.p.closeWriteChannel();   // as when the wizard dies
    } else if (how == "term") {
        k.p.terminate();
    } else if (how == "int") {
        ::kill(pid_t(k.p.processId()), SIGINT);
        k.Say("status\n");   // an unknown line is ignored
        QCOMPARE(k.Line(300), QByteArray());   // nothing comes within that time
        QVERIFY(Facts("n0").ours);
        k.p.closeWriteChannel();
    } else {
        k.Say(QByteArray(1000, 'r').append("remove\n").constData());
        QCOMPARE(k.Line(300), QByteArray());   // nothing comes within that time
        QVERIFY(Facts("n0").ours);
        k.Say("remove\n");
    }
    QCOMPARE(k.Exit(), 0);
    QVERIFY(!Facts("n0").present);
}

void TestNetNetaddr::keeperTakesOverItsOwnLeftover()
{
    REQUIRE_NAMESPACE();
    // A run that ended without removing left a marked address: the next run keeps it.
    QCOMPARE(RunHelper({"add", QString::number(Index("n0"))}), 0);
    Keeper k(Index("n0"));
    QCOMPARE(k.Line(), QByteArray("added"));
    k.Say("remove\n");
    QCOMPARE(k.Line(), QByteArray("removed"));
    QVERIFY(!Facts("n0").present);
}

void TestNetNetaddr::keeperRenewsLifetime()
{
    REQUIRE_NAMESPACE();
    Keeper k(Index("n0"));
    QCOMPARE(k.Line(), QByteArray("added"));
    auto validLft = [] {
        const QString line = AddressLine("n0");
        const qsizetype at = line.indexOf("valid_lft ");
        return at < 0 ? -1 : line.mid(at + 10).section("sec", 0, 0).toInt();
    };
    QVERIFY(validLft() >= 118);
    // Seen below 120 - 30 + 5 once, then back near 120 after the renewal at 30 s.
    QVERIFY(QTest::qWaitFor([&] { return validLft() > 0 && validLft() <= 95; }, 40000));
    QVERIFY(QTest::qWaitFor([&] { return validLft() >= 110; }, 10000));
    QVERIFY(Facts("n0").ours);
}

void TestNetNetaddr::failedRemovalIsRetried()
{
    REQUIRE_NAMESPACE();
    // A keeper whose first removal fails and whose second works.
    testsupport::FakeAddressHelper fake(
        "[ \"$1\" = keep ] || exit 4\necho added\nread a\necho 'error 6'\nread b\necho removed\n", kHelper);
    std::uint32_t context = 0, instance = 0;
    QCOMPARE(platform::AddIPAddress("192.168.253.10", "255.255.255.0", if_nametoindex("n0"), context, instance), 0u);
    QCOMPARE(platform::DeleteIPAddress(context), unsigned(platform::kNetFailed));
    QCOMPARE(platform::DeleteIPAddress(context), 0u);
    QCOMPARE(platform::DeleteIPAddress(context), unsigned(platform::kNetAddressMissing));
}

void TestNetNetaddr::ignoredSigchldLeavesNothing()
{
    REQUIRE_NAMESPACE();
    // A launcher that ignores SIGCHLD: the kernel reaps the helpers, waitpid says ECHILD,
    // and neither the add nor a removal whose keeper was lost is taken for a failure
    // that leaves an address behind.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &old);
    std::uint32_t context = 0, instance = 0;
    const unsigned added =
        platform::AddIPAddress("192.168.253.10", "255.255.255.0", if_nametoindex("n0"), context, instance);
    const bool on = Facts("n0").ours;
    ::kill(pid_t(instance), SIGKILL);   // the keeper is lost: the one-shot removal runs
    const bool gone = QTest::qWaitFor([&] { return testsupport::ProcessGone(instance); }, 5000);
    const unsigned removed = platform::DeleteIPAddress(context);
    sigaction(SIGCHLD, &old, nullptr);
    QCOMPARE(added, 0u);
    QVERIFY(on);
    QVERIFY(gone);
    QCOMPARE(removed, 0u);
    QVERIFY(!Facts("n0").present);
}

void TestNetNetaddr::workerWaitsForCable()
{
    REQUIRE_NAMESPACE();
    // A rescue with no default route and the device still off: n0, the only interface
    // that could lead to it, has no carrier when the worker's wait is over.
    QVERIFY(FarEnd("down"));
    QVERIFY(QTest::qWaitFor([] { return !platform::HasCarrier(if_nametoindex("n0")); }));
    testsupport::MessageRecorder page, progress;
    platform::OSVERSIONINFO osvi{};
    osvi.dwPlatformId = 2;
    std::uint32_t context = 0, instance = 0;
    const std::string noName;
    device::AddressJob job;
    job.hPage = page.handle;
    job.hProgress = progress.handle;
    job.bRescue = 1;
    job.pOsvi = &osvi;
    job.pNteContext = &context;
    job.pNteInstance = &instance;
    job.m_interfaceName = &noName;
    job.hCancelEvent = platform::CreateRunSignal();
    platform::WorkerThread* thread = nullptr;
    QCOMPARE(device::StartWorker(device::AddressWorker, &job, thread), 1);
    QTRY_COMPARE_WITH_TIMEOUT(progress.steps, 1000, 30000);
    // The cable goes in while the worker waits for it.
    QVERIFY(FarEnd("up"));
    QTRY_COMPARE_WITH_TIMEOUT(page.timers.size(), std::size_t(1), 15000);
    QVERIFY(platform::JoinWorkerThread(thread, 4000));
    const unsigned exitCode = platform::GetWorkerExitCode(thread);
    device::StopWorker(thread, job.hCancelEvent, 4);
    platform::CloseRunSignal(job.hCancelEvent);
    QCOMPARE(exitCode, 0u);
    QCOMPARE(job.m_interfaceChoice, int(device::kInterfaceChosen));
    QCOMPARE(job.m_chosenIfIndex, std::uint32_t(Index("n0")));
    QCOMPARE(job.bAdded, 1);
    QVERIFY(context != 0);
    QVERIFY(Facts("n0").ours);
    QCOMPARE(platform::DeleteIPAddress(context), 0u);
    QVERIFY(!Facts("n0").present);
}

int main(int argc, char** argv)
{
    g_inNamespace = testsupport::EnterPrivateNetNamespace(g_namespaceReason);
    QCoreApplication app(argc, argv);
    TestNetNetaddr test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_net_netaddr.moc"
