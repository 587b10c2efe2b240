// The trust rules: trust.ini reading and writing, the address ranges, the
// check of a login and the changes made by the connection-policy statement.
#include "net/trust.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "net/peer.h"
#include "net/sysrows.h"
#include "security/users.h"

// Keeps two ordered rule lists in memory, one refusing and one admitting, and answers whether a
// database, user and address may log in. load_trust_info builds the path, load_trust_file reads
// the text and load_line turns each rule line into a list entry; check_trust then walks the lists.
// alter_conn_policy edits one list and rewrites the file from both through save_locked. The lists
// are shared under trust_ip_mutex, and load_trust_file has to set this path before a save, because
// open_file opens whatever it holds.
char trust_path[1100];

namespace {

// Guards both lists and the strings of their rules. append, remove_rule, clear_list, load_line and
// save_locked take no lock themselves. The mutex is not recursive, so code that holds it calls
// save_locked and not save_trust_setups.
pthread_mutex_t trust_ip_mutex = PTHREAD_MUTEX_INITIALIZER;
// List heads: sentinels of the trust (white) and untrust (black) lists.
TrustRule white_head = {&white_head, &white_head, 0, 0, false, nullptr, nullptr};
// An empty list is a head that points to itself, and a walk ends when it is back at the head. The
// head's db and user are null, so it must not reach the name comparisons.
TrustRule black_head = {&black_head, &black_head, 0, 0, false, nullptr, nullptr};
TrustRule *const white_ip_list = &white_head;
TrustRule *const black_ip_list = &black_head;

const char trust_header[] =
    "#Trusted db user ip setup:\r\n"
    "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n";
// load_trust_file writes this text when the file is missing and adds the same rule to memory by
// hand without parsing it, so the two have to change together.
const char trust_default[] =
    "#Trusted db user ip setup:\r\n"
    "# trust(or untrust)db_name(or everydb)user_name(or everyone) from ip1 to ip2 \r\n"
    "  trust everydb everyone from anywhere\r\n";

MemCtx *rule_mem() { return &g_mem.head; }

// Copies both names, since load_line passes pointers into a line buffer that is gone once it
// returns. The links stay null until append sets them.
TrustRule *new_rule(const char *db, const char *user, uint32_t from, uint32_t to, bool anywhere) {
  TrustRule *r = static_cast<TrustRule *>(mc_alloc0(rule_mem(), sizeof(TrustRule)));
  r->db = mc_strdup(rule_mem(), db);
  r->user = mc_strdup(rule_mem(), user);
  r->from = from;
  r->to = to;
  r->anywhere = anywhere;
  return r;
}

// Links the rule in just before the head, which is the tail, so a list keeps the order of the
// file.
void append(TrustRule *head, TrustRule *r) {
  r->prev = head->prev;
  r->next = head;
  head->prev->next = r;
  head->prev = r;
}

// Frees the rule as well as unlinking it, so a walk that goes on afterwards must have read r->next
// beforehand.
void remove_rule(TrustRule *r) {
  r->prev->next = r->next;
  r->next->prev = r->prev;
  mc_free(r->db);
  mc_free(r->user);
  mc_free(r);
}

void clear_list(TrustRule *head) {
  while (head->next != head) remove_rule(head->next);
}

// Compares names literally: "everydb" equals only a rule stored under "everydb". Wildcards take
// effect in matches alone.
bool same_names(const TrustRule *r, const char *db, const char *user) {
  return strcasecmp(r->db, db) == 0 && strcasecmp(r->user, user) == 0;
}

// Both ends of a range are included, and the numeric comparison works because addresses are kept
// in host order. Address 0 fails each range rule, even one that starts at 0.
bool matches(const TrustRule *r, const char *db, const char *user, uint32_t ip) {
  if (strcasecmp(r->db, "everydb") != 0 && strcasecmp(r->db, db) != 0) return false;
  if (strcasecmp(r->user, "everyone") != 0 && strcasecmp(r->user, user) != 0) return false;
  if (r->anywhere) return true;
  return ip != 0 && r->from <= ip && ip <= r->to;
}

// Accepts exactly four decimal parts of one to three digits, each at most 255. The digit limit
// keeps part at 999 or below, so it can't overflow. The output is written only on success.
bool valid_dotted(const char *s, uint32_t *out) {
  int dots = 0, digits = 0;
  unsigned part = 0;
  for (const char *p = s;; p++) {
    if (*p >= '0' && *p <= '9') {
      part = part * 10 + (unsigned)(*p - '0');
      if (++digits > 3) return false;
    } else if (*p == '.' || *p == 0) {
      // The terminating null takes this branch too, so the last part is checked like the others,
      // and a text ending in a dot fails with no digits.
      if (digits == 0 || part > 255) return false;
      if (*p == 0) break;
      dots++;
      part = 0;
      digits = 0;
    } else {
      return false;
    }
  }
  if (dots != 3) return false;
  in_addr a;
  if (inet_pton(AF_INET, s, &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

std::string dotted(uint32_t ip) {
  char b[20];
  std::snprintf(b, sizeof b, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
  return b;
}

// load_line must be able to read this form back: a single address gives a saved line of five
// words, a range one of seven.
std::string range_text(const TrustRule *r) {
  if (r->anywhere) return "anywhere";
  std::string s = dotted(r->from);
  if (r->to != r->from) s += " to " + dotted(r->to);
  return s;
}

// A write may take only part of the buffer, so the loop goes on from where it stopped. A return of
// 0 counts as failure, or the loop might never end.
bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

// Linux refuses O_NOATIME with EPERM to a process that neither owns the file nor has the
// privilege, hence the second try without it. Callers read errno from the last open.
int open_file(int flags, mode_t mode = 0) {
  int fd = open(trust_path, flags | O_NOATIME, mode);
  if (fd < 0 && errno == EPERM) fd = open(trust_path, flags, mode);
  return fd;
}

// Saves the lists; the caller holds trust_ip_mutex.
void save_locked() {
  int fd = open_file(O_RDWR);
  if (fd < 0) {
    reg_sys_trace("TRUST", "can not open %s for writing", trust_path);
    return;
  }
  // The file is rebuilt from the lists, so remarks an administrator put in it don't survive a
  // save. Writing trust rules first changes no decision, because check_trust looks at the untrust
  // list first.
  std::string text = trust_header;
  for (TrustRule *r = white_ip_list->next; r != white_ip_list; r = r->next)
    text += std::string(" trust ") + r->db + " " + r->user + " from " + range_text(r) + "\r\n";
  for (TrustRule *r = black_ip_list->next; r != black_ip_list; r = r->next)
    text += std::string(" untrust ") + r->db + " " + r->user + " from " + range_text(r) + "\r\n";
  // The descriptor is new and stands at offset 0, so truncating before the write leaves no tail of
  // a longer old text.
  if (ftruncate(fd, 0) != 0 || !write_all(fd, text.data(), text.size()) || fdatasync(fd) != 0)
    reg_sys_trace("TRUST", "write %s failed", trust_path);
  close(fd);
}

// The result is the status that load_line and load_trust_file hand up. A line_no of 0 means the
// error belongs to no particular line.
int start_error(const char *event, int line_no) {
  reg_sys_event("SYS_START_ERR", "SYSTEM", "", "%s", event);
  if (line_no > 0)
    std::fprintf(stderr, "%s (%s line %d)\n", event, trust_path, line_no);
  else
    std::fprintf(stderr, "%s (%s)\n", event, trust_path);
  return 3;
}

// Quotes are separators, so a quoted name and a bare one give the same word.
bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\'' || c == '"'; }

// One line of the file; returns 0 or the start-up error status.
int load_line(std::string line, int line_no) {
  size_t k = 0;
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t' || line[k] == '\r')) k++;
  if (k == line.size() || line[k] == '#') return 0;
  // There is room for one word more than the longest valid line has, so a line that is too long
  // shows up as n == 8 and is rejected below.
  const char *w[8];
  int n = 0;
  char *p = line.data() + k;
  char *end = line.data() + line.size();
  while (p < end) {
    while (p < end && is_sep(*p)) *p++ = 0;
    if (p >= end) break;
    if (n == 8) break;
    w[n++] = p;
    while (p < end && !is_sep(*p)) p++;
  }
  if (p < end) *p = 0;
  if (n == 0) return 0;
  if (n > 7 || n < 4 || (strcasecmp(w[0], "trust") != 0 && strcasecmp(w[0], "untrust") != 0))
    return start_error("trust.ini format error.", line_no);
  bool trust = strcasecmp(w[0], "trust") == 0;
  const char *db, *user, *ip1, *ip2 = nullptr;
  // The word count tells the two forms apart. With a database there are 5 words, or 7 with "to";
  // without one there are 4 or 6, for trust rules only. So "trust everyone from anywhere" has n =
  // 4 and "from" in w[2], and gets db "everydb".
  if (strcasecmp(w[3], "from") == 0 && (n == 5 || n == 7)) {
    db = w[1];
    user = w[2];
    ip1 = w[4];
    if (n == 7) {
      if (strcasecmp(w[5], "to") != 0) return start_error("trust.ini format error.", line_no);
      ip2 = w[6];
    }
  } else if (trust && strcasecmp(w[2], "from") == 0 && (n == 4 || n == 6)) {
    db = "everydb";
    user = w[1];
    ip1 = w[3];
    if (n == 6) {
      if (strcasecmp(w[4], "to") != 0) return start_error("trust.ini format error.", line_no);
      ip2 = w[5];
    }
  } else {
    return start_error("trust.ini format error.", line_no);
  }
  uint32_t from, to;
  bool any;
  if (!parse_ip_addrs(ip1, ip2, &from, &to, &any)) return start_error("trust.ini ip addr format error.", line_no);
  append(trust ? white_ip_list : black_ip_list, new_rule(db, user, from, to, any));
  return 0;
}

}  // namespace

// A null ip2 means a single address, while equal ends are a valid range and a reversed one is not.
// "anywhere" sets both ends to 0, which the exact comparison in alter_conn_policy relies on when
// it drops such a rule. On false the outputs may be partly set.
bool parse_ip_addrs(const char *ip1, const char *ip2, uint32_t *from, uint32_t *to, bool *anywhere) {
  *anywhere = false;
  if (!ip1 || !*ip1) return false;
  if (strcasecmp(ip1, "anywhere") == 0) {
    *from = *to = 0;
    *anywhere = true;
    return ip2 == nullptr || !*ip2 || strcasecmp(ip2, "anywhere") == 0;
  }
  if (!valid_dotted(ip1, from)) return false;
  if (!ip2) {
    *to = *from;
    return true;
  }
  if (!*ip2 || !valid_dotted(ip2, to)) return false;
  return *to >= *from;
}

int load_trust_file(const char *path) {
  std::snprintf(trust_path, sizeof trust_path, "%s", path);
  pthread_mutex_lock(&trust_ip_mutex);
  clear_list(white_ip_list);
  clear_list(black_ip_list);
  pthread_mutex_unlock(&trust_ip_mutex);
  int fd = open_file(O_RDWR);
  // A file that can only be read still supplies its rules. If this open fails as well, the errno
  // tested next is the one it left.
  if (fd < 0 && errno != ENOENT) fd = open_file(O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) return start_error("trust.ini can not be read.", 0);
    // O_EXCL makes this fail if the file has appeared since the first open, so its content is not
    // overwritten.
    fd = open_file(O_RDWR | O_CREAT | O_EXCL, 0660);
    if (fd < 0 || !write_all(fd, trust_default, sizeof trust_default - 1)) {
      if (fd >= 0) close(fd);
      return start_error("trust.ini can not be written.", 0);
    }
    close(fd);
    pthread_mutex_lock(&trust_ip_mutex);
    append(white_ip_list, new_rule("everydb", "everyone", 0, 0, true));
    pthread_mutex_unlock(&trust_ip_mutex);
    return 0;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      close(fd);
      return start_error("trust.ini can not be read.", 0);
    }
    if (r == 0) break;
    text.append(buf, (size_t)r);
  }
  close(fd);
  pthread_mutex_lock(&trust_ip_mutex);
  int rc = 0;
  size_t pos = 0;
  int line_no = 0;
  // The <= lets the loop see a last line without a newline. For "ab\n", of size 3, pos goes 0, 3,
  // 4: the second pass reads an empty line, which load_line skips.
  while (pos <= text.size() && rc == 0) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    line_no++;
    rc = load_line(text.substr(pos, nl - pos), line_no);
    pos = nl + 1;
  }
  // One bad line discards the rules read before it, so no partial set stays in force.
  if (rc) {
    clear_list(white_ip_list);
    clear_list(black_ip_list);
  }
  pthread_mutex_unlock(&trust_ip_mutex);
  return rc;
}

void load_trust_info(const char *program_dir) {
  size_t n = std::strlen(program_dir);
  bool sep = n > 0 && (program_dir[n - 1] == '/' || program_dir[n - 1] == '\\');
  char path[1100];
  std::snprintf(path, sizeof path, "%s%s../SETUP/trust.ini", program_dir, sep ? "" : "/");
  if (load_trust_file(path) != 0) sys_exit(3);
}

// Contract: the built-in administrator logging in to SYSTEM from 127.0.0.1
// is trusted whatever the rules say; else the first untrust rule that
// matches refuses, then the first trust rule that matches admits, and no
// match refuses. A range rule matches only a non-zero IPv4 address.
int check_trust(const char *database, const char *user, uint32_t ip) {
  // Decided before the lists are read, so no untrust rule can shut this login out. The constant is
  // in host order, like ip.
  if (strcasecmp(database, "SYSTEM") == 0 && strcasecmp(user, sysdba_name) == 0 && ip == 0x7F000001u) return 1;
  pthread_mutex_lock(&trust_ip_mutex);
  int res = 0;
  bool decided = false;
  // A match here also keeps the next loop from running, since that loop tests decided as well, and
  // res stays 0.
  for (TrustRule *r = black_ip_list->next; r != black_ip_list && !decided; r = r->next)
    if (matches(r, database, user, ip)) decided = true;
  for (TrustRule *r = white_ip_list->next; r != white_ip_list && !decided; r = r->next)
    if (matches(r, database, user, ip)) {
      decided = true;
      res = 1;
    }
  pthread_mutex_unlock(&trust_ip_mutex);
  return res;
}

int check_trust_addr(const char *database, const char *user, const uint8_t *addr) {
  static const uint8_t loopback6[NET_ADDR_LEN] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // check_trust knows only the IPv4 loopback address, so the IPv6 one gets the same exception
  // here.
  if (std::memcmp(addr, loopback6, NET_ADDR_LEN) == 0 && strcasecmp(database, "SYSTEM") == 0 &&
      strcasecmp(user, sysdba_name) == 0)
    return 1;
  return check_trust(database, user, net_addr_ipv4(addr));
}

// Action 1 adds and any other value drops; kind 2 picks the untrust list and any other value the
// trust list. Without all, a null database or user stands for the wildcard name.
void alter_conn_policy(const char *ip1, const char *ip2, const char *user, const char *database, int action,
                       int kind, bool all) {
  TrustRule *head = kind == 2 ? black_ip_list : white_ip_list;
  const char *db = database ? database : "everydb";
  const char *us = user ? user : "everyone";
  if (action == 1) {
    uint32_t from, to;
    bool any;
    if (!parse_ip_addrs(ip1, ip2, &from, &to, &any)) return;
    pthread_mutex_lock(&trust_ip_mutex);
    for (TrustRule *r = head->next; r != head; r = r->next) {
      // A stored rule that already covers the new one makes it redundant, and the file is left
      // alone. With 10 to 50 stored, adding 20 to 30 stops here.
      if (same_names(r, db, us) && (r->anywhere || (!any && r->from <= from && to <= r->to))) {
        pthread_mutex_unlock(&trust_ip_mutex);
        reg_sys_trace("TRUST", "there is had some same trust policy");
        return;
      }
    }
    for (TrustRule *r = head->next; r != head;) {
      TrustRule *nx = r->next;
      // The reverse case: adding 10 to 50 drops a stored 20 to 30 for the same names, while 40 to
      // 60 only overlaps and stays.
      if (same_names(r, db, us) && (any || (!r->anywhere && from <= r->from && r->to <= to))) remove_rule(r);
      r = nx;
    }
    append(head, new_rule(db, us, from, to, any));
    save_locked();
    pthread_mutex_unlock(&trust_ip_mutex);
    return;
  }
  pthread_mutex_lock(&trust_ip_mutex);
  int removed = 0;
  if (!all) {
    uint32_t from, to;
    bool any;
    // Only a rule with the same names and exactly the same range is dropped; a wider rule is not
    // split. A range that doesn't parse removes nothing.
    if (parse_ip_addrs(ip1, ip2, &from, &to, &any)) {
      for (TrustRule *r = head->next; r != head; r = r->next)
        if (same_names(r, db, us) && r->anywhere == any && r->from == from && r->to == to) {
          remove_rule(r);
          removed = 1;
          break;
        }
    }
  } else {
    for (TrustRule *r = head->next; r != head;) {
      TrustRule *nx = r->next;
      // Without a database the whole list goes, whatever user was given. A database alone drops
      // all rules stored under that name, and a user narrows this to the pair.
      if (!database || (strcasecmp(r->db, database) == 0 && (!user || strcasecmp(r->user, user) == 0))) {
        remove_rule(r);
        removed++;
      }
      r = nx;
    }
  }
  if (removed)
    save_locked();
  else
    reg_sys_trace("TRUST", "no trust policy be delete");
  pthread_mutex_unlock(&trust_ip_mutex);
}

void save_trust_setups() {
  pthread_mutex_lock(&trust_ip_mutex);
  save_locked();
  pthread_mutex_unlock(&trust_ip_mutex);
}

// Empties memory only; the file keeps its rules until the next save.
void clear_trust_rules() {
  pthread_mutex_lock(&trust_ip_mutex);
  clear_list(white_ip_list);
  clear_list(black_ip_list);
  pthread_mutex_unlock(&trust_ip_mutex);
}

// Contract: under trust_ip_mutex, the untrust rules ("blacklist") and then
// the trust rules ("whitelist"), each list in order: node, list, database,
// user and "anywhere" or the dotted address, "-" and the last address when
// the range has more than one.
void sys_back_white_list_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  ZPVar vals[5] = {};
  for (ZPVar &v : vals) var_set_null(&v);
  // Held until the rows are built, because they read r->db and r->user, which remove_rule frees.
  MutexGuard g(&trust_ip_mutex);
  for (TrustRule *head : {black_ip_list, white_ip_list})
    for (TrustRule *r = head->next; r != head; r = r->next) {
      std::string range = r->anywhere || (r->from == 0 && r->to == 0) ? "anywhere" : dotted(r->from);
      if (!r->anywhere && r->to != r->from) range += "-" + dotted(r->to);
      row_i4(&vals[0], my_node_id);
      row_text(&vals[1], head == black_ip_list ? "blacklist" : "whitelist");
      row_text(&vals[2], r->db);
      row_text(&vals[3], r->user);
      row_text(&vals[4], range.c_str());
      rows.add(row_make(ctx, vals, 5));
    }
}
