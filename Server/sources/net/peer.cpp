/*
 * Brings socket addresses into one 16-byte form, on which the loopback test, IPv4 extraction and
 * text output all work, telling IPv4 by the mapped prefix alone.
 */
#include "net/peer.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {
const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

bool is_mapped(const uint8_t *a) { return std::memcmp(a, kMappedPrefix, 12) == 0; }
}  // namespace

void net_addr_from_ipv4(uint32_t ip, uint8_t out[NET_ADDR_LEN]) {
  std::memcpy(out, kMappedPrefix, 12);
  // Shifts keep the result independent of the machine's byte order: 0x7F000001 gives 127, 0, 0, 1.
  out[12] = (uint8_t)(ip >> 24);
  out[13] = (uint8_t)(ip >> 16);
  out[14] = (uint8_t)(ip >> 8);
  out[15] = (uint8_t)ip;
}

void net_peer_addr(const sockaddr_storage &ss, uint8_t out[NET_ADDR_LEN]) {
  // An IPv4 client on a dual-stack IPv6 socket arrives already mapped, so both branches give it
  // the same bytes.
  if (ss.ss_family == AF_INET)
    net_addr_from_ipv4(ntohl(reinterpret_cast<const sockaddr_in &>(ss).sin_addr.s_addr), out);
  else if (ss.ss_family == AF_INET6)
    std::memcpy(out, reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr.s6_addr, NET_ADDR_LEN);
  else
    std::memset(out, 0, NET_ADDR_LEN);
}

uint32_t net_addr_ipv4(const uint8_t a[NET_ADDR_LEN]) {
  if (!is_mapped(a)) return 0;
  return (uint32_t)a[12] << 24 | (uint32_t)a[13] << 16 | (uint32_t)a[14] << 8 | a[15];
}

bool net_addr_loopback(const uint8_t a[NET_ADDR_LEN]) {
  if (is_mapped(a)) return a[12] == 127;
  return std::memcmp(a, kLoopback6, NET_ADDR_LEN) == 0;
}

void net_addr_text(const uint8_t a[NET_ADDR_LEN], char out[NET_ADDR_TEXT]) {
  if (is_mapped(a)) {
    std::snprintf(out, NET_ADDR_TEXT, "%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
    return;
  }
  // The all-zero address of an unknown family prints as "::"; a failed conversion leaves an empty
  // string.
  if (!inet_ntop(AF_INET6, a, out, NET_ADDR_TEXT)) out[0] = 0;
}

uint32_t net_peer_ip(const sockaddr_storage &ss) {
  uint8_t a[NET_ADDR_LEN];
  net_peer_addr(ss, a);
  return net_addr_ipv4(a);
}
