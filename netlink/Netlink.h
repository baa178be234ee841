// One rtnetlink exchange on libmnl, for read-only lookups (routes, links, neighbours): a
// socket of its own, one request, every answer up to the dump's end or the request's
// ACK, matched by sequence number and port. No privilege needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct nlattr;
struct nlmsghdr;

namespace netlink {

// Sends a request of type (RTM_GETROUTE, RTM_GETLINK, RTM_GETNEIGH...) whose fixed header
// is header/headerSize; dump true asks for every object (NLM_F_DUMP), false for the one
// the header names (answered with an ACK). each sees every answer message. True when
// the exchange ended as the kernel meant it to; false on any failure (errno is left
// set), including a kernel that does not answer within a second.
bool NetlinkRequest(std::uint16_t type, const void* header, std::size_t headerSize, bool dump,
                    const std::function<void(const nlmsghdr*)>& each);

// The attributes of msg after its fixed header of headerSize bytes, or those nested in
// attr, by type: table[type] for every type below count (null when absent; of
// repeated ones the last). Attributes whose length runs past their message are ignored.
void ParseAttributes(const nlmsghdr* msg, std::size_t headerSize, const nlattr** table, unsigned count);
void ParseNested(const nlattr* attr, const nlattr** table, unsigned count);

// An attribute's payload as a number or as bytes: false when it is absent or of
// another length.
bool AttributeU32(const nlattr* attr, std::uint32_t& value);
bool AttributeBytes(const nlattr* attr, void* out, std::size_t size);
// Where an attribute's payload starts, and how long it is.
const void* Payload(const nlattr* attr);
std::size_t PayloadLength(const nlattr* attr);

}  // namespace netlink
