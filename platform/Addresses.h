// The device's factory network: the one address the wizard puts on the PC, and the
// address every Norvane answers at in its bootloader or after a reset to defaults.
// Also the one parser of dotted IPv4 text. Header and source use libc only, so the
// address helper shares them.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr char kTemporaryAddress[] = "192.168.253.10";
inline constexpr char kTemporaryMask[] = "255.255.255.0";
inline constexpr int kTemporaryPrefixLength = 24;
inline constexpr char kTemporaryBroadcast[] = "192.168.253.255";
inline constexpr char kFactoryDeviceAddress[] = "192.168.253.1";

// The temporary address with its prefix length, as ip(8) shows it ("192.168.253.10/24").
std::string TemporaryNetworkText();

// Parses dotted-decimal IPv4 text ("192.168.253.1") into host byte order; false for
// anything else (null included), and then address is not written.
bool ParseIPv4(const char* text, std::uint32_t& address);

}  // namespace platform
