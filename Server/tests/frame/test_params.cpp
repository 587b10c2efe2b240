// The parameter table, reading and rewriting zept.ini, the single-instance
// lock, --start-ini and online changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "frame/error.h"
#include "frame/params.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "sql/stat_auto.h"
#include "types/dt_iface.h"
#include "test_log_util.h"
#include "zp_test_util.h"

namespace {

// Keeps every parameter's value and restores it after the test, and lays out
// <tmp>/bin and <tmp>/SETUP as the server finds them.
class ParamsTest : public TempWorkDir {
 protected:
  void SetUp() override {
    TempWorkDir::SetUp();
    // As the server does before it loads the parameters.
    install_dt_param_calls();
    install_analyze_param_call();
    for (int i = 0; i < g_var_num; i++) {
      Saved s{};
      const GlobalVar &r = g_var[i];
      if (!r.target) {
      } else if (r.range.type == 'i') {
        s.i = *static_cast<int *>(r.target);
      } else if (r.range.type == 'b') {
        s.b = *static_cast<bool *>(r.target);
      } else if (r.range.type == 's') {
        s.s = *static_cast<const char **>(r.target);
      }
      saved_.push_back(s);
    }
    mkdir("bin", 0770);
    mkdir("SETUP", 0770);
    bin_ = dir_ + "/bin";
    ini_ = "SETUP/zept.ini";
    opt_start_ini = nullptr;
  }
  void TearDown() override {
    close_setups();
    opt_start_ini = nullptr;
    for (int i = 0; i < g_var_num; i++) {
      const GlobalVar &r = g_var[i];
      if (!r.target) continue;
      if (r.range.type == 'i') *static_cast<int *>(r.target) = saved_[i].i;
      if (r.range.type == 'b') *static_cast<bool *>(r.target) = saved_[i].b;
      if (r.range.type == 's') *static_cast<const char **>(r.target) = saved_[i].s;
    }
    TempWorkDir::TearDown();
  }
  void write_ini(const std::string &text) {
    FILE *f = std::fopen(ini_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  struct Saved {
    int i;
    bool b;
    const char *s;
  };
  std::vector<Saved> saved_;
  std::string bin_, ini_;
};

TEST(ParamTable, RowsAndHeadings) {
  EXPECT_EQ(g_var_num, 195);
  int headings = 0;
  for (int i = 0; i < g_var_num; i++) {
    if (!g_var[i].target) {
      headings++;
      EXPECT_EQ(g_var[i].range.type, 't');
      EXPECT_STREQ(g_var[i].name, "");
    }
  }
  EXPECT_EQ(headings, 14);
  EXPECT_STREQ(g_var[0].descri, "网络侦听设置");
  EXPECT_STREQ(g_var[1].name, "listen_port");
  EXPECT_STREQ(g_var[g_var_num - 1].name, "free_zone_level");
  // The globals used by the memory contexts are rows of the table.
  for (const char *n : {"max_task_mem", "max_malloc_once", "system_sga_mem", "ena_share_sga", "max_hash_mem",
                        "block_size"})
    EXPECT_NE(find_setup(n), nullptr) << n;
  EXPECT_EQ(find_setup("BLOCK_SIZE")->target, &block_size);
  EXPECT_EQ(find_setup("g_max_loop_num")->target, &max_loop_num);
}

TEST(ParamTable, RangeTextsAndChecks) {
  char buf[256];
  ival_to_string(&find_setup("listen_port")->range, buf, sizeof buf);
  EXPECT_STREQ(buf, "[1024,65535]");
  ival_to_string(&find_setup("block_size")->range, buf, sizeof buf);
  EXPECT_STREQ(buf, "{2048,4096,8192,16384}");
  sval_to_string(&find_setup("def_compatible_mode")->range, buf, sizeof buf);
  EXPECT_STREQ(buf, "{NONE,ORACLE,MYSQL,POSTGRESQL}");
  sval_to_string(&find_setup("analyze_time")->range, buf, sizeof buf);
  EXPECT_STREQ(buf, "[00:00:00,23:59:59]");
  EXPECT_EQ(check_bval("ON"), 1);
  EXPECT_EQ(check_bval("false"), 0);
  EXPECT_EQ(check_bval("yes"), -1);
  EXPECT_EQ(check_bval("1"), 1);
  EXPECT_EQ(check_bval("0"), 0);
  for (const char *bad : {"2", "01", "1 ", "", "-1"}) EXPECT_EQ(check_bval(bad), -1) << "'" << bad << "'";
  EXPECT_TRUE(check_ival(&find_setup("pass_mode")->range, 4));
  EXPECT_FALSE(check_ival(&find_setup("pass_mode")->range, 5));
  EXPECT_TRUE(check_sval(find_setup("def_compatible_mode"), "mysql"));
  EXPECT_FALSE(check_sval(find_setup("def_compatible_mode"), "db2"));
  EXPECT_FALSE(check_sval(find_setup("def_compatible_mode"), std::string(129, 'A').c_str()));
  // A short buffer gets the head of the text, terminated.
  char small[8];
  ival_to_string(&find_setup("block_size")->range, small, sizeof small);
  EXPECT_STREQ(small, "{2048,4");
  sval_to_string(&find_setup("def_compatible_mode")->range, small, sizeof small);
  EXPECT_STREQ(small, "{NONE,O");
}

TEST_F(ParamsTest, MissingFileIsCreatedInTableOrder) {
  ASSERT_EQ(load_setups(bin_.c_str()), -1);
  std::string f = read_file(ini_);
  const std::string dashes = "#" + std::string(63, '-') + "\r\n";
  ASSERT_EQ(f.compare(0, dashes.size(), dashes), 0);
  EXPECT_EQ(f.compare(dashes.size(), 17, "# ZeptDB 12.0.0\r\n"), 0);
  EXPECT_NE(f.find("\r\n\r\n#网络侦听设置\r\n    listen_port = 5138;  "), std::string::npos);
  EXPECT_NE(f.find("    def_timefmt = \"YYYY-MM-DD HH24:MI:SS\";  "), std::string::npos);
  EXPECT_NE(f.find("    use_std_nio = true;  "), std::string::npos);
  size_t last = 0;
  for (int i = 0; i < g_var_num; i++) {
    std::string key = g_var[i].target ? std::string("    ") + g_var[i].name + " = " : std::string("#") + g_var[i].descri;
    size_t at = f.find(key, last);
    ASSERT_NE(at, std::string::npos) << key;
    last = at;
  }
}

TEST_F(ParamsTest, FileSyntax) {
  write_ini("# comment = 1;\r\n"
            "\r\n"
            "    task_ thd_num = 3 2;  description\r\n"
            "def_compatible_mode = \"oracle\";\r\n"
            "max_conn_num = 77# trailing comment\r\n"
            "empty_str_as_null = on;\r\n"
            "no_such_parameter = 1;\r\n"
            "session_per_user = 12\r\n"
            "conn_fail_cnt = 5;");  // ended by ';' at the end of the file
  ASSERT_EQ(load_setups(bin_.c_str()), -1);
  EXPECT_EQ(task_thd_num, 32);
  EXPECT_STREQ(def_compatible_mode, "oracle");
  EXPECT_EQ(max_conn_num, 77);
  EXPECT_TRUE(def_empty_str_as_null);
  EXPECT_EQ(session_per_user, 12);
  EXPECT_EQ(conn_fail_cnt, 5);
  // The file is rewritten canonically with the loaded values.
  std::string f = read_file(ini_);
  EXPECT_NE(f.find("    task_thd_num = 32;"), std::string::npos);
  EXPECT_EQ(f.find("no_such_parameter"), std::string::npos);
}

// What cannot be read as one entry stops the start with the file, the line
// and the name, instead of being dropped or merged into the next entry (with
// line feeds only, "max_conn_num = ${1}64" once ran into the next line and
// set max_conn_num to the next entry's value). An empty file is refused.
TEST_F(ParamsTest, MalformedEntriesStopTheStartWithTheirLine) {
  const struct {
    std::string text;
    const char *message;
  } cases[] = {
      {"listen_port = 5138;\nmax_conn_num = ${1}64\nsession_per_user = 12;\n",
       "line 2: entry not ended by ';' 'max_conn_num'"},
      {"listen_port = 5138;\r\nmax_conn_num = 5 = 77;\r\n", "line 2: a second '=' in the entry 'max_conn_num'"},
      {"listen_port = 5138;\r\n\r\nsession_per_user = 12", "line 3: entry not ended by ';' 'session_per_user'"},
      {"max_conn_num = ;\r\n", "line 1: entry without a value 'max_conn_num'"},
      {"max_conn_num 5;\r\n", "line 1: entry without '=' 'max_conn_num5'"},
      {"= 5;\r\n", "line 1: entry without a name ''"},
      {"listen_port" + std::string(60, 'x') + " = 2000;\r\n", "line 1: name too long in the entry"},
      {"conn_fail_cnt = 5;\r\nmax_conn_num = " + std::string(300, '9') + ";\r\n",
       "line 2: value too long in the entry 'max_conn_num'"},
      {"", "holds no parameter,startup fails"},
      {"# only a comment\r\n\r\n", "holds no parameter,startup fails"},
  };
  for (auto &c : cases) {
    write_ini(c.text);
    EXPECT_EQ(load_setups(bin_.c_str()), 3) << c.text;
    close_setups();
    std::string events = read_file("ZPLOG/EVENT.LOG");
    EXPECT_NE(events.find(c.message), std::string::npos) << c.text;
    EXPECT_NE(events.find("SETUP/zept.ini"), std::string::npos) << c.text;
    EXPECT_EQ(max_conn_num, 1024) << c.text;
  }
  // A rejected value names its line as well.
  write_ini("listen_port = 5138;\r\nmax_conn_num = ${1}64;\r\n");
  EXPECT_EQ(load_setups(bin_.c_str()), 3);
  EXPECT_NE(read_file("ZPLOG/EVENT.LOG").find("system parameter(max_conn_num=${1}64) error,startup fails (line 2 of "),
            std::string::npos);
}

TEST_F(ParamsTest, BadValuesStopTheStartWithStatus3) {
  const struct {
    const char *line;
    const char *event;
    const char *range;
  } cases[] = {
      {"listen_port = 80;\r\n", "system parameter(listen_port=80) error,startup fails", "[1024,65535]"},
      {"block_size = 4000;\r\n", "system parameter(block_size=4000) error,startup fails",
       "{2048,4096,8192,16384}"},
      {"send_warning = maybe;\r\n", "system parameter(send_warning=maybe) error,startup fails", "true|false"},
      {"task_thd_num = 1x;\r\n", "system parameter(task_thd_num=1x) error,startup fails", "[4,10000]"},
      {"analyze_time = 25:00:00;\r\n", "system parameter(analyze_time=25:00:00) error,startup fails",
       "[00:00:00,23:59:59]"},
      {"def_timezone = GMT+15:00;\r\n", "system parameter(def_timezone=GMT+15:00) error,startup fails",
       "[GMT-12:59,GMT+14:59]"},
      {"def_charset = klingon;\r\n", "system parameter(def_charset=klingon) error,startup fails",
       "{UTF8,GBK,GB18030,BINARY,etc.For details see show charsets}"},
      {"def_timefmt = \"DD-MON-YYYY\";\r\n", "system parameter(def_timefmt=DD-MON-YYYY) error,startup fails",
       "{YYYY-MM-DD HH24:MI:SS,YYYYMMDDHH24MISS,etc.}"},
      {"def_timefmt = \"QQ\";\r\n", "system parameter(def_timefmt=QQ) error,startup fails",
       "{YYYY-MM-DD HH24:MI:SS,YYYYMMDDHH24MISS,etc.}"},
  };
  for (auto &c : cases) {
    write_ini(c.line);
    EXPECT_EQ(load_setups(bin_.c_str()), 3) << c.line;
    close_setups();
    EXPECT_NE(read_file("ZPLOG/EVENT.LOG").find(c.event), std::string::npos) << c.line;
    EXPECT_NE(read_file("ZPLOG/ERROR.LOG").find(c.range), std::string::npos) << c.line;
    EXPECT_EQ(curr_thd()->err_no, ERR_SYSVAR_ILLEGAL);
  }
}

TEST_F(ParamsTest, StartIniOverridesTheFile) {
  write_ini("task_thd_num = 20;\r\nmax_conn_num = 30;\r\n");
  opt_start_ini = "task_thd_num=32,max_conn_num=200";
  ASSERT_EQ(load_setups(bin_.c_str()), -1);
  EXPECT_EQ(task_thd_num, 32);
  EXPECT_EQ(max_conn_num, 200);

  const struct {
    const char *opt;
    int status;
  } cases[] = {
      {"task_thd_num=32, max_conn_num=200", 255},
      {"task_thd_num=", 255},
      {"=5", 255},
      {"listen_port=80", 3},
  };
  for (auto &c : cases) {
    close_setups();
    opt_start_ini = c.opt;
    EXPECT_EQ(load_setups(bin_.c_str()), c.status) << c.opt;
  }
  close_setups();
  std::string long_name = std::string(64, 'n') + "=1";
  opt_start_ini = long_name.c_str();
  EXPECT_EQ(load_setups(bin_.c_str()), 255);
}

TEST_F(ParamsTest, SecondInstanceExitsWithZero) {
  ASSERT_EQ(load_setups(bin_.c_str()), -1);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  ProcGuard guard;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close_setups();  // the child's copy of the descriptor; the parent keeps its lock
    int rc = load_setups(bin_.c_str());
    std::fflush(stdout);
    _exit(rc == 0 ? 0 : 1);
  }
  guard.add_child(pid);
  close(pipefd[1]);
  int status = wait_child(pid, 30000);
  guard.forget(pid);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(pipefd[0]);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Another instance is running."), std::string::npos);
}

TEST_F(ParamsTest, OnlineChanges) {
  ASSERT_EQ(load_setups(bin_.c_str()), -1);
  try {
    modify_setup("listen_port", "6000");
    FAIL();
  } catch (ZPEx1 &e) {
    EXPECT_EQ(e.number, ERR_SYSVAR_1020);
  }
  try {
    modify_setup("size_per_chunk", "16");
    FAIL();
  } catch (ZPEx1 &e) {
    EXPECT_EQ(e.number, ERR_SYSVAR_CANNOT_MODIFY);
  }
  EXPECT_EQ(listen_port, 5138);
  EXPECT_EQ(size_per_chunk, 8);
  EXPECT_FALSE(modify_setup("no_such", "1"));

  try {
    modify_setup("max_conn_num", "0");
    FAIL();
  } catch (ZPEx1 &e) {
    EXPECT_EQ(e.number, ERR_SYSVAR_ILLEGAL);
  }
  EXPECT_EQ(max_conn_num, 1024) << "a rejected value changes nothing";

  send_warning = false;
  ASSERT_TRUE(modify_setup("SEND_WARNING", "on"));
  EXPECT_TRUE(send_warning);
  EXPECT_NE(read_file("ZPLOG/TRACE.LOG").find("set send_warning to true; (old: false, ip: )"),
            std::string::npos);
  ASSERT_TRUE(modify_setup("max_conn_num", "300"));
  EXPECT_NE(read_file("ZPLOG/TRACE.LOG").find("set max_conn_num  to 300;(old: 1024, ip: )"),
            std::string::npos);
  ASSERT_TRUE(modify_setup("def_timefmt", "YYYYMMDD"));
  EXPECT_NE(read_file("ZPLOG/TRACE.LOG").find("set def_timefmt  to 'YYYYMMDD';(old: 'YYYY-MM-DD HH24:MI:SS'"),
            std::string::npos);
  std::string f = read_file(ini_);
  EXPECT_NE(f.find("    send_warning = true;"), std::string::npos);
  EXPECT_NE(f.find("    max_conn_num = 300;"), std::string::npos);
  EXPECT_NE(f.find("    def_timefmt = \"YYYYMMDD\";"), std::string::npos);
  // A value that looks like a format is stored and traced as it stands.
  ASSERT_TRUE(modify_setup("def_compatible_mode", "MYSQL"));
  EXPECT_FALSE(modify_setup("", "x"));
}

// A text value is written into zept.ini between quotes on one line: one that
// would close the quotes or start a line is refused, and the file stays as
// it was (no other parameter can be slipped into it).
TEST_F(ParamsTest, TextValuesCannotBreakTheFile) {
  ASSERT_EQ(load_setups(bin_.c_str()), -1);
  ASSERT_TRUE(modify_setup("def_timefmt", "YYYYMMDD"));
  const std::string before = read_file(ini_);
  for (const char *v : {"YYYY\"\r\nfile_table_dir = \"/etc\";\r\nX", "YYYY\nMM", "YYYY\"MM", "YYYY\tMM"}) {
    try {
      modify_setup("def_timefmt", v);
      ADD_FAILURE() << v;
    } catch (ZPEx1 &e) {
      EXPECT_EQ(e.number, ERR_SYSVAR_ILLEGAL) << v;
    }
  }
  EXPECT_STREQ(def_timefmt, "YYYYMMDD");
  EXPECT_EQ(read_file(ini_), before);
}

std::string shown;
void show_send(SessionState *, const void *data, int len) { shown.append(static_cast<const char *>(data), (size_t)len); }
void show_flush(SessionState *) {}

TEST_F(ParamsTest, ShowSetupsSendsOneRowPerParameter) {
  const DBCOps ops = {show_send, show_flush};
  SessionState dbc{};
  dbc.ops = &ops;
  shown.clear();
  show_setups(&dbc);
  // First row: listen_port, "T", "R/W", its description, each with a
  // big-endian length.
  std::string desc = find_setup("listen_port")->descri;
  std::string first = std::string("R") + std::string("\0\0\0\x0blisten_port", 15) + std::string("\0\0\0\x01T", 5) +
                      std::string("\0\0\0\x03R/W", 7) + std::string("\0\0\0", 3) + (char)desc.size() + desc;
  EXPECT_EQ(shown.substr(0, first.size()), first);
  int rows = 0;
  for (size_t p = 0; p < shown.size(); rows++) {
    ASSERT_EQ(shown[p], 'R');
    p++;
    for (int k = 0; k < 4; k++) {
      uint32_t n = (uint32_t)(unsigned char)shown[p] << 24 | (uint32_t)(unsigned char)shown[p + 1] << 16 |
                   (uint32_t)(unsigned char)shown[p + 2] << 8 | (unsigned char)shown[p + 3];
      p += 4 + n;
    }
  }
  EXPECT_EQ(rows, 181);
  EXPECT_NE(shown.find(std::string("\0\0\0\x0esize_per_chunk", 18) + std::string("\0\0\0\x01T", 5) +
                       std::string("\0\0\0\x01R", 5)),
            std::string::npos)
      << "a parameter SET may not change is read-only";
}

TEST_F(ParamsTest, IdentifierLengthCheck) {
  EXPECT_NO_THROW(check_ident_length_func(3, 128, 10, 127));
  try {
    check_ident_length_func(3, 128, 10, 128);
    FAIL();
  } catch (ZPEx1 &e) {
    EXPECT_EQ(e.number, NAME_TOO_LONG);
    EXPECT_STREQ(curr_thd()->err_msg, "名字超长(超过128字节)");
  }
}

TEST_F(ParamsTest, ScheduleGroupsFollowTheNetworkThreads) {
  ASSERT_EQ(load_setups(bin_.c_str()), -1);
  tcp_thd_num = 3;
  task_thd_num = 5;
  ajust_task_sched_grp(0);
  EXPECT_EQ(task_thd_num, 16);  // 4 x (3 + 1) groups
  task_thd_num = 5000;
  ajust_task_sched_grp(0);
  EXPECT_EQ(task_thd_num, 1024);  // at most 256 per group
}

}  // namespace
