// Stand-ins for the cluster calls of the ALL NODE forms; see
// backup_cluster_iface.h.
#include "services/backup_cluster_iface.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "services/table_dump.h"

namespace {

constexpr int kErrCreate = 834;  // "创建导出文件%s失败"
constexpr int kAbortCode = 101;  // a session kill, cancel or the server's stop

// Guards the map alone; the vectors of a record are guarded by its own mu. No function here holds
// both locks at once: bak_progress_find lets go of this one before it takes the record's.
std::mutex registry_mu;
std::unordered_map<uint64_t, std::shared_ptr<BakProgress>> registry;
std::atomic<uint64_t> next_id{1};

void make_local_dir(const std::string &os_path, const std::string &db_path) {
  if (mkdir(os_path.c_str(), 0770) == 0) return;
  struct stat st {};
  // Only one level is made, so the parent must exist. lstat does not follow links, so a symbolic
  // link to a directory ends in the error below.
  if (errno == EEXIST && lstat(os_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  zp_raise(ZP_ERROR, kErrCreate, db_path.c_str());
}

// The alive nodes in node order (this node alone without a cluster set-up).
std::vector<int> alive_nodes() {
  std::vector<int> out;
  for (int n = 1; n <= clu_node_num; n++)
    if (clu_node_alive(n)) out.push_back(n);
  if (out.empty()) out.push_back(my_node_id);
  return out;
}

}  // namespace

BakProgressReg::BakProgressReg() : id(next_id.fetch_add(1)), rec(std::make_shared<BakProgress>()) {
  std::lock_guard<std::mutex> g(registry_mu);
  registry[id] = rec;
}

BakProgressReg::~BakProgressReg() {
  std::lock_guard<std::mutex> g(registry_mu);
  registry.erase(id);
}

int32_t BakProgressReg::add_slot(uint16_t node) {
  std::lock_guard<std::mutex> g(rec->mu);
  rec->nodes.push_back(node);
  rec->pending.push_back(1);
  rec->rows.push_back(0);
  // The three vectors grow together, so one index fits them all: the first call returns 0, the
  // second 1.
  return static_cast<int32_t>(rec->nodes.size() - 1);
}

int64_t BakProgressReg::wait_all() {
  for (;;) {
    {
      // The lock ends with this block, before the sleep, because on_msg_backup_ret needs it to
      // record a reply. The sum restarts on each pass: with 10 rows in and one slot pending, 10 is
      // discarded; once that slot reports 5, the next pass returns 15.
      std::lock_guard<std::mutex> g(rec->mu);
      int64_t sum = 0;
      bool waiting = false;
      for (size_t i = 0; i < rec->nodes.size(); i++) {
        if (rec->pending[i] == 0) {
          sum += rec->rows[i];
          continue;
        }
        waiting = true;
        if (rec->nodes[i] != my_node_id && !clu_node_alive(rec->nodes[i])) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
      }
      // Comes before the cancel check, so finished work returns its sum even if a cancel has
      // arrived. Without slots the result is 0 at once.
      if (!waiting) return sum;
    }
    int32_t *word = &curr_thd()->abort_code;
    if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == kAbortCode) {
      // Cleared before raising, so that one request is not seen again by a later wait.
      __atomic_store_n(word, 0, __ATOMIC_RELEASE);
      zp_raise(4, ERR_ABORT);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::shared_ptr<BakProgress> bak_progress_find(uint64_t token, uint16_t node, int32_t slot) {
  std::shared_ptr<BakProgress> p;
  {
    std::lock_guard<std::mutex> g(registry_mu);
    auto it = registry.find(token);
    if (it == registry.end()) return nullptr;
    // The copied pointer keeps the record alive if its registration ends meanwhile.
    p = it->second;
  }
  std::lock_guard<std::mutex> g(p->mu);
  if (slot < 0 || static_cast<size_t>(slot) >= p->nodes.size() || p->nodes[static_cast<size_t>(slot)] != node)
    return nullptr;
  return p;
}

void on_msg_backup_ret(const MsgBakFin *msg) {
  std::shared_ptr<BakProgress> p = bak_progress_find(msg->token, msg->src_node, msg->slot);
  if (p == nullptr) {
    reg_sys_trace("BACKUP", "drop backup reply of node %d slot %d: no such progress", static_cast<int>(msg->src_node),
                  static_cast<int>(msg->slot));
    return;
  }
  std::lock_guard<std::mutex> g(p->mu);
  // Assigned, not added, so a repeated reply does not count rows twice. The slot is still in range
  // after the relock, as slots are never removed.
  p->rows[static_cast<size_t>(msg->slot)] = msg->rows;
  p->pending[static_cast<size_t>(msg->slot)] = 0;
}

void send_backup_sto_rows(uint64_t token, int64_t rows, uint16_t node, int32_t slot) {
  if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  MsgBakFin m{};
  m.length = sizeof(MsgBakFin);
  m.msg_class = MSG_BAK_FIN;
  m.src_node = static_cast<uint16_t>(my_node_id);
  m.token = token;
  m.rows = rows;
  m.slot = slot;
  on_msg_backup_ret(&m);
}

void rmc_cre_dir(int node, const std::string &os_path, const std::string &db_path) {
  if (node != 0) {
    if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    make_local_dir(os_path, db_path);
    return;
  }
  // The whole list is checked first, so a refusal leaves no directory here.
  for (int n : alive_nodes())
    if (n != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
  make_local_dir(os_path, db_path);
}

bool check_meta_info(const std::string &db_path) {
  const std::string os = dump_os_path(db_path);
  struct stat st {};
  return stat(os.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(os.c_str(), R_OK) == 0;
}

int rmc_check_meta_info(const std::string &db_path) {
  // Stops at the first hit: with nodes 1 and 2 alive, node 1 returns 1 for its own file without
  // asking node 2, while node 2 raises at node 1.
  for (int n : alive_nodes()) {
    if (n != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
    if (check_meta_info(db_path)) return n;
  }
  return 0;
}
