// How each interface of the PC counts (loopback, wired, wireless, virtual), from its
// rtnetlink facts and its folder in sysfs, against a sysfs tree made here as the kernel
// lays it out: the lab has only veth and loopback, and a real PC's Wi-Fi card must never
// count as a cable to the device.
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <net/if.h>

#include "platform/Link.h"
#include "tests/support/Ip.h"
#include "tests/support/NetNamespace.h"

using platform::LinkKind;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(platform::LinkKind)

namespace platform {
// For QCOMPARE's message.
char* toString(LinkKind kind)
{
    return qstrdup(kind == LinkKind::Loopback ? "Loopback" : kind == LinkKind::Wired ? "Wired"
                   : kind == LinkKind::Wireless ? "Wireless" : "Virtual");
}
}  // namespace platform

namespace {

// Makes name's entry under sys/class/net as the kernel does: a link to the interface's
// folder, which lies beneath its device (bus "pci", "usb") or beneath devices/virtual
// (bus "virtual"); bus "none" makes no entry. entries: "device" (the link to the device),
// "phy80211" (the link to the wireless phy), folders "wireless" and "bridge", files
// "tun_flags" and "type" (ARPHRD_ETHER).
void MakeEntry(const fs::path& sys, const std::string& name, const QString& bus, const QStringList& entries)
{
    if (bus == "none")
        return;
    const fs::path device = bus == "pci" ? sys / "devices/pci0000:00/0000:03:00.0"
        : bus == "usb" ? sys / "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0" : sys / "devices/virtual";
    const fs::path folder = device / "net" / name;
    const fs::path classNet = sys / "class/net";
    fs::create_directories(folder);
    fs::create_directories(classNet);
    fs::create_directory_symlink(fs::relative(folder, classNet), classNet / name);
    for (const QString& entry : entries) {
        if (entry == "device") {
            fs::create_directory_symlink(fs::relative(device, folder), folder / "device");
        } else if (entry == "phy80211") {
            const fs::path phy = device / "ieee80211/phy0";
            fs::create_directories(phy);
            fs::create_directory_symlink(fs::relative(phy, folder), folder / "phy80211");
        } else if (entry == "wireless" || entry == "bridge") {
            fs::create_directory(folder / entry.toStdString());
        } else {
            std::ofstream(folder / entry.toStdString()) << (entry == "type" ? "1\n" : "0x1002\n");
        }
    }
}

}  // namespace

class TestLinkSysfs : public QObject {
    Q_OBJECT

    bool m_inNamespace = false;
    std::string m_reason;

private slots:
    void initTestCase() { m_inNamespace = testsupport::EnterPrivateNetNamespace(m_reason); }

    // What rtnetlink says (loopback flag, a link kind) and what the folder holds.
    void classify_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<bool>("linkKind");
        QTest::addColumn<QString>("bus");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<LinkKind>("kind");
        const QStringList wifi{"device", "phy80211", "wireless", "type"};
        QTest::newRow("Ethernet card") << "enp3s0" << false << false << "pci" << QStringList{"device", "type"}
                                       << LinkKind::Wired;
        QTest::newRow("USB Ethernet adapter") << "enx00e04c680001" << false << false << "usb"
                                              << QStringList{"device", "type"} << LinkKind::Wired;
        // A Wi-Fi card has its device link too: the wireless entries must win over it.
        QTest::newRow("Wi-Fi card") << "wlp3s0" << false << false << "pci" << wifi << LinkKind::Wireless;
        QTest::newRow("Wi-Fi card without wireless extensions") << "wlan0" << false << false << "pci"
                                                                << QStringList{"device", "phy80211", "type"}
                                                                << LinkKind::Wireless;
        QTest::newRow("USB Wi-Fi stick") << "wlx00c0ca000001" << false << false << "usb" << wifi << LinkKind::Wireless;
        QTest::newRow("wireless-extensions driver without phy80211") << "eth1" << false << false << "pci"
                                                                     << QStringList{"device", "wireless", "type"}
                                                                     << LinkKind::Wireless;
        QTest::newRow("loopback") << "lo" << true << false << "virtual" << QStringList{"type"} << LinkKind::Loopback;
        QTest::newRow("veth") << "veth0" << false << true << "virtual" << QStringList{"type"} << LinkKind::Virtual;
        QTest::newRow("Docker bridge") << "docker0" << false << true << "virtual" << QStringList{"bridge", "type"}
                                       << LinkKind::Virtual;
        QTest::newRow("VPN tun") << "tun0" << false << true << "virtual" << QStringList{"tun_flags"} << LinkKind::Virtual;
        // A namespace made with unshare --net still shows the host's /sys: a veth there
        // called like the host's Wi-Fi card finds the card's folder.
        QTest::newRow("veth named like the host's Wi-Fi card") << "wlp3s0" << false << true << "pci" << wifi
                                                               << LinkKind::Virtual;
        QTest::newRow("no link kind, no device (an old-style tunnel)") << "gre0" << false << false << "virtual"
                                                                       << QStringList{"type"} << LinkKind::Virtual;
        QTest::newRow("no folder at all") << "eth7" << false << false << "none" << QStringList{} << LinkKind::Virtual;
    }
    void classify()
    {
        QFETCH(QString, name);
        QFETCH(bool, loopback);
        QFETCH(bool, linkKind);
        QFETCH(QString, bus);
        QFETCH(QStringList, entries);
        QFETCH(LinkKind, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const fs::path sys = dir.path().toStdString();
        MakeEntry(sys, name.toStdString(), bus, entries);
        // A second interface beside it, whose folder must not be read for it.
        MakeEntry(sys, "wlan9", "pci", {"device", "phy80211", "wireless"});
        const unsigned flags = IFF_UP | IFF_BROADCAST | (loopback ? unsigned(IFF_LOOPBACK) : 0u);
        QCOMPARE(platform::ClassifyLink(name.toStdString(), flags, linkKind, (sys / "class/net").string()), kind);
    }

    // The same through rtnetlink, on real interfaces of the test's own namespace: each
    // software interface carries its link kind, so it counts as virtual whatever its
    // folder claims (here a Wi-Fi card's, a wired card's); loopback goes by its flag.
    void softwareLinksAreVirtual()
    {
        REQUIRE_NET_NAMESPACE(m_inNamespace, m_reason);
        using testsupport::Ip;
        QVERIFY(testsupport::AddVethPair("wlp3s0", "zsv1"));
        QVERIFY(Ip("link add zsbr0 type bridge"));
        QVERIFY(Ip("tuntap add dev zstun0 mode tun"));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const fs::path sys = dir.path().toStdString();
        MakeEntry(sys, "wlp3s0", "pci", {"device", "phy80211", "wireless", "type"});
        MakeEntry(sys, "zsv1", "usb", {"device", "type"});
        MakeEntry(sys, "zsbr0", "virtual", {"bridge", "type"});
        MakeEntry(sys, "zstun0", "virtual", {"tun_flags"});
        MakeEntry(sys, "lo", "pci", {"device", "type"});   // loopback by its flag, whatever the folder
        QMap<QString, LinkKind> kinds;
        for (const platform::LinkFacts& link : platform::ListLinks((sys / "class/net").string()))
            kinds.insert(QString::fromStdString(link.name), link.kind);
        for (const char* dev : {"wlp3s0", "zsbr0", "zstun0"})
            Ip(QString("link del %1").arg(dev), true);
        const QMap<QString, LinkKind> expected{{"lo", LinkKind::Loopback},
                                               {"wlp3s0", LinkKind::Virtual},
                                               {"zsv1", LinkKind::Virtual},
                                               {"zsbr0", LinkKind::Virtual},
                                               {"zstun0", LinkKind::Virtual}};
        for (auto at = expected.begin(); at != expected.end(); ++at)
            QVERIFY2(kinds.contains(at.key()) && kinds[at.key()] == at.value(),
                     qPrintable(at.key() + ": " + QString::fromLatin1(QScopedArrayPointer<char>(platform::toString(kinds.value(at.key()))).data())));
    }
};

QTEST_GUILESS_MAIN(TestLinkSysfs)
#include "test_link_sysfs.moc"
