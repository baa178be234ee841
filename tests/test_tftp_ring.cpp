// The block ring and the TFTP protocol core, driven with scripted datagrams and an
// injected clock: no sockets, no threads.
#include <QtTest>

#include <cstring>
#include <vector>

#include "tests/support/Addresses.h"
#include "tftp/TftpProtocol.h"
#include "tests/support/TftpPackets.h"

using namespace device;
using Action = TftpUploadMachine::Action;
using Bytes = testsupport::TftpBytes;
using testsupport::TftpPacket;
using testsupport::TftpWord;

Q_DECLARE_METATYPE(Bytes)
namespace {

const std::uint32_t kDeviceAddress = testsupport::DeviceHostOrder();
const std::uint32_t kStrangerAddress = kDeviceAddress + 1;   // its neighbour
const TftpEndpoint kDevice{kDeviceAddress, 40000};   // the device's transfer port
constexpr TftpMicros kSecond = 1000000;

Bytes Pattern(std::size_t size)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>((i * 7 + i / 511) & 0xFF);
    return b;
}

// Runs the machine the way the worker does, recording every packet it sends.
struct Driver {
    explicit Driver(std::size_t size, const char* name = "NRVA-2.10.bin")
        : image(Pattern(size)), machine(ring, image.data(), std::int32_t(size), name, {kDeviceAddress, 69})
    {
    }

    Action Handle(Action a)
    {
        last = a;
        if (a == Action::Send) {
            sent.emplace_back(machine.Packet(), machine.Packet() + machine.PacketLength());
            destinations.push_back(machine.Peer());
            machine.Sent(now);
        }
        return a;
    }
    Action Start() { return Handle(machine.Start(now)); }
    Action Receive(const Bytes& b, TftpEndpoint from = kDevice)
    {
        return Handle(machine.OnDatagram(now, b.data(), b.size(), from));
    }
    Action Ack(std::uint16_t block, TftpEndpoint from = kDevice) { return Receive(TftpPacket(4, block), from); }
    // Lets the clock run to the deadline and fires the timeout.
    Action Timeout()
    {
        now = machine.Deadline();
        return Handle(machine.OnTimeout(now));
    }
    // Acknowledges every packet as it goes out until the machine finishes.
    void AckToEnd(TftpMicros rtt = 50)
    {
        while (last == Action::Send) {
            now += rtt;
            Ack(std::uint16_t(machine.BlockNumber()));
        }
    }

    Bytes image;
    TftpBlockRing ring;
    TftpUploadMachine machine;
    TftpMicros now = 0;
    Action last = Action::Wait;
    std::vector<Bytes> sent;
    std::vector<TftpEndpoint> destinations;
};

}  // namespace

class TestTftpRing : public QObject {
    Q_OBJECT

private slots:
    void ringMovesAsTheTableShows();
    void resendDoesNotMoveTheRing();
    void ringMarksTheClosingEmptyBlock();
    void requestPacketOnTheWire_data();
    void requestPacketOnTheWire();
    void nameThatDoesNotFitEndsAtTheStart();
    void exitCodeOfEachReason_data();
    void exitCodeOfEachReason();

    void transferSendsTheFileInBlocks_data();
    void transferSendsTheFileInBlocks();
    void firstReplyFixesTheDevicePort();
    void ackOfPreviousBlockResendsSameBytes();
    void unexpectedDatagramsEndTheUpload_data();
    void unexpectedDatagramsEndTheUpload();
    void strangersAreAnsweredAndIgnored();
    void blockNumbersRollOverAt65536();

    void retransmitsOnSilenceWithBackoffAndCap();
    void roundTripsFromRetransmittedPacketsAreNotSampled();
    void timeoutBeforeDeadlineDoesNothing();
    void givesUpAfterSixtySecondsWithoutProgress();
    void giveUpBudgetOfThePacketInFlight_data();
    void giveUpBudgetOfThePacketInFlight();
    void finalAckAfterNinetySecondsSucceeds();
    void acksAroundTheBlockInFlight_data();
    void acksAroundTheBlockInFlight();
    void repeatedAckResendsAtMostOncePerTimeout();
    void duplicatedAcksCauseNoStorm();
    void delayedAckDoesNotDoubleLaterBlocks();
};

void TestTftpRing::ringMovesAsTheTableShows()
{
    const Bytes image = Pattern(1300);   // blocks of 512, 512 and 276 bytes
    TftpBlockRing ring;
    ring.aSlot[0].nState = 99;           // whatever a previous upload left
    ring.aSlot[1].nState = 7;
    ring.nTakeSlot = 1;
    ring.nFillSlot = 0;
    unsigned char* packet = InitBlockRing(ring);
    ring.nRemaining = 1300;
    const unsigned char* cursor = image.data();

    struct Moment {
        std::int32_t slot0, slot1, take, fill;
        std::ptrdiff_t cursor;
    };
    auto check = [&](const char* what, Moment m) {
        QVERIFY2(ring.aSlot[0].nState == m.slot0, what);
        QVERIFY2(ring.aSlot[1].nState == m.slot1, what);
        QVERIFY2(ring.nTakeSlot == m.take, what);
        QVERIFY2(ring.nFillSlot == m.fill, what);
        QVERIFY2(cursor - image.data() == m.cursor, what);
        QVERIFY2(ring.nRemaining == 1300 - m.cursor, what);
    };

    QCOMPARE(packet, ring.aSlot[0].packet);
    check("after InitBlockRing", {SLOT_REQUEST, SLOT_EMPTY, 0, 1, 0});
    FillNextBlock(ring, &cursor);
    check("WRQ sent, fill", {SLOT_REQUEST, 512, 0, 0, 512});
    QCOMPARE(std::memcmp(ring.aSlot[1].packet + 4, image.data(), 512), 0);

    QCOMPARE(TakeNextBlock(ring, &cursor, &packet), 512);
    QCOMPARE(packet, ring.aSlot[1].packet);
    check("ACK 0, take", {SLOT_EMPTY, 512, 1, 0, 512});
    FillNextBlock(ring, &cursor);
    check("DATA 1 sent, fill", {512, 512, 1, 1, 1024});
    QCOMPARE(std::memcmp(ring.aSlot[0].packet + 4, image.data() + 512, 512), 0);

    QCOMPARE(TakeNextBlock(ring, &cursor, &packet), 512);
    QCOMPARE(packet, ring.aSlot[0].packet);
    check("ACK 1, take", {512, SLOT_EMPTY, 0, 1, 1024});
    FillNextBlock(ring, &cursor);
    check("DATA 2 sent, fill", {512, 276, 0, 0, 1300});
    QCOMPARE(std::memcmp(ring.aSlot[1].packet + 4, image.data() + 1024, 276), 0);

    QCOMPARE(TakeNextBlock(ring, &cursor, &packet), 276);
    QCOMPARE(packet, ring.aSlot[1].packet);
    check("ACK 2, take", {SLOT_EMPTY, 276, 1, 0, 1300});
}

void TestTftpRing::resendDoesNotMoveTheRing()
{
    const Bytes image = Pattern(2000);
    TftpBlockRing ring;
    InitBlockRing(ring);
    ring.nRemaining = 2000;
    const unsigned char* cursor = image.data();
    unsigned char* packet = nullptr;
    FillNextBlock(ring, &cursor);
    TakeNextBlock(ring, &cursor, &packet);
    FillNextBlock(ring, &cursor);   // DATA 1 in flight, block 2 ready

    const Bytes before(reinterpret_cast<unsigned char*>(&ring), reinterpret_cast<unsigned char*>(&ring) + sizeof ring);
    const unsigned char* cursorBefore = cursor;
    FillNextBlock(ring, &cursor);   // the fill after a resend of DATA 1
    FillNextBlock(ring, &cursor);
    const Bytes after(reinterpret_cast<unsigned char*>(&ring), reinterpret_cast<unsigned char*>(&ring) + sizeof ring);
    QCOMPARE(cursor, cursorBefore);
    QVERIFY(before == after);
}

void TestTftpRing::ringMarksTheClosingEmptyBlock()
{
    // A length that is a multiple of 512 ends with a DATA block of no bytes; so does an
    // empty image.
    const Bytes image = Pattern(512);
    TftpBlockRing ring;
    InitBlockRing(ring);
    ring.nRemaining = 512;
    const unsigned char* cursor = image.data();
    unsigned char* packet = nullptr;
    FillNextBlock(ring, &cursor);
    QCOMPARE(TakeNextBlock(ring, &cursor, &packet), 512);
    FillNextBlock(ring, &cursor);
    QCOMPARE(ring.aSlot[0].nState, 0);
    QCOMPARE(TakeNextBlock(ring, &cursor, &packet), 0);
    QCOMPARE(cursor, image.data() + 512);

    // The take fills an empty slot itself when no fill came before it.
    TftpBlockRing empty;
    InitBlockRing(empty);
    empty.nRemaining = 0;
    const unsigned char* none = image.data();
    QCOMPARE(TakeNextBlock(empty, &none, &packet), 0);
    QCOMPARE(packet, empty.aSlot[1].packet);
    QCOMPARE(none, image.data());
}

void TestTftpRing::requestPacketOnTheWire_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << QByteArray("NRVA-2.10.bin") << 13 + 9;
    QTest::newRow("empty") << QByteArray("") << 9;
    QTest::newRow("case and bytes kept") << QByteArray("Nrva Image\xe9\x01.BIN") << 16 + 9;
    QTest::newRow("255 bytes") << QByteArray(255, 'x') << 255 + 9;
    QTest::newRow("256 bytes refused") << QByteArray(256, 'x') << -1;
    QTest::newRow("600 bytes refused") << QByteArray(600, 'x') << -1;
}

void TestTftpRing::requestPacketOnTheWire()
{
    QFETCH(QByteArray, name);
    QFETCH(int, expected);
    unsigned char packet[kTftpPacketSize + 64];
    std::memset(packet, 0xAA, sizeof packet);
    const int length = BuildRequestPacket(kTftpOpWrq, name.constData(), packet);
    QCOMPARE(length, expected);
    if (expected < 0) {
        for (unsigned char c : packet)
            QCOMPARE(c, static_cast<unsigned char>(0xAA));
        return;
    }
    QByteArray wire(reinterpret_cast<const char*>(packet), length);
    QCOMPARE(wire, QByteArray("\x00\x02", 2) + name + QByteArray("\0octet\0", 7));
    QCOMPARE(packet[length], static_cast<unsigned char>(0xAA));
    QCOMPARE(BuildRequestPacket(kTftpOpWrq, nullptr, packet), -1);
}

void TestTftpRing::nameThatDoesNotFitEndsAtTheStart()
{
    const QByteArray name(256, 'n');
    Driver d(100, name.constData());
    QCOMPARE(d.Start(), Action::Finished);
    QCOMPARE(d.machine.Reason(), TftpEndReason::NameTooLong);
    QVERIFY(d.sent.empty());
}

void TestTftpRing::exitCodeOfEachReason_data()
{
    // The exit codes the page and the run's trace have always seen.
    QTest::addColumn<TftpEndReason>("reason");
    QTest::addColumn<int>("systemError");
    QTest::addColumn<unsigned>("code");
    using R = TftpEndReason;
    QTest::newRow("ok") << R::Ok << 0 << 0u;
    QTest::newRow("stopped") << R::Stopped << 0 << 1u;
    QTest::newRow("device error") << R::DeviceError << 0 << 5u;
    QTest::newRow("no memory") << R::NoMemory << 0 << 14u;
    QTest::newRow("short send") << R::ShortSend << 0 << 10054u;
    QTest::newRow("short datagram") << R::ShortDatagram << 0 << 10054u;
    QTest::newRow("wrong opcode") << R::WrongOpcode << 0 << 10054u;
    QTest::newRow("wrong block") << R::WrongBlock << 0 << 10054u;
    QTest::newRow("timed out") << R::TimedOut << 0 << 10060u;
    QTest::newRow("no carrier") << R::NoCarrier << 0 << 10060u;
    QTest::newRow("message too long") << R::MessageTooLong << 0 << 10040u;
    QTest::newRow("bad address") << R::BadAddress << 0 << 10049u;
    QTest::newRow("name too long") << R::NameTooLong << 0 << 3u;
    QTest::newRow("socket error") << R::SocketError << 101 << 101u;
    QTest::newRow("socket error without a number") << R::SocketError << 0 << 10054u;
    QTest::newRow("file not found") << R::FileNotFound << 0 << 2u;
    QTest::newRow("file bad path") << R::FileBadPath << 0 << 3u;
    QTest::newRow("file too many open") << R::FileTooManyOpen << 0 << 4u;
    QTest::newRow("file access denied") << R::FileAccessDenied << 0 << 5u;
    QTest::newRow("file sharing violation") << R::FileSharingViolation << 0 << 11u;
    QTest::newRow("file too large") << R::FileTooLarge << 0 << 14u;
    QTest::newRow("file read failed") << R::FileReadFailed << 0 << 10u;
    QTest::newRow("file other") << R::FileOther << 0 << 1u;
}

void TestTftpRing::exitCodeOfEachReason()
{
    QFETCH(TftpEndReason, reason);
    QFETCH(int, systemError);
    QFETCH(unsigned, code);
    QCOMPARE(TftpExitCode(reason, systemError), code);
    // A system error number counts only with a socket error.
    if (reason != TftpEndReason::SocketError)
        QCOMPARE(TftpExitCode(reason, 101), code);
}

void TestTftpRing::transferSendsTheFileInBlocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("dataLengths");
    QTest::newRow("0") << 0 << QList<int>{0};
    QTest::newRow("1") << 1 << QList<int>{1};
    QTest::newRow("100") << 100 << QList<int>{100};
    QTest::newRow("511") << 511 << QList<int>{511};
    QTest::newRow("512") << 512 << QList<int>{512, 0};
    QTest::newRow("513") << 513 << QList<int>{512, 1};
    QTest::newRow("1024") << 1024 << QList<int>{512, 512, 0};
    QTest::newRow("1300") << 1300 << QList<int>{512, 512, 276};
}

void TestTftpRing::transferSendsTheFileInBlocks()
{
    QFETCH(int, size);
    QFETCH(QList<int>, dataLengths);
    Driver d{std::size_t(size)};
    QCOMPARE(d.Start(), Action::Send);
    d.AckToEnd();
    QCOMPARE(d.last, Action::Finished);
    QCOMPARE(d.machine.Reason(), TftpEndReason::Ok);
    QCOMPARE(d.machine.BlockNumber(), 1 + int(dataLengths.size()));   // one progress step per packet

    QCOMPARE(d.sent.size(), std::size_t(1 + dataLengths.size()));
    const Bytes& wrq = d.sent[0];
    QCOMPARE(TftpWord(wrq, 0), kTftpOpWrq);
    QCOMPARE(d.destinations[0], (TftpEndpoint{kDeviceAddress, 69}));
    Bytes file;
    for (int i = 0; i < dataLengths.size(); ++i) {
        const Bytes& p = d.sent[std::size_t(i) + 1];
        QCOMPARE(int(p.size()), dataLengths[i] + 4);
        QCOMPARE(TftpWord(p, 0), kTftpOpData);
        QCOMPARE(TftpWord(p, 2), std::uint16_t(i + 1));
        QCOMPARE(d.destinations[std::size_t(i) + 1], kDevice);
        file.insert(file.end(), p.begin() + 4, p.end());
    }
    QVERIFY(file == d.image);
}

void TestTftpRing::firstReplyFixesTheDevicePort()
{
    Driver d(600);
    d.Start();
    d.Ack(0, {kDeviceAddress, 51234});
    QCOMPARE(d.last, Action::Send);
    QCOMPARE(d.machine.Peer(), (TftpEndpoint{kDeviceAddress, 51234}));
    // The port the request went to is now a stranger like any other.
    QCOMPARE(d.Ack(1, {kDeviceAddress, 69}), Action::ReplyStranger);
    QCOMPARE(d.Ack(1, {kDeviceAddress, 51234}), Action::Send);
    QCOMPARE(d.Ack(2, {kDeviceAddress, 51234}), Action::Finished);
    QCOMPARE(d.machine.Reason(), TftpEndReason::Ok);
}

void TestTftpRing::ackOfPreviousBlockResendsSameBytes()
{
    Driver d(1500);
    d.Start();
    d.Ack(0);
    d.Ack(1);   // DATA 2 in flight, block 3 ready in the other slot
    const Bytes ringBefore(reinterpret_cast<unsigned char*>(&d.ring),
                           reinterpret_cast<unsigned char*>(&d.ring) + sizeof d.ring);
    QCOMPARE(d.Ack(1), Action::Send);
    QCOMPARE(d.sent.size(), std::size_t(4));
    QVERIFY(d.sent[3] == d.sent[2]);
    QCOMPARE(TftpWord(d.sent[3], 2), std::uint16_t(2));
    const Bytes ringAfter(reinterpret_cast<unsigned char*>(&d.ring),
                          reinterpret_cast<unsigned char*>(&d.ring) + sizeof d.ring);
    QVERIFY(ringBefore == ringAfter);
    QCOMPARE(d.machine.BlockNumber(), 2);   // a repeat is no progress
    d.Ack(2);
    QCOMPARE(TftpWord(d.sent[4], 2), std::uint16_t(3));
    QCOMPARE(d.Ack(3), Action::Finished);
    QCOMPARE(d.machine.Reason(), TftpEndReason::Ok);
}

void TestTftpRing::unexpectedDatagramsEndTheUpload_data()
{
    QTest::addColumn<int>("acked");   // packets acknowledged before the datagram
    QTest::addColumn<Bytes>("datagram");
    QTest::addColumn<TftpEndReason>("reason");
    const Bytes error = {0, 5, 0, 2, 'A', 'c', 'c', 'e', 's', 's', ' ', 'v', 'i', 'o', 'l', 'a', 't', 'i', 'o', 'n', 0};
    QTest::newRow("ERROR at the request") << 0 << error << TftpEndReason::DeviceError;
    QTest::newRow("ERROR mid-transfer") << 2 << error << TftpEndReason::DeviceError;
    QTest::newRow("bare ERROR opcode") << 1 << TftpPacket(5, 0) << TftpEndReason::DeviceError;
    QTest::newRow("ACK n+1") << 2 << TftpPacket(4, 3) << TftpEndReason::WrongBlock;
    QTest::newRow("ACK 65535 to the request") << 0 << TftpPacket(4, 65535) << TftpEndReason::WrongBlock;
    QTest::newRow("empty datagram") << 1 << Bytes{} << TftpEndReason::ShortDatagram;
    QTest::newRow("1 byte") << 1 << Bytes{0} << TftpEndReason::ShortDatagram;
    QTest::newRow("3 bytes") << 1 << Bytes{0, 4, 0} << TftpEndReason::ShortDatagram;
    QTest::newRow("3 bytes of an ERROR") << 1 << Bytes{0, 5, 0} << TftpEndReason::ShortDatagram;
    QTest::newRow("RRQ") << 1 << TftpPacket(1, 1) << TftpEndReason::WrongOpcode;
    QTest::newRow("WRQ") << 1 << TftpPacket(2, 1) << TftpEndReason::WrongOpcode;
    QTest::newRow("DATA") << 1 << TftpPacket(3, 1) << TftpEndReason::WrongOpcode;
    QTest::newRow("OACK") << 0 << TftpPacket(6, 0) << TftpEndReason::WrongOpcode;
    QTest::newRow("opcode 0x0104") << 1 << TftpPacket(0x0104, 1) << TftpEndReason::WrongOpcode;
    QTest::newRow("516 bytes of an unknown opcode") << 1 << Bytes(516, 7) << TftpEndReason::WrongOpcode;
    QTest::newRow("517 bytes") << 1 << Bytes(517, 4) << TftpEndReason::MessageTooLong;
    QTest::newRow("517 bytes of an ERROR") << 1 << Bytes(517, 0) << TftpEndReason::MessageTooLong;
}

void TestTftpRing::unexpectedDatagramsEndTheUpload()
{
    QFETCH(int, acked);
    QFETCH(Bytes, datagram);
    QFETCH(TftpEndReason, reason);
    Driver d(4000);
    d.Start();
    for (int i = 0; i < acked; ++i)
        d.Ack(std::uint16_t(i));
    const std::size_t sentBefore = d.sent.size();
    QCOMPARE(d.Receive(datagram), Action::Finished);
    QCOMPARE(d.machine.Reason(), reason);
    QCOMPARE(d.sent.size(), sentBefore);
    // A finished machine stays finished.
    QCOMPARE(d.Ack(std::uint16_t(acked)), Action::Finished);
    QCOMPARE(d.machine.OnTimeout(d.now + 100 * kSecond), Action::Finished);
    QCOMPARE(d.machine.Reason(), reason);
}

void TestTftpRing::strangersAreAnsweredAndIgnored()
{
    Driver d(3000);
    d.Start();
    d.now = 1000;
    // Before the device has answered, a datagram from another host is a stranger's.
    QCOMPARE(d.Ack(0, {kStrangerAddress, 40000}), Action::ReplyStranger);
    QCOMPARE(d.machine.Stranger(), (TftpEndpoint{kStrangerAddress, 40000}));
    const Bytes reply(d.machine.StrangerReply(), d.machine.StrangerReply() + d.machine.StrangerReplyLength());
    const char expected[] = "\0\5\0\5Unknown transfer ID";
    QVERIFY(reply == Bytes(expected, expected + sizeof expected));
    d.Ack(0);
    d.Ack(1);
    const TftpMicros deadline = d.machine.Deadline();
    const std::size_t sent = d.sent.size();

    struct Case {
        TftpEndpoint from;
        Bytes datagram;
        Action action;
    };
    const Case cases[] = {
        {{kDeviceAddress, 40001}, TftpPacket(4, 2), Action::ReplyStranger},   // the device, another port
        {{kDeviceAddress, 69}, TftpPacket(5, 1), Action::Wait},                // an ERROR is never answered
        {{0x0A000001, 40000}, TftpPacket(4, 2), Action::ReplyStranger},        // another host, the same port
        {{0x0A000001, 40000}, Bytes{}, Action::ReplyStranger},             // empty
        {{0x0A000001, 40000}, Bytes(1000, 1), Action::ReplyStranger},      // oversized
    };
    for (const Case& c : cases) {
        d.now += 1000;
        QCOMPARE(d.Receive(c.datagram, c.from), c.action);
        if (c.action == Action::ReplyStranger)
            QCOMPARE(d.machine.Stranger(), c.from);
        QCOMPARE(d.machine.Deadline(), deadline);   // strangers do not hold the timer off
        QCOMPARE(d.sent.size(), sent);
        QVERIFY(!d.machine.IsFinished());
    }
    QCOMPARE(d.Ack(2), Action::Send);
    d.AckToEnd();
    QCOMPARE(d.machine.Reason(), TftpEndReason::Ok);
}

void TestTftpRing::blockNumbersRollOverAt65536()
{
    // 65536 full blocks and one of 10 bytes: blocks 65536 and 65537 go out as 0 and 1.
    const std::size_t size = 65536u * 512u + 10u;
    Driver d(size);
    d.Start();
    std::vector<std::uint16_t> wire;
    Bytes file;
    file.reserve(size);
    while (d.last == Action::Send) {
        const Bytes& p = d.sent.back();
        if (d.machine.BlockNumber() >= 1) {
            wire.push_back(TftpWord(p, 2));
            file.insert(file.end(), p.begin() + 4, p.end());
        }
        d.sent.clear();
        d.Ack(std::uint16_t(d.machine.BlockNumber()));
    }
    QCOMPARE(d.machine.Reason(), TftpEndReason::Ok);
    QCOMPARE(wire.size(), std::size_t(65537));
    QCOMPARE(wire[65534], std::uint16_t(65535));
    QCOMPARE(wire[65535], std::uint16_t(0));
    QCOMPARE(wire[65536], std::uint16_t(1));
    QVERIFY(file == d.image);
}

void TestTftpRing::retransmitsOnSilenceWithBackoffAndCap()
{
    Driver d(2000);
    d.Start();
    QCOMPARE(d.machine.Deadline(), kTftpRtoInitial);   // about a second before anything is known
    const TftpMicros expected[] = {2 * kSecond, 4 * kSecond, 5 * kSecond, 5 * kSecond};
    for (TftpMicros rto : expected) {
        const TftpMicros at = d.machine.Deadline();
        QCOMPARE(d.Timeout(), Action::Send);
        QCOMPARE(d.machine.CurrentRto(), rto);
        QCOMPARE(d.machine.Deadline(), at + rto);
        QVERIFY(d.sent.back() == d.sent.front());   // the very same request again
    }
    QCOMPARE(d.sent.size(), std::size_t(5));
    QCOMPARE(d.machine.Transmissions(), 5);
}

void TestTftpRing::roundTripsFromRetransmittedPacketsAreNotSampled()
{
    Driver d(100000);
    d.Start();
    d.Timeout();                 // the request went out twice
    d.now += 300;
    d.Ack(0);                    // ambiguous: no sample, the backed-off timer stays
    QCOMPARE(d.machine.CurrentRto(), 2 * kSecond);
    d.now += 200;
    d.Ack(1);                    // DATA 1 went once: 200 us, RTO = 200 + 4 * 100 -> floor
    QCOMPARE(d.machine.CurrentRto(), kTftpRtoMin);
    QCOMPARE(d.machine.Deadline(), d.now + kTftpRtoMin);

    // Slow round trips raise the estimate: SRTT and RTTVAR follow RFC 6298.
    for (int i = 0; i < 40; ++i) {
        d.now += 100000;
        d.Ack(std::uint16_t(d.machine.BlockNumber()));
    }
    QVERIFY(d.machine.CurrentRto() > 100000);
    QVERIFY(d.machine.CurrentRto() < 200000);
    // A resend on a repeated ACK is a second transmission too.
    d.now += 10;
    d.Ack(std::uint16_t(d.machine.BlockNumber() - 1));
    QCOMPARE(d.machine.Transmissions(), 2);
    const TftpMicros rto = d.machine.CurrentRto();
    d.now += 5000000 - 10;
    d.Ack(std::uint16_t(d.machine.BlockNumber()));
    QCOMPARE(d.machine.CurrentRto(), rto);
}

void TestTftpRing::timeoutBeforeDeadlineDoesNothing()
{
    Driver d(100);
    d.Start();
    const std::size_t sent = d.sent.size();
    QCOMPARE(d.machine.OnTimeout(d.machine.Deadline() - 1), Action::Wait);
    QCOMPARE(d.sent.size(), sent);
    QCOMPARE(d.machine.CurrentRto(), kTftpRtoInitial);
}

void TestTftpRing::givesUpAfterSixtySecondsWithoutProgress()
{
    Driver d(5000);
    d.Start();
    d.now = 100;
    d.Ack(0);
    const TftpMicros progress = d.now;
    int resends = 0;
    // Repeated ACKs and strangers keep coming; neither is progress.
    while (d.Timeout() == Action::Send) {
        ++resends;
        QVERIFY(d.now - progress < kTftpGiveUp);
        QVERIFY(d.machine.Deadline() <= progress + kTftpGiveUp);
        d.now += 1000;
        d.Ack(0);
        d.Ack(1, {kDeviceAddress, 1});
    }
    QCOMPARE(d.last, Action::Finished);
    QCOMPARE(d.machine.Reason(), TftpEndReason::TimedOut);
    QCOMPARE(d.now - progress, kTftpGiveUp);
    QVERIFY(resends >= 12);   // doubling up to 5 s: at least 12 tries in 60 s
    QCOMPARE(d.machine.BlockNumber(), 1);
}

void TestTftpRing::giveUpBudgetOfThePacketInFlight_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("acked");   // packets acknowledged before the device falls silent
    QTest::addColumn<TftpMicros>("budget");
    QTest::newRow("the request") << 5000 << 0 << kTftpGiveUp;
    QTest::newRow("first block") << 5000 << 1 << kTftpGiveUp;
    QTest::newRow("last full block") << 5000 << 9 << kTftpGiveUp;
    QTest::newRow("last block, 392 bytes") << 5000 << 10 << kTftpGiveUpFinal;
    QTest::newRow("closing empty block") << 1024 << 3 << kTftpGiveUpFinal;
    QTest::newRow("only block of a small file") << 100 << 1 << kTftpGiveUpFinal;
}

void TestTftpRing::giveUpBudgetOfThePacketInFlight()
{
    // The last DATA block waits ten minutes for its ACK (a bootloader may write its
    // flash first); every other packet a minute. Both keep being sent at the capped
    // timeout until the end, and the end is the timeout result.
    QFETCH(int, size);
    QFETCH(int, acked);
    QFETCH(TftpMicros, budget);
    Driver d{std::size_t(size)};
    d.Start();
    for (int i = 0; i < acked; ++i) {
        d.now += 100;
        d.Ack(std::uint16_t(i));
    }
    QCOMPARE(d.machine.GiveUpBudget(), budget);
    const TftpMicros progress = d.now;
    const std::size_t sentBefore = d.sent.size();
    TftpMicros lastSend = d.now;
    while (d.Timeout() == Action::Send) {
        QVERIFY(d.now - progress < budget);
        QVERIFY(d.now - lastSend <= kTftpRtoMax);
        lastSend = d.now;
    }
    QCOMPARE(d.machine.Reason(), TftpEndReason::TimedOut);
    QCOMPARE(d.now - progress, budget);
    QCOMPARE(d.machine.BlockNumber(), acked);
    // A dozen doublings from the 5 ms floor, then one resend per capped timeout.
    const auto resends = qint64(d.sent.size() - sentBefore);
    QVERIFY2(resends >= budget / kTftpRtoMax && resends <= budget / kTftpRtoMax + 12,
             QByteArray::number(resends));
}

void TestTftpRing::finalAckAfterNinetySecondsSucceeds()
{
    Driver d(1000);   // DATA 1 of 512 bytes, DATA 2 of 488: the last
    d.Start();
    d.now += 100;
    d.Ack(0);
    d.now += 100;
    d.Ack(1);
    QVERIFY(d.machine.IsFinalBlock());
    const TftpMicros sentAt = d.now;
    while (d.machine.Deadline() - sentAt <= 90 * kSecond)
        QCOMPARE(d.Timeout(), Action::Send);
    d.now = sentAt + 90 * kSecond;
    QCOMPARE(d.Ack(2), Action::Finished);
    QCOMPARE(d.machine.Reason(), TftpEndReason::Ok);
    QVERIFY(d.sent.back() == d.sent[2]);   // the very same last block each time
}

void TestTftpRing::acksAroundTheBlockInFlight_data()
{
    // n: the block counter of the DATA block in flight. Blocks behind n - 1 (in 16-bit
    // arithmetic, up to half the number space, and only blocks that were sent) are
    // dropped; blocks not yet sent end the upload.
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("ack");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("n=5, ACK 5") << 5 << 5 << "next";
    QTest::newRow("n=5, ACK 4") << 5 << 4 << "resend";
    QTest::newRow("n=5, ACK 3") << 5 << 3 << "dropped";
    QTest::newRow("n=5, ACK 0 of the request") << 5 << 0 << "dropped";
    QTest::newRow("n=5, ACK 6") << 5 << 6 << "protocol";
    QTest::newRow("n=5, ACK 65535, never sent") << 5 << 65535 << "protocol";
    QTest::newRow("n=1, ACK 0") << 1 << 0 << "resend";
    QTest::newRow("n=1, ACK 65535") << 1 << 65535 << "protocol";
    QTest::newRow("n=40000, half window behind") << 40000 << 40000 - 32768 << "dropped";
    QTest::newRow("n=40000, just beyond it") << 40000 << 40000 - 32769 << "protocol";
    QTest::newRow("n=65535, ACK 65535") << 65535 << 65535 << "next";
    QTest::newRow("n=65535, ACK 0") << 65535 << 0 << "protocol";
    QTest::newRow("n=65536 (0), ACK 0") << 65536 << 0 << "next";
    QTest::newRow("n=65536 (0), ACK 65535") << 65536 << 65535 << "resend";
    QTest::newRow("n=65536 (0), ACK 65534") << 65536 << 65534 << "dropped";
    QTest::newRow("n=65536 (0), ACK 1") << 65536 << 1 << "protocol";
    QTest::newRow("n=65538 (2), ACK 1") << 65538 << 1 << "resend";
    QTest::newRow("n=65538 (2), ACK 0") << 65538 << 0 << "dropped";
    QTest::newRow("n=65538 (2), ACK 65535") << 65538 << 65535 << "dropped";
    QTest::newRow("n=65538 (2), ACK 3") << 65538 << 3 << "protocol";
}

void TestTftpRing::acksAroundTheBlockInFlight()
{
    QFETCH(int, n);
    QFETCH(int, ack);
    QFETCH(QString, outcome);
    Driver d(std::size_t(n + 3) * 512 + 17);
    d.Start();
    while (d.machine.BlockNumber() < n) {
        d.now += 50;
        d.Ack(std::uint16_t(d.machine.BlockNumber()));
        d.sent.clear();
    }
    d.now += 50;
    const TftpMicros deadline = d.machine.Deadline();
    const Action a = d.Ack(std::uint16_t(ack));
    if (outcome == "next") {
        QCOMPARE(a, Action::Send);
        QCOMPARE(d.machine.BlockNumber(), n + 1);
        QCOMPARE(TftpWord(d.sent.back(), 2), std::uint16_t(n + 1));
    } else if (outcome == "resend") {
        QCOMPARE(a, Action::Send);
        QCOMPARE(d.machine.BlockNumber(), n);
        QCOMPARE(TftpWord(d.sent.back(), 2), std::uint16_t(n));
        QCOMPARE(d.machine.LastEvent(), TftpUploadMachine::Event::RepeatAck);
    } else if (outcome == "dropped") {
        // Like a duplicate: nothing sent, the timer and the block in flight unchanged,
        // and the transfer goes on with the right ACK.
        QCOMPARE(a, Action::Wait);
        QCOMPARE(d.machine.LastEvent(), TftpUploadMachine::Event::StaleAck);
        QVERIFY(d.sent.empty());
        QCOMPARE(d.machine.Deadline(), deadline);
        QCOMPARE(d.machine.BlockNumber(), n);
        QCOMPARE(d.Ack(std::uint16_t(n)), Action::Send);
        QCOMPARE(d.machine.BlockNumber(), n + 1);
    } else {
        QCOMPARE(a, Action::Finished);
        QCOMPARE(d.machine.Reason(), TftpEndReason::WrongBlock);
        QVERIFY(d.sent.empty());
    }
}

void TestTftpRing::repeatedAckResendsAtMostOncePerTimeout()
{
    Driver d(5000);
    d.Start();
    d.now += 100;
    d.Ack(0);
    d.now += 100;
    d.Ack(1);   // DATA 2 in flight
    const TftpMicros rto = d.machine.CurrentRto();
    QCOMPARE(rto, kTftpRtoMin);
    const std::size_t sent = d.sent.size();
    QCOMPARE(d.Ack(1), Action::Send);
    QCOMPARE(d.Ack(1), Action::Wait);
    d.now += rto - 1;
    QCOMPARE(d.Ack(1), Action::Wait);
    d.now += 1;
    QCOMPARE(d.Ack(1), Action::Send);
    QCOMPARE(d.sent.size(), sent + 2);
    // DATA 2 went out three times: the two further ACKs of 2 answer those copies. A
    // third repeat asks for DATA 3 again; the allowance is per block.
    d.Ack(2);
    QCOMPARE(d.Ack(2), Action::Wait);
    QCOMPARE(d.Ack(2), Action::Wait);
    QCOMPARE(d.Ack(2), Action::Send);
    QCOMPARE(TftpWord(d.sent.back(), 2), std::uint16_t(3));
}

void TestTftpRing::duplicatedAcksCauseNoStorm()
{
    // A link that delivers every ACK twice: each DATA goes out at most twice, not
    // twice as often with every block as in the Sorcerer's Apprentice fault.
    Driver d(512 * 200 + 7);
    d.Start();
    while (d.last == Action::Send || d.last == Action::Wait) {
        d.now += 50;
        const std::uint16_t block = std::uint16_t(d.machine.BlockNumber());
        d.Ack(block);
        if (d.last == Action::Finished)
            break;
        d.Ack(block);   // the duplicate arrives after the next block went out
    }
    QCOMPARE(d.machine.Reason(), TftpEndReason::Ok);
    QVERIFY2(d.sent.size() <= 2 * 202, QByteArray::number(qulonglong(d.sent.size())));
}

void TestTftpRing::delayedAckDoesNotDoubleLaterBlocks()
{
    // A server that acknowledges every DATA it gets, duplicates included, as tftpd-hpa
    // does. One ACK comes late, after the timer has sent the block again: both copies
    // are acknowledged, and the second ACK must not start a resend of every later block.
    Driver d(512 * 100 + 3);
    d.Start();
    std::vector<std::uint16_t> pending;   // ACKs on their way back, in order
    std::size_t delivered = 0;
    pending.push_back(0);
    while (!d.machine.IsFinished() && delivered < pending.size()) {
        const std::size_t before = d.sent.size();
        if (d.machine.BlockNumber() == 5 && d.machine.Transmissions() == 1) {
            d.Timeout();                                  // ACK 5 is late
        } else {
            d.now += 50;
            d.Ack(pending[delivered++]);
        }
        for (std::size_t i = before; i < d.sent.size(); ++i)
            pending.push_back(TftpWord(d.sent[i], 2));
    }
    QCOMPARE(d.machine.Reason(), TftpEndReason::Ok);
    // The request, 101 DATA blocks and the one resend by the timer.
    QCOMPARE(d.sent.size(), std::size_t(1 + 101 + 1));
}

QTEST_APPLESS_MAIN(TestTftpRing)
#include "test_tftp_ring.moc"
