// A caller's address as the per-address limits see it: callers from one
// IPv4 address, or from one IPv6 /64 network (what one site is given),
// count together.
#pragma once

#include <sys/socket.h>

#include <string>

namespace server {

// The address a limit counts by: "192.0.2.7", or "2001:db8:1:2::/64"; an
// IPv4 address mapped into IPv6 counts as the IPv4 address.
std::string addressKey(const sockaddr_storage& address);

}  // namespace server
