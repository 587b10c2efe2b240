// The server file functions over a fresh installation: who may call them,
// how database paths map, which files the deleting and renaming functions
// refuse to touch, and how a container's first entry tells its kind.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/process.h"
#include "storage/backup_file.h"
#include "storage/file_func.h"
#include "test_mount_fixture.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

using Arg = std::optional<std::string>;
using Fn = void (*)(SysFuncArgs *, ZPVar *);

class FileFuncTest : public StoreDir {
 protected:
  void SetUp() override {
    StoreDir::SetUp();
    saved_user_ = curr_thd()->user_id;
    curr_thd()->user_id = 1;
  }
  void TearDown() override {
    curr_thd()->user_id = saved_user_;
    StoreDir::TearDown();
  }

  // Runs a handler on the arguments (nullopt for NULL); the result cell is
  // copied out as: "NULL", "T"/"F" for a BOOLEAN, the text, or the number.
  static std::string call(Fn fn, std::vector<Arg> in, bool number = false) {
    std::vector<ZPVar> cells(in.size());
    std::vector<TypeID> types(in.size(), 30);
    for (size_t i = 0; i < in.size(); i++) {
      cells[i] = ZPVar{};
      if (in[i]) var_set_bytes(&cells[i], in[i]->data(), static_cast<uint32_t>(in[i]->size()));
    }
    SysFuncArgs args{static_cast<int>(in.size()), types.data(), cells.data()};
    ZPVar r{};
    std::string out;
    try {
      fn(&args, &r);
    } catch (...) {
      for (ZPVar &c : cells) var_free(&c);
      var_free(&r);
      throw;
    }
    if (var_is_null(&r)) {
      out = "NULL";
    } else if (number) {
      int64_t v = 0;
      std::memcpy(&v, var_data(&r), 8);
      out = std::to_string(v);
    } else if (r.len == 1 && (var_data(&r)[0] == 0 || var_data(&r)[0] == 1)) {
      out = var_data(&r)[0] ? "T" : "F";
    } else {
      out.assign(var_data(&r), r.len);
    }
    for (ZPVar &c : cells) var_free(&c);
    var_free(&r);
    return out;
  }
  int32_t saved_user_ = 0;
};

using namespace file_func;

// Every function refuses any other user before it looks at its arguments,
// NULL ones included, and touches nothing.
TEST_F(FileFuncTest, OnlyTheAdministratorMayCallAny) {
  write_file("BACKUP/keep.txt", "k");
  struct Case {
    Fn fn;
    std::vector<Arg> args;
  } const cases[] = {
      {dir_exists, {Arg{}}},           {get_os_path, {Arg{}}},
      {file_exists, {Arg{}}},          {os_file_exists, {Arg{}}},
      {file_len, {Arg{}}},             {drop_file, {Arg{}}},
      {drop_os_file, {Arg{}}},         {move_file, {Arg{}, Arg{}}},
      {move_os_file, {Arg{}, Arg{}}},  {test_backf_type, {Arg{}}},
      {drop_file, {"/BACKUP/keep.txt"}}, {drop_os_file, {"BACKUP/keep.txt"}},
      {move_os_file, {"BACKUP/keep.txt", "BACKUP/gone.txt"}},
  };
  for (int32_t user : {0, 2, 3}) {
    curr_thd()->user_id = user;
    for (const Case &c : cases) EXPECT_EQ(raised([&] { call(c.fn, c.args); }), ERR_NO_AUTH) << user;
  }
  EXPECT_TRUE(exists("BACKUP/keep.txt"));
}

TEST_F(FileFuncTest, NullArgumentsGiveFalseOrNull) {
  struct Case {
    Fn fn;
    std::vector<Arg> args;
    const char *want;
  } const cases[] = {
      {dir_exists, {Arg{}}, "F"},      {get_os_path, {Arg{}}, "NULL"},
      {file_exists, {Arg{}}, "F"},     {os_file_exists, {Arg{}}, "F"},
      {drop_file, {Arg{}}, "F"},       {drop_os_file, {Arg{}}, "F"},
      {move_file, {"/BACKUP/a.log", Arg{}}, "F"},
      {move_os_file, {Arg{}, "b.dbf"}, "F"},
      {test_backf_type, {Arg{}}, "NULL"},
  };
  for (const Case &c : cases) EXPECT_EQ(call(c.fn, c.args), c.want);
  EXPECT_EQ(call(file_len, {Arg{}}, true), "NULL");
}

// A database path maps when it starts with a mount name (any letter case)
// and no ".." in it climbs out of that mount; the file system is not asked.
TEST_F(FileFuncTest, DatabasePathsMapOnlyInsideTheirMount) {
  struct Case {
    const char *path;
    const char *os;  // null: no machine path
  } const cases[] = {
      {"/DATA/x", "./ZHOME/DATA/x"},
      {"/backup/sub/f", "./BACKUP/sub/f"},
      {"/BACKUP/a/../b", "./BACKUP/b"},
      {"/BACKUP", "./BACKUP"},
      {"/NOMOUNT/x", nullptr},
      {"DATA/x", nullptr},
      {"/BACKUPX/f", nullptr},
      {"/DATA/../CATA/ZEPT.CTL", nullptr},
      {"/BACKUP/../BACKUP/f", nullptr},
      {"/BACKUP/../../SETUP/trust.ini", nullptr},
      {"/..", nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(call(get_os_path, {c.path}), c.os ? c.os : "NULL") << c.path;
    EXPECT_EQ(call(dir_exists, {c.path}), c.os ? "T" : "F") << c.path;
  }
}

TEST_F(FileFuncTest, LookMeasureRenameAndDrop) {
  write_file("BACKUP/a.txt", "hello");
  EXPECT_EQ(call(file_exists, {"/BACKUP/a.txt"}), "T");
  EXPECT_EQ(call(file_exists, {"/BACKUP/none.txt"}), "F");
  EXPECT_EQ(call(os_file_exists, {"BACKUP/a.txt"}), "T");
  EXPECT_EQ(call(file_len, {"/BACKUP/a.txt"}, true), "5");
  EXPECT_EQ(call(file_len, {"/BACKUP/none.txt"}, true), "NULL");
  EXPECT_EQ(call(file_len, {"/BACKUP"}, true), "NULL");  // a directory cannot be opened to write

  EXPECT_EQ(call(move_file, {"/BACKUP/a.txt", "/BACKUP/b.txt"}), "T");
  EXPECT_EQ(read_file("BACKUP/b.txt"), "hello");
  EXPECT_FALSE(exists("BACKUP/a.txt"));
  EXPECT_EQ(call(move_file, {"/BACKUP/b.txt", "/NOMOUNT/c.txt"}), "F");
  EXPECT_EQ(call(move_os_file, {"BACKUP/b.txt", "BACKUP/c.txt"}), "T");
  EXPECT_EQ(call(drop_file, {"/BACKUP/c.txt"}), "T");
  EXPECT_FALSE(exists("BACKUP/c.txt"));
  EXPECT_EQ(call(drop_file, {"/BACKUP/c.txt"}), "F");

  write_file("d.txt", "d");
  EXPECT_EQ(call(drop_os_file, {"d.txt"}), "T");
  EXPECT_FALSE(exists("d.txt"));
  EXPECT_EQ(call(drop_os_file, {"d.txt"}), "F");
}

// The system's files by name, the setup directory and the control file copy
// by location: each refusal raises 996 and leaves every file as it was.
TEST_F(FileFuncTest, SystemFilesAreNeverDroppedOrRenamed) {
  write_file("a.txt", "a");
  write_file("SETUP/trust.ini", "rules");
  write_file("ZHOME/CATA/ctl.bak", "copy");
  ASSERT_EQ(symlink("SETUP", "setup_link"), 0);
  ASSERT_EQ(mkdir("bin/sub", 0770), 0);
  std::snprintf(install_dir, sizeof install_dir, "%s/bin/sub", dir_.c_str());  // its ../SETUP is bin/SETUP
  ASSERT_EQ(mkdir("bin/SETUP", 0770), 0);
  write_file("bin/SETUP/zept.ini", "x");
  struct Case {
    Fn fn;
    std::vector<Arg> args;
  } const cases[] = {
      {drop_file, {"data/x.dbf"}},
      {drop_file, {"/DATA/SYSTEM.Dbf"}},
      {drop_os_file, {"ZPLOG/ERROR.log"}},
      {move_os_file, {"a.txt", "b.log"}},
      {move_os_file, {"x.ctl", "a.txt"}},
      {move_file, {"/BACKUP/a.sys", "/BACKUP/b"}},
      {drop_os_file, {"SETUP/trust.ini"}},
      {drop_os_file, {"./SETUP/../SETUP/trust.ini"}},
      {move_os_file, {"a.txt", "SETUP/trust.ini"}},
      {move_os_file, {"a.txt", "setup_link/trust.ini"}},
      {move_os_file, {"SETUP", "moved"}},
      {move_os_file, {".", "moved"}},
      {drop_os_file, {"bin/SETUP/zept.ini"}},
      {drop_os_file, {"ZHOME/CATA/ctl.bak"}},
      {move_file, {"/CATA/CTL.BAK", "/CATA/x"}},
      {move_file, {"/BACKUP/x", "/CATA/Ctl.Bak"}},
  };
  for (const Case &c : cases) EXPECT_EQ(raised([&] { call(c.fn, c.args); }), 996) << *c.args[0];
  install_dir[0] = 0;
  for (const char *p : {"a.txt", "SETUP/trust.ini", "ZHOME/CATA/ctl.bak", "bin/SETUP/zept.ini"})
    EXPECT_TRUE(exists(p)) << p;
  EXPECT_EQ(read_file("SETUP/trust.ini"), "rules");
  // A ".." out of the mount maps to nothing: no rename, no error.
  EXPECT_EQ(call(move_file, {"/BACKUP/a", "/BACKUP/../../SETUP/trust.ini"}), "F");
}

// A container in memory: its first entry's name and data, and the entries
// it holds.
class FakeContainer : public BackupFile {
 public:
  FakeContainer(const char *first, std::string data, bool has_tables)
      : first_(first), data_(std::move(data)), has_tables_(has_tables) {}
  const char *first_entry() override { return first_; }
  int64_t read_file(void *buf, int64_t count) override {
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size() - pos_));
    std::memcpy(buf, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return n;
  }
  bool to_entry(const char *name) override { return has_tables_ && std::strcmp(name, "$SYS_TABLES") == 0; }
  void entry_begin(const char *) override {}
  void entry_end() override {}
  const char *next_entry() override { return nullptr; }
  void to_entry_begin() override {}
  bool to_entry_end() override { return false; }
  int64_t write_file(const void *, int64_t n) override { return n; }
  void delete_entry(const char *) override {}
  void close_file() override {}
  void set_encrypt_mode(int, const char *, int) override {}
  void init_encryptor() override {}
  void encrypt(char *, int64_t) override {}
  void decrypt(char *, int64_t) override {}
  void set_compress_mode(int) override {}

 private:
  const char *first_;
  std::string data_;
  size_t pos_ = 0;
  bool has_tables_;
};

std::string dump_head(uint32_t n) {
  std::string s = "S";
  s.append(reinterpret_cast<const char *>(&n), 4);
  s.append(n, 'z');
  return s;
}

TEST(FileContainerKind, FirstEntryNameTellsTheKind) {
  struct Case {
    const char *first;
    std::string data;
    bool has_tables;
    const char *kind;
  } const cases[] = {
      {"ZP Dump File", dump_head(3), true, "db_exp"},
      {"ZP dump file v2", dump_head(0), false, "tab_exp"},
      {"ZP Dump File", "S", false, "tab_exp"},  // no length: nothing to skip
      {"ZP Backup File", "", true, "sys_back"},
      {"ZP BACKUP FI", "", false, "sys_back"},
      {"ZP Other File", "", true, "unknown"},
      {"NoSpace", "", true, "unknown"},
      {nullptr, "", true, "unknown"},
  };
  for (const Case &c : cases) {
    FakeContainer bf(c.first, c.data, c.has_tables);
    EXPECT_STREQ(container_kind(&bf), c.kind) << (c.first ? c.first : "(none)");
  }
  for (const char *data : {"X", ""}) {
    FakeContainer bad("ZP Dump File", data, true);
    EXPECT_THROW(container_kind(&bad), ZPEx);
    EXPECT_EQ(curr_thd()->err_no, ERR_DATA_FORMAT);
  }
}

// A mapped path is read as a container: a dump file by its entries, any
// other file (or none) "unknown".
TEST_F(FileFuncTest, BackfileTypeReadsTheContainer) {
  write_file("BACKUP/f.bak", "x");
  EXPECT_EQ(call(test_backf_type, {"/BACKUP/f.bak"}), "unknown");
  EXPECT_EQ(call(test_backf_type, {"/NOMOUNT/f.bak"}), "unknown");
}

}  // namespace
