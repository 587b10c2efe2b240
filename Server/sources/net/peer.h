// A client's network address as the server compares and shows it: the full
// 16 bytes, an IPv4 peer in the IPv4-mapped form ::ffff:a.b.c.d. The IPv4
// comparisons (trust rules, a user's TRUST_IP, traces) see only peers that
// have an IPv4 address; a native IPv6 peer never equals an IPv4 address.
#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr_storage;

enum { NET_ADDR_LEN = 16, NET_ADDR_TEXT = 48 };

// The 16-byte form of an accepted peer (AF_INET or AF_INET6); all zero for
// another family.
void net_peer_addr(const struct sockaddr_storage &peer, uint8_t out[NET_ADDR_LEN]);
// The 16-byte form of an IPv4 address in host order.
void net_addr_from_ipv4(uint32_t ip, uint8_t out[NET_ADDR_LEN]);
// The IPv4 address (host order) of an IPv4 or IPv4-mapped address; 0 for a
// native IPv6 address, ::1 included.
uint32_t net_addr_ipv4(const uint8_t addr[NET_ADDR_LEN]);
// Whether the address is this host's loopback: 127.0.0.0/8 (plain or
// mapped) or ::1.
bool net_addr_loopback(const uint8_t addr[NET_ADDR_LEN]);
// The address as text: dotted for IPv4 and IPv4-mapped, the usual IPv6 text
// otherwise. out holds NET_ADDR_TEXT bytes.
void net_addr_text(const uint8_t addr[NET_ADDR_LEN], char out[NET_ADDR_TEXT]);
// net_addr_ipv4 of the accepted peer.
uint32_t net_peer_ip(const struct sockaddr_storage &peer);
