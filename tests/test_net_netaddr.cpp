// zembrik-netaddr on real rtnetlink and nftables, inside a network namespace of the
// test's own: the requests it builds, the mark and lifetime the kernel keeps, the
// keeper's answers to what a PC does to the address (a person's "ip addr del", a network
// manager dropping it when the cable goes and putting its own back, the wizard dying),
// its firewall table against a real stateful filter and a real TFTP server in the far
// end's namespace, an old kernel's missing IFA_PROTO (a shim strips it from what the
// helper sends), and changes made by root between the helper's look and its act (the
// helper's test build pauses there). Shell stand-ins take the helper's place only to show
// the wizard's side of a failed removal.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device/RouteAddress.h"
#include "device/Worker.h"
#include "netaddr/Firewall.h"
#include "netaddr/Rtnl.h"
#include "platform/Link.h"
#include "platform/Net.h"
#include "platform/NetCheck.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "support/Addresses.h"
#include "support/FakeAddressHelper.h"
#include "support/Ip.h"
#include "support/MessageRecorder.h"
#include "support/NetNamespace.h"
#include "support/Process.h"
#include "support/TftpPackets.h"

using testsupport::Ip;

namespace {

bool g_inNamespace = false;
std::string g_namespaceReason;
// The far end of n0 lives in a namespace of its own (a process that only sleeps there),
// as a device's port would: n0 is then the PC's only interface with carrier.
QProcess* g_farEnd = nullptr;

const QString kHelper = QStringLiteral(ZEMBRIK_BINARY_DIR "/zembrik-netaddr");
// The test build: lifetime 6 s, renewed every 2 s, and a pause between look and act.
const QString kHooksHelper = QStringLiteral(ZEMBRIK_NETADDR_HOOKS);
const QString kStripShim = QStringLiteral(ZEMBRIK_STRIP_IFA_PROTO);

QStringList InFarEnd()
{
    return {"nsenter", "-t", QString::number(g_farEnd->processId()), "-n"};
}

// The device's end of the cable: up gives n0 carrier, down takes it away.
bool FarEnd(const char* state)
{
    return Ip(QString("link set n0peer %1").arg(state), false, InFarEnd());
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

// The temporary address as ip(8) takes and shows it, and the device's on the far end.
const QString g_temporary = testsupport::TemporaryCidr();
const QString g_device = testsupport::DeviceCidr();

// The line "ip -o addr" shows for the temporary address on dev, or empty.
QString AddressLine(const char* dev)
{
    for (const QString& line : testsupport::Ipv4AddressLines(dev))
        if (line.contains(g_temporary))
            return line;
    return {};
}

int ValidLifetime()
{
    const QString line = AddressLine("n0");
    const qsizetype at = line.indexOf("valid_lft ");
    return at < 0 ? -1 : line.mid(at + 10).section("sec", 0, 0).toInt();
}

// How the helper runs: which build, and on an old kernel (IFA_PROTO stripped) or not.
struct Build {
    QString program = kHelper;
    bool oldKernel = false;
};

QProcessEnvironment EnvironmentOf(const Build& build)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (build.oldKernel) {
        env.insert("LD_PRELOAD", kStripShim);
        // A sanitizer build's runtime then comes second, which it takes for an error.
        const QString asan = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "verify_asan_link_order=0");
    }
    return env;
}

int RunHelper(const QStringList& args, QByteArray* err = nullptr, const Build& build = {})
{
    QProcess p;
    p.setProcessEnvironment(EnvironmentOf(build));
    p.start(build.program, args);
    if (!p.waitForFinished(10000))
        return -1;
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The test's end of the helper's pause between look and act (descriptor 3 of the test
// build): Next() reads what the helper is about to do, Go() lets it.
struct Pause {
    int test = -1, child = -1;
    Pause()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            test = sv[0];
            child = sv[1];
        }
    }
    ~Pause() { End(); }
    QByteArray Next(int ms = 8000)
    {
        QByteArray line;
        QDeadlineTimer deadline(ms);
        char c = 0;
        while (!deadline.hasExpired()) {
            pollfd p{test, POLLIN, 0};
            if (poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
                break;
            if (read(test, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return {};
    }
    void Go() { (void)!write(test, "g", 1); }
    void End()
    {
        if (test >= 0)
            close(test);
        if (child >= 0)
            close(child);
        test = child = -1;
    }
};

// A running "zembrik-netaddr keep", its stdin a pipe from the test as from the wizard.
struct Keeper {
    QProcess p;
    explicit Keeper(int ifIndex, const Build& build = {}, Pause* pause = nullptr)
    {
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.setProcessEnvironment(EnvironmentOf(build));
        if (pause) {
            const int fd = pause->child;
            p.setChildProcessModifier([fd] {
                if (fd == 3)
                    fcntl(3, F_SETFD, 0);
                else
                    dup2(fd, 3);
            });
        }
        p.start(build.program, {"keep", QString::number(ifIndex)});
        if (pause) {
            p.waitForStarted(5000);
            close(pause->child);
            pause->child = -1;
        }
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

// ---- nftables and TFTP -----------------------------------------------------------------

// Runs nft with args (or a rule set on stdin); its stdout, and its exit code in rc.
QByteArray Nft(const QStringList& args, int* rc = nullptr, const QByteArray& input = {})
{
    QProcess p;
    p.start("nft", args);
    if (!input.isEmpty()) {
        p.write(input);
        p.closeWriteChannel();
    }
    const bool done = p.waitForFinished(10000);
    if (rc)
        *rc = done && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

bool TableHeld()
{
    int rc = -1;
    Nft({"list", "table", "ip", netaddr::kFirewallTable}, &rc);
    return rc == 0;
}

// "nft list ruleset" without the helper's table (and without the empty lines between
// tables).
QByteArray RulesetButOurs()
{
    QByteArray out;
    bool inOurs = false;
    for (const QByteArray& line : Nft({"list", "ruleset"}).split('\n')) {
        if (line.startsWith(QByteArray("table ip ") + netaddr::kFirewallTable + " "))
            inOurs = true;
        else if (!inOurs && !line.isEmpty())
            out += line + '\n';
        else if (line == "}")
            inOurs = false;
    }
    return out;
}

// A stateful input filter as ufw and firewalld set one up: the TFTP server's answers come
// from a new port, so without the conntrack helper they are NEW and dropped.
const QByteArray kPcFirewall = "table inet pcfw {\n"
                               "  chain input {\n"
                               "    type filter hook input priority filter; policy drop;\n"
                               "    iif lo accept\n"
                               "    ct state established,related accept\n"
                               "  }\n"
                               "}\n";

// One TFTP write from the temporary address to the device's: the request, the server's ACK from
// its own port, one short DATA block and its ACK. True when all of it went through within
// ms per answer.
bool TftpWrite(const QByteArray& name, const QByteArray& content, int ms)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in local{}, server{};
    local.sin_family = server.sin_family = AF_INET;
    inet_pton(AF_INET, platform::kTemporaryAddress, &local.sin_addr);
    inet_pton(AF_INET, platform::kFactoryDeviceAddress, &server.sin_addr);
    server.sin_port = htons(69);
    const auto answer = [&](std::uint16_t block, sockaddr_in& from) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        unsigned char buf[516];
        socklen_t size = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &size);
        const testsupport::TftpBytes bytes(buf, buf + std::max<ssize_t>(n, 0));
        return testsupport::TftpWord(bytes, 0) == 4 && testsupport::TftpWord(bytes, 2) == block;
    };
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    testsupport::TftpBytes wrq = testsupport::TftpPacket(2, 0);
    wrq.resize(2);
    wrq.insert(wrq.end(), name.begin(), name.end());
    wrq.push_back(0);
    for (char c : QByteArray("octet"))
        wrq.push_back(static_cast<unsigned char>(c));
    wrq.push_back(0);
    sockaddr_in port{};
    ok = ok && sendto(fd, wrq.data(), wrq.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server) > 0
        && answer(0, port);
    testsupport::TftpBytes data = testsupport::TftpPacket(3, 1);
    data.insert(data.end(), content.begin(), content.end());
    sockaddr_in from{};
    ok = ok && sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&port), sizeof port) > 0
        && answer(1, from);
    close(fd);
    return ok;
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
    void markOfOldKernels_data();
    void markOfOldKernels();
    void kernelKeepsMarkAndLifetime();
    void refusesInterfaces_data();
    void refusesInterfaces();
    void personsAddressIsNeverTouched_data();
    void personsAddressIsNeverTouched();
    void keeperPutsBackAfterRemoval();
    void keeperWaitsForCarrier();
    void keeperWaitsForNetworkManager_data();
    void keeperWaitsForNetworkManager();
    void keeperRemovesWhenToldOrAbandoned_data();
    void keeperRemovesWhenToldOrAbandoned();
    void keeperTakesOverItsOwnLeftover();
    void keeperRenewsLifetime_data();
    void keeperRenewsLifetime();
    void oldKernelKeeperKeepsOnlyItsOwn();
    void rootsAddressBetweenLookAndAct_data();
    void rootsAddressBetweenLookAndAct();
    void firewallLetsTftpThroughWhileKept();
    void firewallTableGoesWithTheKeeper_data();
    void firewallTableGoesWithTheKeeper();
    void firewallReplacesUnownedLeftover();
    void firewallHeldByAnotherKeeper();
    void firewallWithoutOwnedTables();
    void checkTellsWhetherHelperCanWork_data();
    void checkTellsWhetherHelperCanWork();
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
    QVERIFY(QFile::exists(kHooksHelper));
    QVERIFY(QFile::exists(kStripShim));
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
    QVERIFY(Ip("link set lo up", false, InFarEnd()));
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
    Ip("addr flush dev n0", true);
    int rc = 0;
    Nft({"flush", "ruleset"}, &rc);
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
    QCOMPARE(int(ifa->ifa_prefixlen), platform::kTemporaryPrefixLength);
    QCOMPARE(ifa->ifa_index, 7u);

    const rtattr* local = FindAttr(add, IFA_LOCAL);
    QVERIFY(local && RTA_PAYLOAD(local) == 4);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, RTA_DATA(local), text, sizeof text);
    QCOMPARE(QByteArray(text), QByteArray(platform::kTemporaryAddress));
    const rtattr* bcast = FindAttr(add, IFA_BROADCAST);
    QVERIFY(bcast);
    inet_ntop(AF_INET, RTA_DATA(bcast), text, sizeof text);
    QCOMPARE(QByteArray(text), QByteArray(platform::kTemporaryBroadcast));
    const rtattr* proto = FindAttr(add, IFA_PROTO);
    QVERIFY(proto && RTA_PAYLOAD(proto) == 1);
    QCOMPARE(*static_cast<const std::uint8_t*>(RTA_DATA(proto)), platform::kHelperAddressProto);
    // The lifetime signature: preferred one second short of valid.
    const rtattr* life = FindAttr(add, IFA_CACHEINFO);
    QVERIFY(life && RTA_PAYLOAD(life) == sizeof(ifa_cacheinfo));
    const auto* ci = static_cast<const ifa_cacheinfo*>(RTA_DATA(life));
    QCOMPARE(ci->ifa_valid, platform::kHelperLifetimeSeconds);
    QCOMPARE(ci->ifa_prefered, platform::kHelperLifetimeSeconds - 1);
    // Never longer than the contract's lifetime, whatever the caller asks.
    const netaddr::Request longer = netaddr::BuildAddAddress(7, false, 1, 100000);
    QCOMPARE(static_cast<const ifa_cacheinfo*>(RTA_DATA(FindAttr(longer, IFA_CACHEINFO)))->ifa_valid,
             platform::kHelperLifetimeSeconds);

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
    // A put-back request has the shape of the kernel's RTM_NEWADDR: it reads back as the
    // record it was made from, and as nothing when cut short or about another interface.
    netaddr::AddressRecord person;
    inet_pton(AF_INET, platform::kTemporaryAddress, &person.local);
    person.address = person.local;
    inet_pton(AF_INET, platform::kTemporaryBroadcast, &person.broadcast);
    person.hasBroadcast = true;
    person.prefixLength = platform::kTemporaryPrefixLength;
    person.flags = IFA_F_NOPREFIXROUTE;
    std::strcpy(person.label, "n0:p");
    person.hasMetric = true;
    person.metric = 50;
    netaddr::Request msg = netaddr::BuildRestoreAddress(7, person, false, 1);
    auto* h = reinterpret_cast<nlmsghdr*>(msg.bytes);
    netaddr::AddressRecord back;
    QVERIFY(netaddr::ReadAddressRecord(h, msg.size, 7, back));
    QCOMPARE(back.local, person.local);
    QCOMPARE(back.broadcast, person.broadcast);
    QCOMPARE(QByteArray(back.label), QByteArray("n0:p"));
    QCOMPARE(back.flags, std::uint32_t(IFA_F_NOPREFIXROUTE));
    QCOMPARE(back.metric, 50u);
    QVERIFY(!back.hasProto);
    QCOMPARE(back.valid, netaddr::kForever);

    netaddr::AddressFacts facts;
    QVERIFY(netaddr::ReadAddressMessage(h, msg.size, 7, facts));
    QVERIFY(facts.present && !facts.ours);   // forever, no protocol: a person's
    netaddr::AddressFacts other;
    QVERIFY(!netaddr::ReadAddressMessage(h, msg.size, 8, other));
    QVERIFY(!netaddr::ReadAddressMessage(h, NLMSG_LENGTH(sizeof(ifaddrmsg)) - 1, 7, other));
    QVERIFY(!netaddr::ReadAddressMessage(h, msg.size - 4, 7, other));   // nlmsg_len beyond the data
    QVERIFY(!other.present);
    QVERIFY(netaddr::ConcernsKeeper(h, msg.size, 7));
    QVERIFY(!netaddr::ConcernsKeeper(h, 8, 7));
    // Another IPv4 address on the interface concerns the keeper too (a network manager's).
    person.local = person.address = htonl(0xc0a84d64);   // 192.168.77.100
    const netaddr::Request manager = netaddr::BuildRestoreAddress(7, person, false, 1);
    h = reinterpret_cast<nlmsghdr*>(const_cast<unsigned char*>(manager.bytes));
    QVERIFY(netaddr::ConcernsKeeper(h, manager.size, 7));
    QVERIFY(!netaddr::ReadAddressMessage(h, manager.size, 7, other));
}

void TestNetNetaddr::markOfOldKernels_data()
{
    QTest::addColumn<bool>("hasProto");
    QTest::addColumn<int>("proto");
    QTest::addColumn<uint>("valid");
    QTest::addColumn<uint>("preferred");
    QTest::addColumn<bool>("ours");
    const uint infinite = netaddr::kForever;
    QTest::newRow("our protocol") << true << int(platform::kHelperAddressProto) << 120u << 119u << true;
    QTest::newRow("another protocol, our lifetimes") << true << 4 << 120u << 119u << false;
    QTest::newRow("no protocol, our signature") << false << 0 << 77u << 76u << true;
    QTest::newRow("no protocol, forever (by hand)") << false << 0 << infinite << infinite << false;
    QTest::newRow("no protocol, equal lifetimes (DHCP)") << false << 0 << 100u << 100u << false;
    QTest::newRow("no protocol, longer than ours") << false << 0 << 3600u << 3599u << false;
    QTest::newRow("no protocol, preferred forever") << false << 0 << 100u << infinite << false;
}

void TestNetNetaddr::markOfOldKernels()
{
    QFETCH(bool, hasProto);
    QFETCH(int, proto);
    QFETCH(uint, valid);
    QFETCH(uint, preferred);
    QFETCH(bool, ours);
    netaddr::AddressRecord r;
    r.hasProto = hasProto;
    r.proto = static_cast<std::uint8_t>(proto);
    r.valid = valid;
    r.preferred = preferred;
    QCOMPARE(netaddr::IsMarked(r), ours);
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

void TestNetNetaddr::keeperPutsBackAfterRemoval()
{
    REQUIRE_NAMESPACE();
    Keeper k(Index("n0"));
    QCOMPARE(k.Line(), QByteArray("added"));
    QVERIFY(Facts("n0").ours);
    for (int round = 0; round < 2; ++round) {
        QVERIFY(Ip("addr del " + g_temporary + " dev n0"));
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
    QVERIFY(Ip("addr del " + g_temporary + " dev n0"));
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
        QVERIFY(testsupport::KillChild(k.p.processId(), SIGINT));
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

void TestNetNetaddr::failedRemovalIsRetried()
{
    REQUIRE_NAMESPACE();
    // A keeper whose first removal fails and whose second works.
    testsupport::FakeAddressHelper fake(
        "[ \"$1\" = keep ] || exit 4\necho added\nread a\necho 'error 6'\nread b\necho removed\n", kHelper);
    std::uint32_t context = 0, instance = 0;
    QCOMPARE(platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, if_nametoindex("n0"), context, instance), 0u);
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
        platform::AddIPAddress(platform::kTemporaryAddress, platform::kTemporaryMask, if_nametoindex("n0"), context, instance);
    const bool on = Facts("n0").ours;
    const bool killed = testsupport::KillChild(instance, SIGKILL);   // the keeper is lost: the one-shot removal runs
    const bool gone = QTest::qWaitFor([&] { return testsupport::ProcessGone(instance); }, 5000);
    const unsigned removed = platform::DeleteIPAddress(context);
    sigaction(SIGCHLD, &old, nullptr);
    QCOMPARE(added, 0u);
    QVERIFY(on);
    QVERIFY(killed);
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
    platform::WorkerThread* thread = nullptr;
    QCOMPARE(device::StartAddressWorker(job, thread, page.handle, progress.handle, 1, 0, &osvi, &context,
                                        &instance, nullptr, &noName),
             1);
    QTRY_COMPARE_WITH_TIMEOUT(progress.steps, 1000, 30000);
    // The cable goes in while the worker waits for it; the device answers there.
    const QStringList farEnd{"nsenter", "-t", QString::number(g_farEnd->processId()), "-n"};
    QVERIFY(Ip("addr add " + g_device + " dev n0peer", false, farEnd));
    QVERIFY(FarEnd("up"));
    QTRY_COMPARE_WITH_TIMEOUT(page.timers.size(), std::size_t(1), 15000);
    QVERIFY(platform::JoinWorkerThread(thread, 4000));
    const unsigned exitCode = platform::GetWorkerExitCode(thread);
    device::StopWorker(thread, job.hCancelEvent, 4);
    platform::CloseRunSignal(job.hCancelEvent);
    QVERIFY(Ip("addr del " + g_device + " dev n0peer", false, farEnd));
    QCOMPARE(exitCode, 0u);
    QCOMPARE(job.interfaceChoice, int(device::kInterfaceChosen));
    QCOMPARE(job.chosenIfIndex, std::uint32_t(Index("n0")));
    QCOMPARE(job.bAdded, 1);
    QVERIFY(context != 0);
    QVERIFY(Facts("n0").ours);
    QCOMPARE(platform::DeleteIPAddress(context), 0u);
    QVERIFY(!Facts("n0").present);
}

void TestNetNetaddr::personsAddressIsNeverTouched_data()
{
    QTest::addColumn<bool>("oldKernel");
    QTest::addColumn<QString>("how");   // how the person put the address there
    QTest::addColumn<QString>("end");   // how the wizard ends the keeper
    QTest::newRow("by hand, remove") << false << "" << "remove";
    QTest::newRow("by hand, pipe closed") << false << "" << "close";
    QTest::newRow("old kernel, by hand") << true << "" << "remove";
    QTest::newRow("old kernel, a DHCP lease") << true << "valid_lft 100 preferred_lft 100" << "close";
}

void TestNetNetaddr::personsAddressIsNeverTouched()
{
    REQUIRE_NAMESPACE();
    QFETCH(bool, oldKernel);
    QFETCH(QString, how);
    QFETCH(QString, end);
    const Build build{kHelper, oldKernel};
    QVERIFY(Ip("addr add " + g_temporary + " dev n0 " + how));
    const QString idx = QString::number(Index("n0"));
    QCOMPARE(RunHelper({"add", idx}, nullptr, build), int(platform::kNetAddressExists));
    QCOMPARE(RunHelper({"remove", idx}, nullptr, build), int(platform::kNetAddressMissing));
    {
        // The keeper holds its table all the same, and only that.
        Keeper k(Index("n0"), build);
        QCOMPARE(k.Line(), QByteArray("present"));
        QVERIFY(TableHeld());
        if (end == "remove") {
            k.Say("remove\n");
            QCOMPARE(k.Line(), QByteArray("error 4"));
            QCOMPARE(k.Exit(), int(platform::kNetAddressMissing));
        } else {
            k.p.closeWriteChannel();
            QCOMPARE(k.Exit(), 0);
        }
        QVERIFY(!TableHeld());
    }
    const QString line = AddressLine("n0");
    QVERIFY2(how.isEmpty() ? line.contains("valid_lft forever") : !line.contains(" 119sec"), qPrintable(line));
    QVERIFY(Facts("n0").present && !Facts("n0").ours);
}

void TestNetNetaddr::keeperWaitsForNetworkManager_data()
{
    QTest::addColumn<QString>("manager");
    QTest::newRow("its address comes back") << "back";
    QTest::newRow("its address never comes back") << "gone";
    QTest::newRow("no address of its own") << "none";
}

void TestNetNetaddr::keeperWaitsForNetworkManager()
{
    REQUIRE_NAMESPACE();
    QFETCH(QString, manager);
    // A manager's address beside ours, as NetworkManager keeps its profile's.
    if (manager != "none")
        QVERIFY(Ip("addr add 192.168.77.100/24 dev n0"));
    Keeper k(Index("n0"));
    QCOMPARE(k.Line(), QByteArray("added"));
    // The device reboots. NetworkManager waits, then drops every IPv4 address.
    QVERIFY(FarEnd("down"));
    QVERIFY(QTest::qWaitFor([] { return !platform::HasCarrier(if_nametoindex("n0")); }));
    QTest::qWait(300);
    QVERIFY(Ip("-4 addr flush dev n0"));
    QCOMPARE(k.Line(300), QByteArray());   // nothing comes within that time
    QVERIFY(FarEnd("up"));
    QVERIFY(QTest::qWaitFor([] { return platform::HasCarrier(if_nametoindex("n0")); }));
    if (manager == "back") {
        // Ours stays off until the manager has put its own back: found first, ours would
        // make it take the device for configured by somebody else.
        QCOMPARE(k.Line(1500), QByteArray());   // nothing comes within that time
        QVERIFY(!Facts("n0").present);
        QVERIFY(Ip("addr add 192.168.77.100/24 dev n0"));
    }
    QCOMPARE(k.Line(10000), QByteArray("restored"));
    QVERIFY(Facts("n0").ours);
    if (manager != "gone")
        QCOMPARE(testsupport::Ipv4Addresses("n0").contains("192.168.77.100/24"), manager == "back");
}

void TestNetNetaddr::keeperRenewsLifetime_data()
{
    QTest::addColumn<bool>("oldKernel");
    QTest::newRow("IFA_PROTO kept") << false;
    QTest::newRow("old kernel: no IFA_PROTO") << true;
}

void TestNetNetaddr::keeperRenewsLifetime()
{
    REQUIRE_NAMESPACE();
    QFETCH(bool, oldKernel);
    // The test build gives its address 6 s and renews it every 2 s.
    Keeper k(Index("n0"), Build{kHooksHelper, oldKernel});
    QCOMPARE(k.Line(), QByteArray("added"));
    QCOMPARE(Facts("n0").record.hasProto, !oldKernel);
    QVERIFY(ValidLifetime() > 0 && ValidLifetime() <= 6);
    // Renewed: seen at 5 s left once, then back at 6.
    QVERIFY(QTest::qWaitFor([] { return ValidLifetime() == 5; }, 5000));
    QVERIFY(QTest::qWaitFor([] { return ValidLifetime() == 6; }, 5000));
    // And still there well past its first lifetime.
    QDeadlineTimer pastLifetime(8000);
    while (!pastLifetime.hasExpired()) {
        QVERIFY(Facts("n0").ours);
        QTest::qWait(500);
    }
    QVERIFY(ValidLifetime() >= 2);
    k.Say("remove\n");
    QCOMPARE(k.Line(), QByteArray("removed"));
    QVERIFY(!Facts("n0").present);
}

void TestNetNetaddr::oldKernelKeeperKeepsOnlyItsOwn()
{
    REQUIRE_NAMESPACE();
    // Where the kernel keeps no IFA_PROTO the lifetime signature marks ours.
    const Build old{kHelper, true};
    Keeper k(Index("n0"), old);
    QCOMPARE(k.Line(), QByteArray("added"));
    const netaddr::AddressFacts facts = Facts("n0");
    QVERIFY(facts.present && facts.ours);
    QVERIFY(!facts.record.hasProto);
    QVERIFY(Ip("addr del " + g_temporary + " dev n0"));
    QCOMPARE(k.Line(), QByteArray("restored"));
    QVERIFY(Facts("n0").ours);
    // Made a person's (forever, no protocol), it is left alone and not removed at the end.
    QVERIFY(Ip("addr replace " + g_temporary + " dev n0"));
    QCOMPARE(k.Line(), QByteArray("taken"));
    k.Say("remove\n");
    QCOMPARE(k.Line(), QByteArray("error 4"));
    QCOMPARE(k.Exit(), int(platform::kNetAddressMissing));
    QVERIFY(AddressLine("n0").contains("valid_lft forever"));
}

void TestNetNetaddr::rootsAddressBetweenLookAndAct_data()
{
    QTest::addColumn<QString>("act");
    QTest::addColumn<bool>("oldKernel");
    QTest::newRow("removal") << "remove" << false;
    QTest::newRow("renewal") << "renew" << false;
    QTest::newRow("old kernel, removal") << "remove" << true;
    QTest::newRow("old kernel, renewal") << "renew" << true;
}

void TestNetNetaddr::rootsAddressBetweenLookAndAct()
{
    REQUIRE_NAMESPACE();
    QFETCH(QString, act);
    QFETCH(bool, oldKernel);
    // The helper has seen its own address and is about to act on it when root puts one
    // of its own in its place: what the helper then deletes or renews is root's, and it
    // puts that back as it was.
    Pause pause;
    QVERIFY(pause.test >= 0);
    Keeper k(Index("n0"), Build{kHooksHelper, oldKernel}, &pause);
    QCOMPARE(k.Line(), QByteArray("added"));
    if (act == "remove")
        k.Say("remove\n");
    QByteArray next;
    while ((next = pause.Next()) == "renew" && act == "remove")
        pause.Go();
    QCOMPARE(next, act.toUtf8());
    QVERIFY(Ip("addr del " + g_temporary + " dev n0"));
    QVERIFY(Ip("addr add " + g_temporary + " dev n0 label n0:root metric 7"));
    const QString roots = AddressLine("n0");
    pause.Go();
    if (act == "remove") {
        QCOMPARE(k.Line(), QByteArray("error 4"));
        QCOMPARE(k.Exit(), int(platform::kNetAddressMissing));
    } else {
        QCOMPARE(k.Line(), QByteArray("taken"));
    }
    pause.End();
    QCOMPARE(AddressLine("n0"), roots);
    QVERIFY2(roots.contains("n0:root") && roots.contains("valid_lft forever") && roots.contains("metric 7"),
             qPrintable(roots));
    QVERIFY(!Facts("n0").ours);
}

void TestNetNetaddr::firewallLetsTftpThroughWhileKept()
{
    REQUIRE_NAMESPACE();
    // The device: in.tftpd on its factory address in the far end's namespace.
    QVERIFY(Ip("addr add " + g_device + " dev n0peer", false, InFarEnd()));
    QTemporaryDir files;
    QProcess tftpd;
    tftpd.start(InFarEnd().front(), InFarEnd().mid(1) + QStringList{"in.tftpd", "-L", "-c", "-p", "-u", "root", "-s",
                                                                    files.path(), "--address", testsupport::WithPort(platform::kFactoryDeviceAddress, 69)});
    QVERIFY(tftpd.waitForStarted(5000));
    const auto stored = [&](const char* name) {
        QFile f(files.path() + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QString idx = QString::number(Index("n0"));
    QCOMPARE(RunHelper({"add", idx}), 0);   // the address alone, no table
    // No PC firewall yet: the upload goes through (and the server is up).
    QVERIFY(QTest::qWaitFor([] { return TftpWrite("open", "0", 300); }, 5000));

    int rc = -1;
    Nft({"-f", "-"}, &rc, kPcFirewall);
    QCOMPARE(rc, 0);
    const QByteArray ruleset = RulesetButOurs();
    QVERIFY(ruleset.contains("pcfw"));
    QVERIFY(!TftpWrite("blocked", "1", 1500));
    {
        Keeper k(Index("n0"));
        QCOMPARE(k.Line(), QByteArray("added"));
        QVERIFY(TableHeld());
        QCOMPARE(RulesetButOurs(), ruleset);
        QVERIFY(TftpWrite("kept", "2", 5000));
        QCOMPARE(stored("kept"), QByteArray("2"));
        k.Say("remove\n");
        QCOMPARE(k.Line(), QByteArray("removed"));
        QCOMPARE(k.Exit(), 0);
    }
    QVERIFY(!TableHeld());
    QCOMPARE(RulesetButOurs(), ruleset);
    QCOMPARE(RunHelper({"add", idx}), 0);
    QVERIFY(!TftpWrite("after", "3", 1500));
    QCOMPARE(RunHelper({"remove", idx}), 0);
    QCOMPARE(stored("blocked"), QByteArray());
    QCOMPARE(stored("after"), QByteArray());
    tftpd.kill();
    tftpd.waitForFinished(5000);
    Ip("addr del " + g_device + " dev n0peer", true, InFarEnd());
}

void TestNetNetaddr::firewallTableGoesWithTheKeeper_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("remove") << "remove";
    QTest::newRow("pipe closed") << "close";
    QTest::newRow("SIGTERM") << "term";
    QTest::newRow("kill -9") << "kill";
}

void TestNetNetaddr::firewallTableGoesWithTheKeeper()
{
    REQUIRE_NAMESPACE();
    QFETCH(QString, how);
    int rc = -1;
    Nft({"-f", "-"}, &rc, kPcFirewall);
    QCOMPARE(rc, 0);
    const QByteArray ruleset = Nft({"list", "ruleset"});
    const QByteArray others = RulesetButOurs();
    Keeper k(Index("n0"));
    QCOMPARE(k.Line(), QByteArray("added"));
    const QByteArray table = Nft({"list", "table", "ip", netaddr::kFirewallTable});
    const QByteArray tftpRule = QByteArray("oif \"n0\" ip saddr ") + platform::kTemporaryAddress + " ip daddr "
                                + platform::kFactoryDeviceAddress + " udp dport 69 ct helper set \"tftp\"";
    QVERIFY2(table.contains("flags owner") && table.contains("type \"tftp\" protocol udp") && table.contains(tftpRule),
             table.constData());
    QCOMPARE(RulesetButOurs(), others);
    if (how == "remove") {
        k.Say("remove\n");
        QCOMPARE(k.Line(), QByteArray("removed"));
    } else if (how == "close") {
        k.p.closeWriteChannel();
    } else if (how == "term") {
        k.p.terminate();
    } else {
        k.p.kill();   // the kernel deletes a table whose owning socket is gone
    }
    k.p.waitForFinished(5000);
    QVERIFY(QTest::qWaitFor([] { return !TableHeld(); }, 2000));
    QCOMPARE(Nft({"list", "ruleset"}), ruleset);
}

void TestNetNetaddr::firewallReplacesUnownedLeftover()
{
    REQUIRE_NAMESPACE();
    // What a keeper killed on a kernel without owned tables leaves behind.
    int rc = -1;
    Nft({"-f", "-"}, &rc, "table ip zembrik {\n  chain leftover {\n  }\n}\n");
    QCOMPARE(rc, 0);
    Keeper k(Index("n0"));
    QCOMPARE(k.Line(), QByteArray("added"));
    const QByteArray table = Nft({"list", "table", "ip", netaddr::kFirewallTable});
    QVERIFY2(table.contains("flags owner") && table.contains("ct helper set") && !table.contains("leftover"),
             table.constData());
    k.p.closeWriteChannel();
    QCOMPARE(k.Exit(), 0);
    QVERIFY(!TableHeld());
}

void TestNetNetaddr::firewallHeldByAnotherKeeper()
{
    REQUIRE_NAMESPACE();
    Keeper first(Index("n0"));
    QCOMPARE(first.Line(), QByteArray("added"));
    // A second keeper takes the marked address over, but cannot have the table; it says
    // so and goes on with the address.
    {
        Keeper second(Index("n0"));
        QCOMPARE(second.Line(), QByteArray("added"));
        QCOMPARE(second.Line(), QByteArray("firewall-failed 6"));
        second.p.closeWriteChannel();
        QCOMPARE(second.Exit(), 0);
    }
    QCOMPARE(first.Line(), QByteArray("restored"));
    QVERIFY(TableHeld());   // the second one's end took nothing of the first's
    first.Say("remove\n");
    QCOMPARE(first.Line(), QByteArray("removed"));
    QVERIFY(!TableHeld());
}

void TestNetNetaddr::firewallWithoutOwnedTables()
{
    REQUIRE_NAMESPACE();
    // The test build meets a kernel that refuses the owner flag: its table is made
    // without, and deleted at every end but kill -9, whose leftover the next keeper
    // deletes before it makes its own.
    const Build old{kHooksHelper, false};
    {
        Keeper k(Index("n0"), old);
        QCOMPARE(k.Line(), QByteArray("added"));
        const QByteArray table = Nft({"list", "table", "ip", netaddr::kFirewallTable});
        QVERIFY2(table.contains("ct helper set") && !table.contains("flags owner"), table.constData());
        k.p.closeWriteChannel();
        QCOMPARE(k.Exit(), 0);
        QVERIFY(!TableHeld());
    }
    {
        Keeper k(Index("n0"), old);
        QCOMPARE(k.Line(), QByteArray("added"));
        k.p.kill();
        k.p.waitForFinished(5000);
        QVERIFY(TableHeld());
    }
    {
        Keeper k(Index("n0"), old);   // takes over the address the killed one left
        QCOMPARE(k.Line(), QByteArray("added"));
        const QByteArray table = Nft({"list", "table", "ip", netaddr::kFirewallTable});
        QCOMPARE(table.count("ct helper set"), qsizetype(1));
        // The wizard's one-shot removal after a lost keeper takes its table too, and
        // leaves the table of a live keeper with an owner alone.
        k.p.kill();
        k.p.waitForFinished(5000);
    }
    QVERIFY(TableHeld());
    const QString idx = QString::number(Index("n0"));
    QCOMPARE(RunHelper({"remove", idx}), 0);
    QVERIFY(!TableHeld());
    Keeper owned(Index("n0"));
    QCOMPARE(owned.Line(), QByteArray("added"));
    QCOMPARE(RunHelper({"remove", idx}), 0);
    QVERIFY(TableHeld());
    QCOMPARE(owned.Line(), QByteArray("restored"));
}

void TestNetNetaddr::checkTellsWhetherHelperCanWork_data()
{
    QTest::addColumn<QString>("helper");   // real, nocap (CAP_NET_ADMIN dropped), missing
    QTest::addColumn<QString>("dev");
    QTest::addColumn<uint>("result");
    QTest::addColumn<QString>("why");
    QTest::newRow("root, an interface") << "real" << "n0" << uint(platform::kNetOk) << "";
    QTest::newRow("root, a down interface") << "real" << "n1" << uint(platform::kNetOk) << "";
    QTest::newRow("loopback") << "real" << "lo" << uint(platform::kNetNoInterface) << "loopback";
    QTest::newRow("no such index") << "real" << "" << uint(platform::kNetNoInterface) << "no interface";
    QTest::newRow("without CAP_NET_ADMIN") << "nocap" << "n0" << uint(platform::kNetNotPermitted) << "CAP_NET_ADMIN";
    QTest::newRow("no helper") << "missing" << "n0" << uint(platform::kNetHelperMissing) << "helper";
}

void TestNetNetaddr::checkTellsWhetherHelperCanWork()
{
    REQUIRE_NAMESPACE();
    QFETCH(QString, helper);
    QFETCH(QString, dev);
    QFETCH(uint, result);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QString path = kHelper;
    if (helper == "missing") {
        path = dir.path() + "/zembrik-netaddr";
    } else if (helper == "nocap") {
        // Root without CAP_NET_ADMIN in its bounding set: the helper runs without it.
        path = dir.path() + "/zembrik-netaddr";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\nexec /usr/bin/setpriv --inh-caps=-all --bounding-set=-net_admin " + kHelper
                 + " \"$@\"\n").toUtf8());
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    }
    const std::uint32_t ifIndex = dev.isEmpty() ? 999999u : if_nametoindex(qPrintable(dev));
    std::string text;
    QCOMPARE(platform::CheckAddressHelper(path.toStdString(), ifIndex, text), unsigned(result));
    QVERIFY2(QString::fromStdString(text).contains(why), text.c_str());
    QCOMPARE(text.empty(), why.isEmpty());
    // It changes nothing.
    QVERIFY(!Facts("n0").present);
    QVERIFY(!TableHeld());
}


int main(int argc, char** argv)
{
    g_inNamespace = testsupport::EnterPrivateNetNamespace(g_namespaceReason);
    QCoreApplication app(argc, argv);
    TestNetNetaddr test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_net_netaddr.moc"
