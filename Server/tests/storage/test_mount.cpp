// Mount table: mount.ini, the standard mounts, path normalisation and the
// mapping in both directions, listings and removal.
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "frame/node_id.h"
#include "server/startup.h"
#include "test_mount_fixture.h"

namespace {

// Turns null into the text "<null>", so table-driven cases can compare mappings that fail and
// mappings that succeed with the same check. Building a std::string straight from a null pointer
// would be undefined behaviour.
std::string str_or_null(const char *s) { return s ? std::string(s) : std::string("<null>"); }

// Walks the global list without taking a lock, so threads that add mounts must be joined before
// this is called.
int mount_count() {
  int n = 0;
  for (DirEntry *e = fir_mount; e; e = e->next) n++;
  return n;
}

class MountTest : public StoreDir {};

class FreshMountFile : public StoreDir {
 protected:
  void SetUp() override {
    // Must be cleared before the base SetUp runs, because that is where the flag decides whether
    // the standard mounts are loaded.
    with_mounts_ = false;
    StoreDir::SetUp();
  }
};

TEST_F(FreshMountFile, InitSetupWritesTheStandardMountsThenTheyLoadAsSystemMounts) {
  load_mount_info((dir_ + "/bin").c_str());
  EXPECT_TRUE(exists("SETUP/mount.ini"));
  // Loading creates the missing file but adds no mounts; the eight entries counted below appear
  // only with save_mount.
  EXPECT_EQ(fir_mount, nullptr);
  save_mount();
  EXPECT_EQ(read_file("SETUP/mount.ini"),
            "\r\n/ZPLOG      ./ZPLOG\r\n/CATA      ./ZHOME/CATA\r\n/DATA      ./ZHOME/DATA"
            "\r\n/TEMP      ./ZHOME/TEMP\r\n/REDO      ./ZHOME/REDO\r\n/BACKUP      ./BACKUP"
            "\r\n/ARCH      ./ZHOME/ARCH\r\n/UNDO      ./ZHOME/UNDO");
  // Added at run time: in the table at once, marked as mounts after a reload.
  ASSERT_EQ(mount_count(), 8);
  EXPECT_EQ(fir_mount->is_sys, 0);
  // A null directory rereads the same mount.ini. The count staying at 8 shows that a reload
  // replaces the table; appending would give 16.
  load_mount_info(nullptr);
  ASSERT_EQ(mount_count(), 8);
  for (DirEntry *e = fir_mount; e; e = e->next) {
    EXPECT_EQ(e->is_sys, 1);
    EXPECT_EQ(e->is_dir, 1);
  }
  EXPECT_STREQ(find_path_map("/UNDO"), "./ZHOME/UNDO");
  EXPECT_EQ(find_path_map("/undo"), nullptr);  // exact name only
}

TEST_F(FreshMountFile, StartUpMakesEveryStandardDirectoryAndKeepsConfiguredOnes) {
  // Mixes a space, a newline, a tab and a trailing blank, all of which have to work as token
  // separators.
  write_file("SETUP/mount.ini", "/DATA ./mydata\n/EXTRA\t./extra ");
  load_mount_info((dir_ + "/bin").c_str());
  ASSERT_TRUE(init_std_mounts());
  for (const char *d : {"ZPLOG", "ZHOME", "ZHOME/CATA", "ZHOME/TEMP", "ZHOME/REDO", "BACKUP", "ZHOME/ARCH",
                        "ZHOME/UNDO", "mydata"})
    EXPECT_TRUE(exists(d)) << d;
  EXPECT_FALSE(exists("ZHOME/DATA"));
  EXPECT_FALSE(exists("extra"));  // not a standard mount: left alone
  EXPECT_STREQ(find_path_map("/DATA"), "./mydata");
  // Eight standard names plus /EXTRA. The configured /DATA stands in for the standard one instead
  // of adding a tenth entry.
  EXPECT_EQ(mount_count(), 9);
}

TEST_F(FreshMountFile, OddTokenIsDroppedAndLongTokensAreKept) {
  std::string dir255(255, 'd');
  std::string dir300(300, 'e');
  // Five tokens make two pairs and a lone /C. The 45 bytes cut from the 300-byte token must be
  // discarded: read as a token of their own, they would pair with /C and give a third mount.
  write_file("SETUP/mount.ini", "/A " + dir255 + "\r\n/B " + dir300 + " /C");
  load_mount_info((dir_ + "/bin").c_str());
  ASSERT_EQ(mount_count(), 2);
  EXPECT_EQ(std::string(find_path_map("/A")), dir255);
  EXPECT_EQ(std::string(find_path_map("/B")), std::string(255, 'e'));  // cut at 255 bytes
  EXPECT_EQ(find_path_map("/C"), nullptr);
}

TEST_F(MountTest, NormalisesDatabasePaths) {
  // In the first case "." vanishes and ".." takes back B, leaving /A/C. "A//B" has no leading
  // slash and comes back as given, "..." is an ordinary name, a final "/." stays, and "/A/.."
  // becomes an empty string rather than "/".
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/A/./B/../C", "/A/C"}, {"A//B", "A//B"}, {"/A/.", "/A/."}, {"/A/..", ""},
      {"/A/.../B", "/A/.../B"}, {"/", "/"}, {"/a/b//./c/", "/a/b/c"}, {"x", "x"},
  };
  for (const Case &c : cases) {
    const char *r = normalized_db_path(c.in);
    EXPECT_STREQ(r, c.out) << c.in;
  }
  const char *same = "/DATA/X.DBF";
  EXPECT_EQ(normalized_db_path(same), same);  // unchanged paths are not copied
  // The first ".." uses up DATA and the second would climb above the root, which raises an error
  // instead of stopping at "/". The message quotes the path as the caller wrote it.
  EXPECT_EQ(raised([] { normalized_db_path("/DATA/../../X"); }), ERR_INVALID_PATH);
  EXPECT_NE(last_err_msg().find("/DATA/../../X"), std::string::npos);
  EXPECT_EQ(raised([] { normalized_db_path("/.."); }), ERR_INVALID_PATH);
}

TEST_F(MountTest, MapsDatabasePathsThroughTheFirstCoveringMount) {
  // The mount name matches without regard to case, unlike in find_path_map, and only up to a
  // component boundary, so /DATAX is not covered by /DATA. The rest of the path keeps its case.
  // Normalisation comes before the lookup, which is why /DATA/../CATA/X lands in CATA.
  struct Case {
    const char *db, *os;
  } cases[] = {
      {"/data/x.dbf", "./ZHOME/DATA/x.dbf"},
      {"/DATA", "./ZHOME/DATA"},
      {"/DATAX/y", nullptr},
      {"/DATA/../CATA/X", "./ZHOME/CATA/X"},
      {"/NOPE/X", nullptr},
      {"/ZPLOG/EVENT.LOG", "./ZPLOG/EVENT.LOG"},
  };
  for (const Case &c : cases) {
    char *os = db_path_to_os_path(c.db);
    EXPECT_EQ(str_or_null(os), str_or_null(c.os)) << c.db;
  }
  EXPECT_EQ(raised([] { db_path_to_os_path("/DATA/../../X"); }), ERR_INVALID_PATH);

  // Two mounts covering the same path: the earlier one wins, not the longer.
  add_mount("/DATA/SUB", "./elsewhere");
  EXPECT_EQ(str_or_null(db_path_to_os_path("/DATA/SUB/F")), "./ZHOME/DATA/SUB/F");
  EXPECT_EQ(find_dir("/data/sub/f"), find_dir("/DATA"));
}

TEST_F(MountTest, MapsOsPathsBack) {
  // The directory part matches in any case, but the result takes the mount's own spelling, so
  // ./zhome/data gives /DATA. A backslash also ends the directory part and is kept in the result.
  struct Case {
    const char *os, *db;
  } cases[] = {
      {"./ZHOME/DATA/X.DBF", "/DATA/X.DBF"},
      {"./zhome/data/X.DBF", "/DATA/X.DBF"},
      {"./ZHOME/DATA\\X.DBF", "/DATA\\X.DBF"},
      {"./ZHOME/DATA", "/DATA"},
      {"./ZHOME/DATAX", nullptr},
      {"/etc/passwd", nullptr},
  };
  for (const Case &c : cases) EXPECT_EQ(str_or_null(os_path_to_db_path(c.os)), str_or_null(c.db)) << c.os;
}

TEST_F(MountTest, SymbolicLinksMustNotLeadOutOfTheMount) {
  ASSERT_EQ(mkdir("outside", 0770), 0);
  ASSERT_EQ(symlink((dir_ + "/outside").c_str(), "ZHOME/DATA/out"), 0);
  ASSERT_EQ(symlink("/nonexistent/target", "ZHOME/DATA/dangling"), 0);
  ASSERT_EQ(mkdir("ZHOME/DATA/sub", 0770), 0);
  // The relative target resolves beside the link, to ZHOME/DATA/sub, and so stays inside the
  // mount.
  ASSERT_EQ(symlink("sub", "ZHOME/DATA/inlink"), 0);
  EXPECT_EQ(raised([] { db_path_to_os_path("/DATA/out/X.DBF"); }), ERR_INVALID_PATH);
  EXPECT_EQ(raised([] { db_path_to_os_path("/DATA/out"); }), ERR_INVALID_PATH);
  // A link is refused even when its target does not exist, whereas plain components that are
  // missing, such as new/deeper below, are accepted so that files can still be created there.
  EXPECT_EQ(raised([] { db_path_to_os_path("/DATA/dangling"); }), ERR_INVALID_PATH);
  EXPECT_EQ(str_or_null(db_path_to_os_path("/DATA/inlink/X.DBF")), "./ZHOME/DATA/inlink/X.DBF");
  EXPECT_EQ(str_or_null(db_path_to_os_path("/DATA/new/deeper/X.DBF")), "./ZHOME/DATA/new/deeper/X.DBF");
}

TEST_F(MountTest, ListsDirectoriesAndMounts) {
  // Each spelling comes down to the root, whose listing is the mount table itself in table order.
  for (const char *p : {"/", "/.", "/X/..", "//"}) {
    DirList *l = get_dirs(p);
    ASSERT_NE(l, nullptr) << p;
    EXPECT_EQ(l->num, 8) << p;
    EXPECT_STREQ(l->first->db_path, "/ZPLOG");
    EXPECT_STREQ(l->first->os_path, "./ZPLOG");
  }
  // A path above the root gives null here, where db_path_to_os_path raises ERR_INVALID_PATH.
  EXPECT_EQ(get_dirs("/.."), nullptr);
  EXPECT_EQ(get_dirs("DATA"), nullptr);
  EXPECT_EQ(get_dirs("/NOPE"), nullptr);

  write_file("ZHOME/DATA/A.DBF", "x");
  ASSERT_EQ(mkdir("ZHOME/DATA/sub", 0770), 0);
  ASSERT_EQ(symlink("sub", "ZHOME/DATA/link"), 0);
  for (const char *p : {"/DATA", "/DATA/", "/data/.", "/DATA/sub/.."}) {
    DirList *l = get_dirs(p);
    ASSERT_NE(l, nullptr) << p;
    EXPECT_EQ(l->num, 3) << p;
    // Keyed by name because the file system promises no order for directory entries.
    std::map<std::string, std::pair<int, std::string>> seen;
    for (DirEntry *e = l->first; e; e = e->next) seen[e->name] = {e->is_dir, str_or_null(e->db_path)};
    EXPECT_EQ(seen["A.DBF"], std::make_pair(0, std::string("/DATA/A.DBF")));
    EXPECT_EQ(seen["sub"], std::make_pair(1, std::string("/DATA/sub")));
    EXPECT_EQ(seen["link"], std::make_pair(0, std::string("/DATA/link")));  // a link is no directory
  }
}

TEST_F(MountTest, DropDirRemovesATreeWithoutFollowingLinks) {
  ASSERT_EQ(mkdir("keep", 0770), 0);
  write_file("keep/precious", "p");
  ASSERT_EQ(mkdir("ZHOME/DATA/t", 0770), 0);
  ASSERT_EQ(mkdir("ZHOME/DATA/t/u", 0770), 0);
  write_file("ZHOME/DATA/t/f1", "1");
  write_file("ZHOME/DATA/t/u/f2", "2");
  // The link sits two levels down, so the removal meets it while recursing; following it would
  // delete keep/precious.
  ASSERT_EQ(symlink((dir_ + "/keep").c_str(), "ZHOME/DATA/t/u/lnk"), 0);
  drop_dir("/DATA/t");
  EXPECT_FALSE(exists("ZHOME/DATA/t"));
  EXPECT_TRUE(exists("keep/precious"));
  EXPECT_TRUE(exists("ZHOME/DATA"));
  drop_dir("/");  // the root is no mount: nothing happens
  EXPECT_TRUE(exists("ZHOME/DATA"));
}

TEST_F(MountTest, ArchiveNamesAndNodeDirectories) {
  // The second argument is padded to five digits, so 37 becomes 00037.
  EXPECT_EQ(str_or_null(build_arch_path(2, 37)), "./ZHOME/ARCH/REDO_M2_N001_00037.ARH");
  EXPECT_EQ(std::string(make_path_name("./a", "b")), "./a/b");
  EXPECT_EQ(std::string(make_path_name("./a/", "b")), "./a/b");
  std::snprintf(install_dir, sizeof install_dir, "%s", "/opt/zept/bin");
  EXPECT_EQ(str_or_null(cata_install_dir(my_node_id)), "/opt/zept/bin");
  // The work directory is the install directory without its last component.
  EXPECT_EQ(str_or_null(cata_work_dir(my_node_id)), "/opt/zept");
  EXPECT_EQ(raised([] { cata_install_dir(my_node_id + 1); }), 1125);
  // install_dir is shared by the whole process, so the made-up path is cleared before another case
  // can see it.
  install_dir[0] = 0;
}

TEST_F(MountTest, MapsFromManyThreadsAtOnce) {
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; t++)
    ts.emplace_back([t, &bad] {
      for (int i = 0; i < 500; i++) {
        // Every path needs rewriting, for example /DATA/./d2/../f7 to /DATA/f7, so the threads
        // exercise normalisation as well as the lookup.
        std::string p = "/DATA/./d" + std::to_string(t) + "/../f" + std::to_string(i);
        char *os = db_path_to_os_path(p.c_str());
        if (!os || std::string(os) != "./ZHOME/DATA/f" + std::to_string(i)) bad++;
        // The caller owns the mapped path and releases it with mc_free.
        mc_free(os);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(MountTest, MountsAddedFromManyThreadsAllReachTheFile) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([t] {
      for (int i = 0; i < 20; i++) {
        std::string name = "/M" + std::to_string(t) + "_" + std::to_string(i);
        add_mount(name.c_str(), ("./m" + std::to_string(t)).c_str());
      }
    });
  for (auto &t : ts) t.join();
  // 8 standard mounts plus 4 threads times 20 names.
  EXPECT_EQ(mount_count(), 88);
  // Rereading the file shows that the last save held every thread's entries; a save made from an
  // older view of the table would lose some.
  load_mount_info(nullptr);
  EXPECT_EQ(mount_count(), 88);
  EXPECT_STREQ(find_path_map("/M3_19"), "./m3");
}

}  // namespace
