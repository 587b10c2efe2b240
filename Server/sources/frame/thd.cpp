// Thread records, the thread list, the start routine of service threads,
// NUMA binding and the crash handler.
#include "frame/thd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "charset/charset.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"

// Gives threads their record, starts service threads and ends the process on a fault. A creator
// passes a kind number to start_service_thd; the new thread then runs service_proc_entry, which
// builds the record, binds it to a NUMA node, runs the loop found in thd_loop_tab and tears
// everything down in the same thread. A thread not started this way gets a record from curr_thd(),
// released by a thread-local owner when the thread ends. The thread list is a ring guarded by
// thd_que_lock, while task_spin guards the network-thread counter. The crash handler relies on
// set_signal_handler having run before it.
thread_local Thd *_curr_thd = nullptr;

Thd *thd_list = nullptr;
pthread_mutex_t thd_que_lock = PTHREAD_MUTEX_INITIALIZER;

// Network threads count themselves from -1, so the first one sees 0.
static int net_thd_seq = -1;

// The record must be zeroed by the caller, since the remaining fields are not touched here. It
// must also stay at its address afterwards: curr_mem and the two ring heads point into the record
// itself.
void thd_init_record(Thd *thd, uint8_t kind, uint32_t block_size) {
  thd->valid = 1;
  thd->kind = kind;
  thd->housekeeping = false;
  thd->tid = (int32_t)syscall(SYS_gettid);
  pthread_mutex_init(&thd->mutex, nullptr);
  sem_init(&thd->sem, 0, 0);
  init_bin_mem(&thd->own_mem, block_size, false, nullptr, 101);
  thd->curr_mem = &thd->own_mem.head;
  thd->cleanups.prev = thd->cleanups.next = &thd->cleanups;
  thd->trans_link.prev = thd->trans_link.next = &thd->trans_link;
  thd->parse_pos = 0;
  thd->db_id = thd->user_id = thd->schema_id = 1;
  thd->work_cset = &zp_charset_utf8_general_ci;
}

// Releases only what the record owns; the record's own memory stays with the caller, as in
// ~LazyThd, which frees it afterwards.
void thd_free_record(Thd *thd) {
  thd->own_mem.head.clear(&thd->own_mem.head);
  sem_destroy(&thd->sem);
  pthread_mutex_destroy(&thd->mutex);
  thd->valid = 0;
}

namespace {

// Until a real start function is installed, this raise makes service_proc_entry skip the loop and
// go straight to its clean-up.
void no_thd_start(Thd *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void no_thd_end(Thd *) {}

}  // namespace

ThdTransFn thd_start_fn = no_thd_start;
ThdTransFn thd_end_fn = no_thd_end;

namespace {
// Owns the lazily built record of a thread that was not started as a server
// thread, and gives it back when the thread ends.
struct LazyThd {
  Thd *thd = nullptr;
  ~LazyThd() {
    if (thd) {
      // Cleared before the free, so that nothing running later in this thread's exit follows a
      // dangling pointer.
      if (_curr_thd == thd) _curr_thd = nullptr;
      thd_free_record(thd);
      std::free(thd);
    }
  }
};
thread_local LazyThd lazy_thd;
}  // namespace

// Never returns null: running out of memory aborts the process. Service threads set _curr_thd
// themselves, so they take the early return and lazy_thd does not own their record.
Thd *curr_thd() {
  Thd *t = _curr_thd;
  if (t) return t;
  t = static_cast<Thd *>(std::calloc(1, sizeof(Thd)));
  if (!t) std::abort();
  thd_init_record(t, 0, 64 * 1024);
  lazy_thd.thd = t;
  _curr_thd = t;
  return t;
}

MemCtx *curr_mem() { return curr_thd()->curr_mem; }

// held_num is both the count and the index of the next free entry. With 1024 entries in use the
// call raises before storing anything, so the resource is then not on the stack.
void thd_push_held(Thd *thd, int kind, void *ptr) {
  if (thd->held_num >= THD_MAX_HELD) zp_raise(7, ERR_NO_SUPPORT);
  thd->held[thd->held_num].kind = kind;
  thd->held[thd->held_num].ptr = ptr;
  thd->held_num++;
}

// ---- the thread list --------------------------------------------------------
void init_thd_mgr() {
  pthread_mutex_init(&thd_que_lock, nullptr);
  thd_list = nullptr;
}

void thd_list_insert(Thd *thd) {
  pthread_mutex_lock(&thd_que_lock);
  if (!thd_list) {
    thd->next = thd->prev = thd;
  } else {
    // The new record goes between the tail and the old head and then becomes the head. Inserting C
    // into the ring A, B gives C, A, B, with B still the tail as C's prev.
    thd->next = thd_list;
    thd->prev = thd_list->prev;
    thd_list->prev->next = thd;
    thd_list->prev = thd;
  }
  thd_list = thd;
  pthread_mutex_unlock(&thd_que_lock);
}

void thd_list_remove(Thd *thd) {
  pthread_mutex_lock(&thd_que_lock);
  // A null next marks a record that is in no list, so removing it, even a second time, does
  // nothing. This is why both links are cleared after unlinking.
  if (thd->next) {
    if (thd->next == thd) {
      thd_list = nullptr;
    } else {
      thd->prev->next = thd->next;
      thd->next->prev = thd->prev;
      if (thd_list == thd) thd_list = thd->next;
    }
    thd->next = thd->prev = nullptr;
  }
  pthread_mutex_unlock(&thd_que_lock);
}

int thd_list_count() {
  pthread_mutex_lock(&thd_que_lock);
  int n = 0;
  // The ring has no null end, so the walk stops on coming back to the head; the lock is held
  // throughout to keep the links stable.
  if (Thd *t = thd_list) {
    do {
      n++;
      t = t->next;
    } while (t != thd_list);
  }
  pthread_mutex_unlock(&thd_que_lock);
  return n;
}

// ---- NUMA binding -----------------------------------------------------------
int thd_numa_cpus(int kind, int sched_grp, int tid, int net_seq, int *cpus, int *ncpu) {
  *ncpu = 0;
  int nodes = g_cpu_info.node_num;
  if (thd_bind_mode < 1 || nodes < 2) return -1;
  // Nodes are counted over those that have CPUs.
  int idx[16], k = 0;
  // Node numbers may have gaps. With CPU counts 8, 0, 8 and node_num 3, idx becomes {0, 2} and
  // nodes becomes 2; the returned node 1 then means entry 2 of g_cpu_info.
  for (int i = 0; i < 16 && k < nodes; i++)
    if (g_cpu_info.cpu_num[i]) idx[k++] = i;
  nodes = k;
  if (nodes < 2) return -1;
  bool worker = kind == 9 || kind == 17 || kind == 20;
  bool net = kind == 16 || kind == 31;
  if (!worker && !net) return -1;
  // Kind 9 is spread by schedule group, so the workers of one group share a node: with 2 nodes,
  // group 3 goes to node 1. Kinds 17 and 20 are spread by thread id.
  int node = worker ? (kind == 9 ? sched_grp : tid) % nodes : net_seq % nodes;
  if (node < 0) node += nodes;
  const int *list = g_cpu_info.cpus[idx[node]];
  int c = g_cpu_info.cpu_num[idx[node]];
  if (thd_bind_mode == 1) {
    for (int i = 0; i < c; i++) cpus[(*ncpu)++] = list[i];
  } else if (thd_bind_mode == 2) {
    if (worker) {
      // Mode 2 keeps the last r CPUs of the node away from workers, r being the network-thread
      // total divided by the nodes, rounded up. With 5 such threads, 2 nodes and 8 CPUs, r is 3
      // and workers get the first 5. A node with no more than r CPUs yields an empty set.
      int r = (msg_gate_num + tcp_thd_num + nodes - 1) / nodes;
      for (int i = 0; i < c - r; i++) cpus[(*ncpu)++] = list[i];
    } else {
      // Network threads take single CPUs from the end of the list backwards. With 2 nodes of 8
      // CPUs, net_seq 5 falls on node 1 and gets position 7 - 2 = 5.
      int pos = c - 1 - net_seq / nodes;
      // More network threads on a node than CPUs: the thread may run on any
      // CPU of its node.
      if (pos >= 0) {
        cpus[(*ncpu)++] = list[pos];
      } else {
        for (int i = 0; i < c; i++) cpus[(*ncpu)++] = list[i];
      }
    }
  }
  return node;
}

namespace {

void bind_numa(Thd *thd, int kind, int net_seq) {
  int cpus[64], n;
  int node = thd_numa_cpus(kind, thd->sched_grp, thd->tid, net_seq, cpus, &n);
  if (node < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < n; i++)
    if (cpus[i] < 1024) CPU_SET(cpus[i], &set);
  // An empty set counts as a failed binding without calling the library.
  int rc = n ? pthread_setaffinity_np(pthread_self(), sizeof set, &set) : EINVAL;
  bool net = kind == 16 || kind == 31;
  if (rc == 0) {
    if (net)
      reg_sys_trace("THD", "thd(%d,%d) bind to numa %d cpu %d", kind, thd->tid, node,
                    thd_bind_mode == 1 ? -1 : cpus[0]);
    else
      reg_sys_trace("THD", "thd(%d,%d) bind to numa %d", kind, thd->tid, node);
  } else if (net) {
    std::printf("Fail to attach thd %lu to numa node %d\n", (unsigned long)pthread_self(), node);
  } else {
    std::printf("Fail to attach thd %d to numa node %d\n", thd->tid, node);
  }
  // Recorded for workers even when the binding failed, so numa_node tells the chosen node, not
  // proof of affinity. Network threads keep the zero from calloc.
  if (!net) thd->numa_node = node;
}

// Taken from the global context rather than the thread's arena, so clearing the arena does not
// release these areas; service_proc_entry frees each one itself.
void *alloc_area(size_t n) { return mc_alloc0(&g_mem.head, n); }

}  // namespace

// ---- the start routine ------------------------------------------------------
void *service_proc_entry(void *arg) {
  int kind = (int)((uintptr_t)arg & 0xFF);
  Thd *thd = static_cast<Thd *>(std::calloc(1, sizeof(Thd)));
  if (!thd) return nullptr;
  pthread_mutex_init(&thd->mutex, nullptr);
  sem_init(&thd->sem, 0, 0);
  thd->valid = 1;
  thd->kind = (uint8_t)kind;
  // Set this early so that any curr_thd() call during the set-up finds this record instead of
  // building a second one.
  _curr_thd = thd;
  thd->cleanups.prev = thd->cleanups.next = &thd->cleanups;
  thd->trans_link.prev = thd->trans_link.next = &thd->trans_link;
  thd->db_id = thd->user_id = thd->schema_id = 1;

  // Scheduling numbers.
  int net_seq = -1;
  if (kind == 9) {
    int n = task_take_seat();
    thd->task_seat = n;
    int groups = g_task_sched_grp > 0 ? g_task_sched_grp : 1;
    // Seats are dealt round-robin over the groups: with 4 groups, seat 6 becomes group 2, position
    // 1.
    thd->sched_grp = n % groups;
    thd->sched_pos = n / groups;
  } else if (kind == 16 || kind == 31) {
    pthread_mutex_lock(&task_spin);
    net_seq = ++net_thd_seq;
    pthread_mutex_unlock(&task_spin);
  }
  // Both tid and sched_grp must be set before bind_numa, which picks the node from them.
  thd->tid = (int32_t)syscall(SYS_gettid);
  bind_numa(thd, kind, net_seq);

  init_bin_mem(&thd->own_mem, 64 * 1024, false, nullptr, 101);
  thd->curr_mem = &thd->own_mem.head;
  thd->work_cset = &zp_charset_utf8_general_ci;

  bool ok = true;
  try {
    // A raise here or in the allocations only clears ok: the thread never enters the list or runs
    // a loop, but still passes through the whole clean-up.
    thd_start_fn(thd);
    // With 128 call levels this is (384 + 30) * 64 = 26496 bytes.
    thd->call_frames = alloc_area((size_t)(THD_MAX_CALL_LEVEL * 3 + 30) * 64);
    thd->value_stack = alloc_area((size_t)function_stack_size * 32 + 1024);
    thd->except_area = alloc_area((size_t)(THD_MAX_CALL_LEVEL + THD_MAX_EXCEPT_LEVEL) * 4 + 40);
  } catch (ZPEx &) {
    ok = false;
  }

  // Nobody joins these threads; each one frees its own record at the end.
  pthread_detach(pthread_self());
  sigset_t set;
  sigemptyset(&set);
  // With SIGPIPE blocked, a write to a closed connection fails with EPIPE instead of ending the
  // process. The SIGALRM setting below is process-wide, unlike this mask.
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGALRM, SIG_IGN);

  thd->wait_word = 0;
  thd->working = 1;
  set_signal_handler();

  if (ok) {
    thd_list_insert(thd);
    // The kind comes from a whole byte, up to 255, so it is checked against the table size first.
    // Kind 1 gets no loop even if the table has one.
    ThdLoopFn loop = kind < THD_KIND_NUM ? thd_loop_tab[kind] : nullptr;
    if (kind == 1) loop = nullptr;
    if (loop) {
      // Kind 12 holds back its loop, polling about every millisecond, until sys_state becomes 1.
      if (kind == 12)
        while (sys_state != 1) usleep(1000);
      try {
        loop(thd);
      } catch (ZPEx &) {
        // The loop ended by an error; the thread ends as if it had returned.
      }
    }
    if (kind == 9) FreeAllRs(thd);
    thd_list_remove(thd);
  }
  // Runs while the arena and the semaphore still exist. An error is dropped so that the releases
  // below are still reached.
  try {
    thd_end_fn(thd);
  } catch (ZPEx &) {
  }
  // After a failed start some of these are still null from calloc, hence the tests.
  if (thd->call_frames) mc_free(thd->call_frames);
  if (thd->value_stack) mc_free(thd->value_stack);
  if (thd->except_area) mc_free(thd->except_area);
  thd->own_mem.head.clear(&thd->own_mem.head);
  sem_destroy(&thd->sem);
  pthread_mutex_destroy(&thd->mutex);
  _curr_thd = nullptr;
  std::free(thd);
  return nullptr;
}

// True means only that the thread was created; its start may still fail later, which is not
// reported here.
bool start_service_thd(int kind) {
  pthread_t t;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, SERVICE_THD_STACK);
  bool ok = pthread_create(&t, &attr, service_proc_entry, (void *)(uintptr_t)kind) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

// ---- creators ---------------------------------------------------------------
static void start_n(int kind, int count) {
  // Failed creations are ignored and the rest are still tried, whereas make_task_thds stops at the
  // first failure and returns how many it started.
  for (int i = 0; i < count; i++) start_service_thd(kind);
}

void make_sys_maint_thd() { start_service_thd(12); }
void make_udp_maint_thd() { start_service_thd(14); }
void make_ib_listen_thd() { start_service_thd(21); }
void start_job_schedule() { start_service_thd(10); }
void start_tcp_listen() { start_service_thd(2); }
void make_arch_thd() { start_service_thd(8); }
void make_clu_maint_thd() { start_service_thd(11); }
void start_glock_server_thd() { start_service_thd(19); }
void make_store_maint_thd() { start_service_thd(13); }
void start_dlchk_server_thd() { start_service_thd(18); }
void start_xlog_wrt_thd() { start_service_thd(7); }
void start_undo_maint_thd() { start_service_thd(27); }
void start_clock_maint_thd() { start_service_thd(28); }
void make_imme_ana_thd() { start_service_thd(29); }
void make_node_lost_aux_thd() { start_service_thd(33); }
void make_modi_wlock_maint_thd() { start_service_thd(36); }
void start_trans_check_clock_thds() { start_service_thd(41); }
void make_net_proc_thd() { start_service_thd(3); }
void make_udp_send_thd(int count) { start_n(15, count); }
void make_udp_recv_thd(int count) { start_n(16, count); }
void make_ib_cq_proc_thd(int count) { start_n(22, count); }
void start_tcp_recv_thd(int count) { start_n(31, count); }
void make_rtrans_thd(int count) { start_n(20, count); }
void make_dsync_thd(int count) { start_n(17, count); }
void make_task_chk_thd() {
  start_service_thd(30);
  start_service_thd(32);
}
void make_chkpt_maint_thds() {
  start_service_thd(34);
  start_service_thd(35);
}
void make_pesudo_clock_thd() {
  start_service_thd(37);
  start_service_thd(38);
}
void start_txlog_server_thds() {
  start_service_thd(39);
  start_service_thd(40);
}
void start_buff_thds() {
  start_service_thd(4);
  start_service_thd(5);
  start_service_thd(23);
  start_n(6, write_back_thd_num);
}
void make_modi_srv_thds(int count) {
  start_service_thd(24);
  start_n(25, count);
}
int make_task_thds(int count) {
  int made = 0;
  while (made < count && start_service_thd(9)) made++;
  return made;
}
void win_tcp_daem() {}

// ---- signals and the crash handler -------------------------------------------
extern long g_crash_tz_offset;

namespace {
const int crash_sigs[] = {SIGSEGV, SIGFPE, SIGILL, SIGBUS};

void sig_write(int fd, const char *s) {
  size_t n = std::strlen(s);
  if (write(fd, s, n) < 0) { /* nothing more can be done */ }
}

size_t sig_utoa(unsigned long v, char *out) {
  char t[24];
  size_t n = 0;
  // Digits come out last first and are then reversed: 305 is collected as 5, 0, 3. The do-while
  // makes 0 give one digit.
  do {
    t[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  size_t k = 0;
  while (n) out[k++] = t[--n];
  out[k] = 0;
  return k;
}
}  // namespace

void set_signal_handler() {
  // Resolve the unwinder now: its first use may allocate, which a signal
  // handler must not do.
  void *warm[2];
  backtrace(warm, 2);
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  // Computed in advance so that the handler can form local time by adding an offset, without
  // calling localtime_r in a signal context.
  g_crash_tz_offset = tm.tm_gmtoff;

  sigset_t set;
  sigemptyset(&set);
  for (int s : crash_sigs) sigaddset(&set, s);
  // The mask is per thread, so every service thread does this; a fault raised while its signal is
  // blocked would end the process without reaching the handler.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Leaves the default action in place, which lets the system write a core file.
  if (core_dump) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = exception_handle;
  sigemptyset(&sa.sa_mask);
  for (int s : crash_sigs) sigaction(s, &sa, nullptr);
}

void exception_handle(int sig) {
  int fd = open("exception_stack.trc", O_WRONLY | O_APPEND | O_CREAT, 0660);
  if (fd >= 0) {
    void *frames[32];
    int n = backtrace(frames, 32);
    backtrace_symbols_fd(frames, n, fd);
    sig_write(fd, "program build time 2025-12-30 12:10:07 BETA-b11508, Arch: x86_64\r\n");
    // Local date and time without the C library's locale machinery.
    long s = (long)time(nullptr) + g_crash_tz_offset;
    long days = s / 86400, rem = s % 86400;
    // Counts in years that begin in March, so a leap day falls at the year's end. For days = 0:
    // era 4, yoe 369, doy 306, mp 10, giving day 1, month 1 and year 1969, which the
    // January/February step raises to 1970.
    long z = days + 719468, era = z / 146097;
    long doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) y++;
    char ts[] = "End of stack trace(0000-00-00 00:00:00) \r\n\r\n";
    long parts[6] = {y, m, d, rem / 3600, rem / 60 % 60, rem % 60};
    // Offsets of the digit fields within ts: the text before the year is 19 characters long.
    // Digits are filled from the right, so 7 in a field of two becomes 07.
    int at[6] = {19, 24, 27, 30, 33, 36}, width[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0; i < 6; i++) {
      long v = parts[i];
      for (int k = width[i] - 1; k >= 0; k--) {
        ts[at[i] + k] = (char)('0' + v % 10);
        v /= 10;
      }
    }
    sig_write(fd, ts);
    close(fd);
  }
  // Read directly because curr_thd() could allocate a record inside the handler. A thread without
  // one exits after the trace, with no event recorded.
  Thd *thd = _curr_thd;
  char text[64];
  if (!thd) _exit(1);
  switch (thd->kind) {
    case 2: std::strcpy(text, "Net Listener error."); break;
    case 3: std::strcpy(text, "Net manage thread error."); break;
    case 5: std::strcpy(text, "Buffer manage thread error."); break;
    case 6: std::strcpy(text, "Disk writer thread error."); break;
    case 7: std::strcpy(text, "Redo Log writer thread error."); break;
    case 9: std::strcpy(text, "Task thread error."); break;
    default: {
      std::strcpy(text, "Exception (Thread type:");
      size_t k = std::strlen(text);
      // The kind has at most three digits, so the text needs no more than 28 of the 64 bytes.
      k += sig_utoa(thd->kind, text + k);
      text[k++] = ')';
      text[k] = 0;
    }
  }
  reg_crash_event(text);
  sig_write(2, text);
  sig_write(2, "\n");
  (void)sig;
  // The faulting thread may have left shared memory half-written: going on
  // could corrupt data, so the process ends and the supervisor restarts it.
  _exit(1);
}

// Parse position and collected parse errors are not part of the copy, so restore leaves them as
// the clean-up left them.
ThdErrSave::ThdErrSave(const Thd *t) : level(t->err_level), number(t->err_no), code(t->err_code) {
  std::memcpy(msg, t->err_msg, sizeof msg);
}

void ThdErrSave::restore(Thd *t) const {
  t->err_level = level;
  t->err_no = number;
  t->err_code = code;
  std::memcpy(t->err_msg, msg, sizeof msg);
}
