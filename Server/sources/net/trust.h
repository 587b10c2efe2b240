// The trust rules of client addresses (trust.ini in the SETUP directory):
// ordered untrust rules that refuse and trust rules that admit.
#pragma once

#include <cstdint>

struct ConnectPolicyStmt;

struct TrustRule {
  TrustRule *next;
  TrustRule *prev;
  uint32_t from;  // IPv4, host order
  uint32_t to;
  bool anywhere;  // any address, IPv6 peers included
  char *user;
  char *db;
};

extern char trust_path[1100];

// Reads trust.ini in the SETUP directory beside program_dir, writing the
// default file when it is missing. A file that exists but cannot be read, or
// a malformed line, stops start-up.
void load_trust_info(const char *program_dir);
// Same for an explicit file path; returns 0, or 3 after a start-up error has
// been reported (the caller ends the process). Used by load_trust_info.
int load_trust_file(const char *path);
// 1 trusted, 0 refused. ip 0 is a peer without an IPv4 address: only
// "anywhere" rules match it.
int check_trust(const char *database, const char *user, uint32_t ip);
// The same for a peer's 16-byte address (net/peer.h): a native IPv6 peer
// matches only "anywhere" rules, and ::1 counts as this host for the local
// administrator's login to SYSTEM.
int check_trust_addr(const char *database, const char *user, const uint8_t *addr);
// Parses an address range; true when valid.
bool parse_ip_addrs(const char *ip1, const char *ip2, uint32_t *from, uint32_t *to, bool *anywhere);
// Adds (action 1) or drops (action 2) a rule of the trust (kind 1) or
// untrust (kind 2) list and saves the file.
void alter_conn_policy(const char *from, const char *to, const char *user, const char *database, int action,
                       int kind, bool all);
void save_trust_setups();
// ALTER CONNECT POLICY: 1039 for a bad range or an empty name, 168 without
// the connection-policy privilege, 181 / 168 / 188 for the database, 1274 /
// 1125 for the node; then the rules change here or on the chosen nodes.
void ddl_alter_connect_policy(ConnectPolicyStmt *stmt);
// Drops every rule (tests).
void clear_trust_rules();
