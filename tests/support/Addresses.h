// The factory network's addresses in the forms tests need, all computed from
// platform/Addresses.h, so that no test spells them: dotted text with a prefix length
// ("a.b.c.d/len" as ip(8) takes and prints it), other hosts on that network, the value
// in host or network byte order, and the local_address column of /proc/net/udp.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>

#include "platform/Addresses.h"

namespace testsupport {

// text in host byte order; a constant that does not parse is a broken build of the tests.
inline std::uint32_t HostOrder(const char* text)
{
    std::uint32_t address = 0;
    if (!platform::ParseIPv4(text, address))
        qFatal("not a dotted IPv4 address: %s", text);
    return address;
}

// The factory device's and the temporary address, host byte order.
inline std::uint32_t DeviceHostOrder() { return HostOrder(platform::kFactoryDeviceAddress); }
inline std::uint32_t TemporaryHostOrder() { return HostOrder(platform::kTemporaryAddress); }

// Dotted text of an address in host byte order.
inline QString Dotted(std::uint32_t hostOrder)
{
    return QString("%1.%2.%3.%4")
        .arg(hostOrder >> 24)
        .arg((hostOrder >> 16) & 0xff)
        .arg((hostOrder >> 8) & 0xff)
        .arg(hostOrder & 0xff);
}

// The host number's address on the factory network (the device's network part with
// host in the rest), e.g. a stranger next to the device.
inline QString FactoryHost(std::uint32_t host)
{
    const std::uint32_t mask = ~std::uint32_t(0) << (32 - platform::kTemporaryPrefixLength);
    return Dotted((DeviceHostOrder() & mask) | (host & ~mask));
}

// "address/prefix", by default with the factory network's prefix length.
inline QString WithPrefix(const QString& address, int prefix = platform::kTemporaryPrefixLength)
{
    return QString("%1/%2").arg(address).arg(prefix);
}

// The temporary address as ip(8) shows it on the PC's interface, and the device's
// factory address as a lab's far end holds it.
inline QString TemporaryCidr() { return WithPrefix(platform::kTemporaryAddress); }
inline QString DeviceCidr() { return WithPrefix(platform::kFactoryDeviceAddress); }
// The temporary address alone on loopback (/32), as the fake-device tests put it there.
inline QString TemporaryOnLoopback() { return WithPrefix(platform::kTemporaryAddress, 32); }
inline QString DeviceOnLoopback() { return WithPrefix(platform::kFactoryDeviceAddress, 32); }

// "address:port" as in.tftpd's --address takes it.
inline QString WithPort(const char* address, quint16 port) { return QString("%1:%2").arg(address).arg(port); }

// The local_address column of /proc/net/udp for address:port: the address as the
// kernel stores it (network order), printed as a native 32-bit number, and the port.
inline QByteArray ProcNetUdpForm(const char* address, quint16 port)
{
    return QByteArray::number(htonl(HostOrder(address)), 16).toUpper().rightJustified(8, '0') + ':' +
           QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}

}  // namespace testsupport
