// Which interface receives the temporary address: ChooseInterface over lists of
// interfaces such as real PCs have, and the texts the person is shown when there is none.
#include <QtTest>

#include "device/RouteAddress.h"
#include "platform/Link.h"
#include "res/InterfaceMessages.h"

using device::ChooseInterface;
using platform::LinkFacts;
using platform::LinkKind;

namespace {

// "name:kind:state" words, index = position + 1. kind L loopback, W wired, R wireless,
// V virtual; state u up, c carrier ("uc" up with carrier, "u" up without, "-" down).
std::vector<LinkFacts> Links(const QString& list)
{
    std::vector<LinkFacts> links;
    // Skipping empty parts makes an empty string give no links at all, which the "empty list" row
    // relies on; otherwise it would yield one empty word with no fields to read.
    for (const QString& word : list.split(' ', Qt::SkipEmptyParts)) {
        // A word needs all three fields, since f[0], f[1] and f[2] are read below with no check on
        // how many there are.
        const QStringList f = word.split(':');
        LinkFacts l;
        // Taken before the push, so the first word gets 1 and 0 stays free to mean no route or no
        // choice in the rows. In "lo:L:uc eth0:W:uc" lo is 1 and eth0 is 2.
        l.ifIndex = static_cast<std::uint32_t>(links.size() + 1);
        l.name = f[0].toStdString();
        // Any letter other than L, W or R counts as virtual, so a mistyped kind changes the case
        // under test instead of failing.
        l.kind = f[1] == "L" ? LinkKind::Loopback : f[1] == "W" ? LinkKind::Wired
            : f[1] == "R" ? LinkKind::Wireless : LinkKind::Virtual;
        l.up = f[2].contains('u');
        l.carrier = f[2].contains('c');
        links.push_back(l);
    }
    return links;
}

}  // namespace

// Qt Test runs choose and chooseAnswering once for each row of the function with the same name
// plus _data; messages has no rows and runs once.
class TestLinkSelect : public QObject {
    Q_OBJECT

private slots:
    void choose_data()
    {
        QTest::addColumn<QString>("links");
        QTest::addColumn<QString>("name");
        QTest::addColumn<unsigned>("route");
        QTest::addColumn<int>("choice");
        QTest::addColumn<unsigned>("index");
        QTest::addColumn<QString>("names");

        // Held as int because Qt Test requires each streamed value to have exactly its column's
        // type. The index and route values are written 0u, 2u and so on for the same reason.
        const int chosen = device::kInterfaceChosen, none = device::kInterfaceNone,
                  several = device::kInterfaceSeveral, unknown = device::kInterfaceUnknownName;
        QTest::newRow("loopback only") << "lo:L:uc" << "" << 0u << none << 0u << "";
        QTest::newRow("loopback and one veth") << "lo:L:uc veth0:V:uc" << "" << 0u << chosen << 2u << "veth0";
        // Positions give lo 1, wlan0 2, eth0 3, so the expected index is 3. The wireless link adds
        // no second candidate, or the result would be several.
        QTest::newRow("wired beside wireless") << "lo:L:uc wlan0:R:uc eth0:W:uc" << "" << 0u << chosen << 3u << "eth0";
        QTest::newRow("wireless alone") << "lo:L:uc wlan0:R:uc" << "" << 0u << none << 0u << "";
        QTest::newRow("two wired with carrier") << "lo:L:uc eth0:W:uc eth1:W:uc" << "" << 0u << several << 0u
                                                << "eth0, eth1";
        QTest::newRow("none with carrier") << "lo:L:uc eth0:W:u eth1:W:- wlan0:R:-" << "" << 0u << none << 0u << "";
        // One wired link with carrier outranks both virtual ones, so this is a choice and not a
        // tie among three.
        QTest::newRow("container bridge beside wired")
            << "lo:L:uc docker0:V:uc eth0:W:uc veth12:V:uc" << "" << 0u << chosen << 3u << "eth0";
        // The wired link has no carrier and so does not hold back the bridge: docker0, third in
        // the list, is expected.
        QTest::newRow("bridge beside wired without carrier")
            << "lo:L:uc eth0:W:u docker0:V:uc" << "" << 0u << chosen << 3u << "docker0";
        QTest::newRow("two virtual, no wired") << "lo:L:uc tap0:V:uc br0:V:uc" << "" << 0u << several << 0u
                                               << "tap0, br0";
        QTest::newRow("one wired with carrier, one without")
            << "lo:L:uc eth0:W:u eth1:W:uc" << "" << 0u << chosen << 3u << "eth1";
        QTest::newRow("named, among several") << "lo:L:uc eth0:W:uc eth1:W:uc" << "eth1" << 0u << chosen << 3u
                                              << "eth1";
        // The route points at eth1 (index 3) but the name asks for eth0, so index 2 must win.
        QTest::newRow("named wins over the default route")
            << "lo:L:uc eth0:W:uc eth1:W:uc" << "eth0" << 3u << chosen << 2u << "eth0";
        // An explicit name is taken even for a link that is down, which would not be picked
        // without it.
        QTest::newRow("named without carrier") << "lo:L:uc eth0:W:-" << "eth0" << 0u << chosen << 2u << "eth0";
        QTest::newRow("unknown name") << "lo:L:uc eth0:W:uc" << "eth9" << 0u << unknown << 0u << "eth9";
        // Index 2 is a usable eth0, yet a wrong name must not fall back to it. The names field
        // carries the name that was asked for.
        QTest::newRow("unknown name despite a route") << "lo:L:uc eth0:W:uc" << "eth9" << 2u << unknown << 0u
                                                      << "eth9";
        QTest::newRow("default route, several candidates")
            << "lo:L:uc eth0:W:uc eth1:W:uc" << "" << 3u << chosen << 3u << "eth1";
        // Without a route eth0 would win as the only wired link; route 3 overrides that preference
        // and selects the virtual wg0.
        QTest::newRow("default route on a virtual link") << "lo:L:uc eth0:W:uc wg0:V:uc" << "" << 3u << chosen
                                                         << 3u << "wg0";
        QTest::newRow("empty list") << "" << "" << 0u << none << 0u << "";
    }

    void choose()
    {
        QFETCH(QString, links);
        QFETCH(QString, name);
        QFETCH(unsigned, route);
        QFETCH(int, choice);
        QFETCH(unsigned, index);
        QFETCH(QString, names);
        const device::InterfaceSelection s = ChooseInterface(Links(links), name.toStdString(), route);
        QCOMPARE(int(s.choice), choice);
        QCOMPARE(s.ifIndex, index);
        QCOMPARE(QString::fromStdString(s.names), names);
        // A reason is required for each outcome, a successful choice included.
        QVERIFY(!s.reason.empty());
    }

    // The rescue: the link where the factory address answered, whatever the default route says.
    void chooseAnswering_data()
    {
        QTest::addColumn<QString>("links");
        QTest::addColumn<QList<unsigned>>("answered");   // indexes
        QTest::addColumn<int>("choice");
        QTest::addColumn<unsigned>("index");
        QTest::addColumn<QString>("names");

        const int chosen = device::kInterfaceChosen, none = device::kInterfaceNone, several = device::kInterfaceSeveral;
        // Indexes here are lo 1, eth0 2, eth1 3, docker0 4, wlan0 5, eth2 6. The candidates are 2,
        // 3 and 4: unlike in choose, the bridge stays one beside wired links.
        const QString home = "lo:L:uc eth0:W:uc eth1:W:uc docker0:V:uc wlan0:R:uc eth2:W:u";
        QTest::newRow("one answered") << home << QList<unsigned>{3} << chosen << 3u << "eth1";
        QTest::newRow("none answered: every candidate named")
            << home << QList<unsigned>{} << none << 0u << "eth0, eth1, docker0";
        QTest::newRow("two answered") << home << QList<unsigned>{2, 3} << several << 0u << "eth0, eth1";
        // The bridge's index comes first in the answers, so a choice by order of answering would
        // give 4 instead of 3.
        QTest::newRow("wired beats a bridge that answered too")
            << home << QList<unsigned>{4, 3} << chosen << 3u << "eth1";
        QTest::newRow("only a bridge answered") << home << QList<unsigned>{4} << chosen << 4u << "docker0";
        // These are the loopback, the wireless link and the wired one without carrier, so the
        // outcome equals that of no answer at all.
        QTest::newRow("answers from non-candidates do not count")
            << home << QList<unsigned>{1, 5, 6} << none << 0u << "eth0, eth1, docker0";
        QTest::newRow("no candidates") << "lo:L:uc eth0:W:u" << QList<unsigned>{} << none << 0u << "";
    }

    void chooseAnswering()
    {
        QFETCH(QString, links);
        QFETCH(QList<unsigned>, answered);
        QFETCH(int, choice);
        QFETCH(unsigned, index);
        QFETCH(QString, names);
        // The list is filtered first, because the choice is made among candidates and names them
        // all when none answered.
        const std::vector<LinkFacts> candidates = device::CandidateLinks(Links(links));
        const device::InterfaceSelection s
            = device::ChooseAnsweringInterface(candidates, std::vector<std::uint32_t>(answered.begin(), answered.end()));
        QCOMPARE(int(s.choice), choice);
        QCOMPARE(s.ifIndex, index);
        QCOMPARE(QString::fromStdString(s.names), names);
        QVERIFY(!s.reason.empty());
    }

    // The texts name what the person can do, with the interfaces found.
    void messages()
    {
        const QString several = QString::fromStdString(res::SeveralInterfacesMessage("eth0, eth1"));
        // The full stop is part of the check: the list of names must end its sentence.
        QVERIFY(several.contains("eth0, eth1."));
        // The example command must use one real name from the list, here the first, and not the
        // whole "eth0, eth1".
        QVERIFY(several.contains("zembrik --interface eth0"));
        const QString unknown = QString::fromStdString(res::UnknownInterfaceMessage("eth9"));
        QVERIFY(unknown.contains("\"eth9\""));
        QVERIFY(unknown.contains("--interface"));
        const QString none = QString::fromStdString(res::NoInterfaceMessage());
        QVERIFY(none.contains("cable"));
        QVERIFY(none.contains("Enter"));
    }
};

// No application object is created, as these cases need neither an event loop nor a display.
QTEST_APPLESS_MAIN(TestLinkSelect)
#include "test_link_select.moc"
