// The listener thread, which accepts client sockets and admits them, and the
// receive threads, which run the logins of their new connections and start
// the requests of their idle sessions.
//
// Both thread kinds wait with poll. With use_std_nio (the descriptor-set
// model) the limits of that model still hold: sockets numbered 1024 and above
// are refused, and at most 1022 and max_conn_num connections are admitted.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "frame/boot.h"
#include "frame/error.h"
#include "frame/event.h"
#include "frame/logfile.h"
#include "frame/startup.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "net/login.h"
#include "net/session.h"
#include "txn/transctl.h"

volatile bool enable_listen = true;
volatile bool enable_new_trans = true;
volatile bool b_shutdown_tcp = false;
volatile int tcp_listen_stoped = 0;

namespace {

int listen_fd = -1;
std::atomic<int> recv_seq{0};
int64_t last_sweep = 0;

// Seconds between two sweeps of dead and idle connections: 30, or the value
// of ZEPT_DBC_SWEEP_SECS (1 to 30) from the environment, so that a test of
// the sweep need not wait half a minute.
int sweep_secs() {
  static const int secs = [] {
    const char *e = std::getenv("ZEPT_DBC_SWEEP_SECS");
    int v = e ? std::atoi(e) : 0;
    return v >= 1 && v <= 30 ? v : 30;
  }();
  return secs;
}

void send_refusal(int sock, const char *text) {
  uint8_t b[64];
  int n = (int)std::strlen(text);
  b[0] = 'F';
  b[1] = (uint8_t)(n >> 24);
  b[2] = (uint8_t)(n >> 16);
  b[3] = (uint8_t)(n >> 8);
  b[4] = (uint8_t)n;
  std::memcpy(b + 5, text, (size_t)n);
  ssize_t w = send(sock, b, (size_t)(5 + n), MSG_NOSIGNAL);
  (void)w;
}

void tcp_connect_exceeding(int sock, uint32_t peer_ip) {
  send_refusal(sock, "Connect exceeding");
  reg_sys_trace("TCP_NET_ERR", "%q Connection number exceeds the maximum limit %d.", (unsigned)peer_ip,
                g_max_user_num);
  close(sock);
  sleep(1);
}

// The IPv4 address of the peer in host order; 0 for a native IPv6 peer, which
// only rules for any address match.
uint32_t peer_ipv4(const sockaddr_storage &ss) {
  if (ss.ss_family == AF_INET) return ntohl(reinterpret_cast<const sockaddr_in &>(ss).sin_addr.s_addr);
  if (ss.ss_family == AF_INET6) {
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 &>(ss).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      const uint8_t *b = a.s6_addr + 12;
      return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    }
  }
  return 0;
}

void set_sock_opts(int sock) {
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (keepalive_idle >= 0) {
    setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    if (keepalive_idle > 0) setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_idle, sizeof keepalive_idle);
  }
  int fl = fcntl(sock, F_GETFL);
  if (fl >= 0) fcntl(sock, F_SETFL, fl & ~O_NONBLOCK);
  timeval tv{nio_timeout, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void admit(int sock, uint32_t ip) {
  if (use_std_nio && sock >= 1024) {
    tcp_connect_exceeding(sock, ip);
    usleep(1000);
    return;
  }
  if (test_forbid(ip)) {
    close(sock);
    return;
  }
  set_sock_opts(sock);
  if (g_b_repair) {
    send_refusal(sock, "System repairing");
    close(sock);
    reg_sys_trace("TCP_NET_ERR", "System is repairing");
    return;
  }
  int n = conn_num.load();
  bool room = use_std_nio ? (n <= 1022 && n < max_conn_num && n < g_max_user_num - 1) : n < g_max_user_num;
  TcpDBC *t = room ? create_tcp_dbc(sock, ip) : nullptr;
  if (!t) {
    tcp_connect_exceeding(sock, ip);
    return;
  }
  int i = t->dbc.recv_thread;
  pthread_mutex_lock(&net_mutex[i]);
  dbc_link_head(&dbc_list[i], &t->dbc);
  pthread_mutex_unlock(&net_mutex[i]);
}

[[noreturn]] void loop_failed() {
  Thd *thd = curr_thd();
  std::fputs(get_xmsg("Tcp listen error\r\n", false), stdout);
  std::fflush(stdout);
  reg_sys_trace("TCP_LISTEN_ERR", "Error(Err_level=%d, Err_no=%d, Err_message=%s)", thd->err_level, thd->err_no,
                thd->err_msg);
  sys_exit(1);
}

// A new connection has sent its first bytes: a probe or the login packet.
void handle_login_packet(TcpDBC *t) {
  DBC *d = &t->dbc;
  if (tcp_test_in(t) == 0 && d->crypto_mode < CRYPTO_TLS) {
    reg_sys_trace("TCP_NET_ERR", "Login in with no data (IP=%q)", (unsigned)d->client_ip);
    dbc_unlink(d);
    free_tcp_dbc(t);
    return;
  }
  char pkt[1025];
  int64_t n = tcp_raw_recv(t, pkt, 1024);
  if (n <= 0 || n >= 1024) {
    reg_sys_trace("TCP_NET_ERR", "Login in with incorrected data format (IP=%q)", (unsigned)d->client_ip);
    dbc_unlink(d);
    free_tcp_dbc(t);
    return;
  }
  pkt[n] = 0;
  build_tcp_dbc(t, pkt, (int)n, true);
}

// An idle session became readable.
void handle_session_input(TcpDBC *t, int i) {
  DBC *d = &t->dbc;
  t->buf[0] = 0;
  if (tcp_test_in(t) == 0 && d->crypto_mode < CRYPTO_TLS) {
    if (d->recv_state == DBC_IDLE) {
      d->recv_state = DBC_SUSPECT;
    } else {
      dbc_unlink(d);
      delete_tcp_dbc(t);
    }
    return;
  }
  int64_t n = tcp_raw_recv(t, t->buf, TCP_BUF_SIZE);
  if (n <= 0) {
    dbc_unlink(d);
    delete_tcp_dbc(t);
    return;
  }
  if (d->crypto_mode == CRYPTO_ZEPT) decrypt_buff(d, t->buf, (int)n);
  t->rd_pos = 1;
  t->rd_len = (int)n;
  net_examine_chunk(t, i);
}

struct Watch {
  TcpDBC *t;
  int32_t sess_id;
};

}  // namespace

bool net_examine_chunk(TcpDBC *t, int i) {
  DBC *d = &t->dbc;
  int k = 0;
  while (k < t->rd_len && (t->buf[k] == '.' || t->buf[k] == '>')) k++;
  if (k == t->rd_len) {
    t->rd_pos = t->rd_len = 0;
    d->recv_state = DBC_IDLE;
    return true;
  }
  if (t->buf[k] == '?') {
    t->rd_pos = k + 1;
    d->recv_state = DBC_BUSY;
    d->last_active = sys_time;
    if (enable_new_trans || (d->trans && d->trans->trans_id != 0))
      add_task(1, d, 1, (unsigned)i);
    else
      pending_task(1, d);
    return true;
  }
  reg_sys_trace("TCP_NET_ERR", "Datagram format error in io channel connecting (IP=%q)", (unsigned)d->client_ip);
  dbc_unlink(d);
  delete_tcp_dbc(t);
  return false;
}

int create_listen_socket(int port) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  int one = 1;
  if (fd >= 0) {
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      std::fputs("Fatal: error occur at setsockopt!\n", stderr);
      close(fd);
      return -1;
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons((uint16_t)port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
      std::fputs("Fatal: Socket bind error!\n", stderr);
      close(fd);
      return -1;
    }
    return fd;
  }
  reg_sys_trace("IPv6_ERROR", "Fatal: Create TCP socket failed!");
  fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    std::fputs("Fatal: Create TCP socket failed! \n", stderr);
    return -1;
  }
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    std::fputs("Fatal: error occur at setsockopt!\n", stderr);
    close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons((uint16_t)port);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
    std::fputs("Fatal: Socket bind error!\n", stderr);
    close(fd);
    return -1;
  }
  return fd;
}

void tcp_listen_loop(int fd) {
  while (true) {
    if (b_shutdown_tcp) {
      tcp_listen_stoped = 1;
      return;
    }
    if (!enable_listen) {
      usleep(1000);
      continue;
    }
    if (sys_time - last_sweep >= sweep_secs()) {
      // The periodic sweep of dead and idle connections.
      if (last_sweep != 0) clear_dead_dbc(nullptr);
      last_sweep = sys_time;
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 10);
    if (r <= 0) {
      if (r < 0 && errno != EINTR && !b_shutdown_tcp) perror("poll error");
      continue;
    }
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    int sock = accept(fd, reinterpret_cast<sockaddr *>(&ss), &sl);
    if (sock < 0) {
      if (b_shutdown_tcp) continue;
      reg_sys_trace("TCP_NET_ERR", "Alloc socket failure");
      sleep(1);
      continue;
    }
    try {
      admit(sock, peer_ipv4(ss));
    } catch (ZPEx &) {
      loop_failed();
    }
  }
}

void tcp_recv_loop(int i) {
  std::vector<pollfd> fds;
  std::vector<Watch> recs;
  while (true) {
    if (b_shutdown_tcp) {
      tcp_listen_stoped = 1;
      return;
    }
    if (!enable_listen) {
      usleep(1000);
      continue;
    }
    fds.clear();
    recs.clear();
    bool some_busy = false;
    pthread_mutex_lock(&net_mutex[i]);
    for (DbcLink *l = dbc_list[i].prev; l != &dbc_list[i]; l = l->prev) {
      TcpDBC *t = reinterpret_cast<TcpDBC *>(dbc_of_link(l));
      uint8_t st = t->dbc.recv_state;
      if (!t->dbc.alive || t->sock <= 0 || st == DBC_BUSY || st == DBC_LOGGING) {
        some_busy = true;
        continue;
      }
      fds.push_back(pollfd{t->sock, POLLIN, 0});
      recs.push_back(Watch{t, t->dbc.sess_id});
    }
    pthread_mutex_unlock(&net_mutex[i]);
    if (fds.empty()) {
      usleep(some_busy ? 100 : 1000);
      continue;
    }
    // Sessions that are busy now are not watched; while there are any, the
    // set is rebuilt often so that their next request is seen soon.
    int r = poll(fds.data(), fds.size(), some_busy ? 1 : 10);
    if (r <= 0) {
      if (r < 0 && errno != EINTR) perror("poll error");
      continue;
    }
    pthread_mutex_lock(&net_mutex[i]);
    try {
      for (size_t k = 0; k < fds.size(); k++) {
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        TcpDBC *t = recs[k].t;
        DBC *d = &t->dbc;
        if (!d->list_link.prev || d->sess_id != recs[k].sess_id || t->sock != fds[k].fd) {
          reg_sys_trace("TCP_NET_ERR", "POLLIN dbc %d (IP=%q)", recs[k].sess_id, (unsigned)d->client_ip);
          continue;
        }
        d->last_active = sys_time;
        if (d->trust == 0) {
          if (d->recv_state == DBC_NEW) handle_login_packet(t);
        } else if (d->recv_state == DBC_IDLE || d->recv_state == DBC_SUSPECT) {
          handle_session_input(t, i);
        }
      }
    } catch (ZPEx &) {
      pthread_mutex_unlock(&net_mutex[i]);
      loop_failed();
    }
    pthread_mutex_unlock(&net_mutex[i]);
  }
}

namespace {
void listen_daem(Thd *) { tcp_listen_loop(listen_fd); }
void recv_daem(Thd *) { tcp_recv_loop(recv_seq.fetch_add(1)); }
}  // namespace

void start_net_listen() {
  listen_fd = create_listen_socket(listen_port);
  if (listen_fd < 0) {
    std::fputs("Fatal: create_server_port failed!\n", stderr);
    reg_sys_event("SYS_START_ERR", "SYSTEM", "", "create_server_port failed!");
    sys_exit(3);
  }
  std::printf(get_xmsg("Listening at port %d \r\n", false), listen_port);
  std::fflush(stdout);
  if (use_std_nio) {
    if (listen_fd > 1023) {
      std::fputs("Fatal:Listening Socket greater than 1023 \n", stderr);
      reg_sys_event("SYS_START_ERR", "SYSTEM", "", "Listening socket greater than 1023");
      sys_exit(3);
    }
    g_max_user_num -= listen_fd;
  }
  b_shutdown_tcp = false;
  thd_loop_tab[2] = listen_daem;
  thd_loop_tab[31] = recv_daem;
  start_tcp_listen();
  start_tcp_recv_thd(tcp_thd_num > 0 ? tcp_thd_num : 1);
}

void stop_net_listen() {
  b_shutdown_tcp = true;
  if (listen_fd >= 0) {
    shutdown(listen_fd, SHUT_RDWR);
    close(listen_fd);
    listen_fd = -1;
  }
}

void enable_net_listen(bool flag) { enable_listen = flag; }
void enable_net_trans(bool flag) { enable_new_trans = flag; }
