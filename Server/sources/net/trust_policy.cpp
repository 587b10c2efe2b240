// ALTER CONNECT POLICY: checks the statement and the caller's rights, then
// changes the trust rules here (alter_conn_policy) or on the chosen nodes.
#include <strings.h>

#include <vector>

#include "catalog/auth_iface.h"
#include "catalog/dbreg.h"
#include "cluster/conn_policy_rmc_iface.h"
#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "net/trust.h"
#include "parser/gram_users.h"
#include "security/users.h"

namespace {

constexpr int kActConnPolicy = 46;
constexpr ZPErrNo kErrTrustIpFormat = static_cast<ZPErrNo>(1039);

// The lists a statement kind works on: trust (1), untrust (2), or both for
// DROP ALL without a kind.
std::vector<int> policy_lists(int kind) {
  if (kind == CONN_RULE_EVERY) return {CONN_RULE_ENABLE, CONN_RULE_DISABLE};
  return {kind};
}

void apply_policy_here(const ConnectPolicyStmt *s) {
  for (int kind : policy_lists(s->rule_kind))
    alter_conn_policy(s->addr_from, s->addr_to, s->user, s->database, s->action, kind, s->drop_all != 0);
}

void apply_policy_on(const ConnectPolicyStmt *s, const std::vector<int> &nodes) {
  for (int kind : policy_lists(s->rule_kind))
    rmc_alter_conn_policy(nodes.data(), static_cast<int>(nodes.size()), s->addr_from, s->addr_to, s->user,
                          s->database, s->action, kind, s->drop_all != 0);
}

}  // namespace

// Contract: the address range (unless DROP ALL) and non-empty names
// (1039); the connection-policy privilege (168); a named database must
// exist (181) and be the current one unless that is SYSTEM (168); every
// database ("everydb" or none) needs SYSTEM (188). Node 0 changes this
// node; n > 0 node n (1274 past the last node, 1125 when not alive); below 0
// every live node. Nothing changes before every check passed.
void ddl_alter_connect_policy(ConnectPolicyStmt *s) {
  Thd *thd = curr_thd();
  if (!s->drop_all) {
    uint32_t from = 0, to = 0;
    bool any = false;
    if (!parse_ip_addrs(s->addr_from, s->addr_to, &from, &to, &any)) zp_raise(ZP_ERROR, kErrTrustIpFormat);
  }
  if ((s->database != nullptr && s->database[0] == 0) || (s->user != nullptr && s->user[0] == 0))
    zp_raise(ZP_ERROR, kErrTrustIpFormat);
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, kActConnPolicy)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (s->database != nullptr && strcasecmp(s->database, "everydb") != 0) {
    DBInfo info{};
    if (!get_db_info(s->database, info)) zp_raise(ZP_ERROR, ERR_DB_NO_EXIST, s->database);
    if (thd->db_id != DB_ID_SYSTEM && thd->db_id != info.db_id) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  } else if (thd->db_id != DB_ID_SYSTEM) {
    zp_raise(ZP_ERROR, ERR_NEED_SYS_DB);
  }
  if (s->node == 0) {
    apply_policy_here(s);
    return;
  }
  if (s->node > max_node_num) zp_raise(ZP_ERROR, ERR_CLU_NOT_EXIST_NODE, s->node);
  std::vector<int> others;
  bool here = false;
  if (s->node > 0) {
    if (!clu_node_alive(s->node)) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    if (s->node == my_node_id)
      here = true;
    else
      others.push_back(s->node);
  } else {
    for (int n = 1; n <= max_node_num; n++) {
      if (!clu_node_alive(n)) continue;
      if (n == my_node_id)
        here = true;
      else
        others.push_back(n);
    }
  }
  // The other nodes first: their call refuses before this node changes.
  if (!others.empty()) apply_policy_on(s, others);
  if (here) apply_policy_here(s);
}
