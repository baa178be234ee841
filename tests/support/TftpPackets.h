// TFTP packets for the tests that play the device: builders and readers of the 16-bit
// big-endian header words. Standard C++ only, so that the fuzz target can use it too;
// with QtTest, also the upload's end reason as a test-data type with readable output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tftp/TftpResult.h"

namespace testsupport {

using TftpBytes = std::vector<unsigned char>;

// The four header bytes: opcode and block number (or error code).
inline std::array<unsigned char, 4> TftpHeader(std::uint16_t opcode, std::uint16_t block)
{
    return {static_cast<unsigned char>(opcode >> 8), static_cast<unsigned char>(opcode & 0xFF),
            static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block & 0xFF)};
}

// A packet of just the header: an ACK, or an ERROR, DATA or request without a body.
inline TftpBytes TftpPacket(std::uint16_t opcode, std::uint16_t block)
{
    const auto header = TftpHeader(opcode, block);
    return TftpBytes(header.begin(), header.end());
}

// The 16-bit word at byte at; 0 when the packet is too short to hold it.
inline std::uint16_t TftpWord(const TftpBytes& bytes, std::size_t at)
{
    return bytes.size() < at + 2 ? 0 : static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace testsupport

#ifdef QT_TESTLIB_LIB
#include <QMetaType>
#include <QtTest>

Q_DECLARE_METATYPE(device::TftpEndReason)

namespace device {
// The reason's name in QCOMPARE's messages.
inline char* toString(TftpEndReason reason)
{
    return qstrdup(TftpEndReasonName(reason));
}
}  // namespace device
#endif
