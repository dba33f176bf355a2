// Addresses turned into the keys of the per-address limits.
#include "server/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace server {

// IPv4 as it is; IPv6 cut to its first 64 bits, unless it is a mapped IPv4
// address.
std::string addressKey(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return text;
  }
  if (address.ss_family != AF_INET6) return "?";
  in6_addr bytes = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
    in_addr v4{};
    std::memcpy(&v4, bytes.s6_addr + 12, sizeof v4);
    inet_ntop(AF_INET, &v4, text, sizeof text);
    return text;
  }
  std::memset(bytes.s6_addr + 8, 0, 8);
  inet_ntop(AF_INET6, &bytes, text, sizeof text);
  return std::string(text) + "/64";
}

}  // namespace server
