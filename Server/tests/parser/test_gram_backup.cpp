// BACKUP, EXPORT, RESTORE, IMPORT, LOAD TABLE and the encryption statements
// parsed into their nodes: every field a form sets, the defaults of absent
// clauses, the encryptor-number check, and the nodes' copy and comparison.
#include "gram_fixture.h"
#include "parser/gram_backup.h"
#include "parser/treefuncs.h"

namespace gram_backup_test {

// Takes long long so that one helper prints both the small kind and flag fields and the 64-bit
// transaction bounds, such as 9223372036854775807, without narrowing.
std::string n(long long v) { return std::to_string(v); }

// Prints every field checked by the BACKUP and EXPORT cases on one line. The cast trusts the tag
// this function is registered under, as the void pointer carries no type. An absent text prints as
// <null>, which keeps it apart from an empty one.
std::string dump_backup(const void *p) {
  auto b = static_cast<const BackupStmt *>(p);
  return "BACKUP{" + n(b->backup_kind) + ",obj=" + str_or(b->object) + ",path=" + str_or(b->path) +
         ",trans=" + n(b->trans_from) + ".." + n(b->trans_to) + ",incr=" + n(b->incremental) +
         ",app=" + n(b->append) + ",online=" + n(b->online) + ",enc=" + str_or(b->encryptor) +
         ",comp=" + n(b->compress) + ",par=" + n(b->parallel) + ",all=" + n(b->all_nodes) + "}";
}

// RESTORE, IMPORT and LOAD share this node, so a dump also shows the fields that a given form
// leaves at their defaults. The until field joins the time text and the transaction number with a
// slash. Separators are printed raw: a comma as field separator gives "fs=,,rs=", and a newline
// appears as a real line break.
std::string dump_import(const void *p) {
  auto i = static_cast<const ImportStmt *>(p);
  return "IMPORT{" + n(i->import_kind) + ",obj=" + str_or(i->object) + ",ren=" + str_or(i->rename_to) +
         ",path=" + str_or(i->path) + ",enc=" + str_or(i->encryptor) + ",until=" + str_or(i->until_time) + "/" +
         n(i->until_trans) + ",fs=" + str_or(i->field_sep) + ",rs=" + str_or(i->record_sep) +
         ",cols=" + (i->columns ? dump_list(i->columns) : "<null>") +
         ",q=" + (i->query ? dump_node(i->query) : "<null>") + ",app=" + n(i->append_mode) +
         ",mode=" + n(i->import_mode) + ",reidx=" + n(i->reindex) + ",par=" + n(i->parallel) +
         ",all=" + n(i->all_nodes) + "}";
}

std::string dump_create_encrypt(const void *p) {
  auto c = static_cast<const CreateEncryptStmt *>(p);
  return "CREENC{" + str_or(c->encryptor) + ",key=" + str_or(c->key_text) + "}";
}

// The node is printed without any field, so the pointer is not read.
std::string dump_drop_encrypt(const void *) { return "DROPENC{}"; }

std::string dump_encrypt(const void *p) {
  auto e = static_cast<const EncryptStmt *>(p);
  return "ENCRYPT{" + n(e->encrypt_kind) + ",obj=" + str_or(e->object) + ",no=" + n(e->encryptor_no) +
         ",enc=" + str_or(e->encryptor) + ",casc=" + n(e->cascade) + ",force=" + n(e->force) + "}";
}

// DECRYPT ALL has no names to print: its table list holds one null entry, shown as "-", so it
// dumps as [-] and not as an empty list.
std::string dump_decrypt(const void *p) { return "DECRYPT{" + dump_names(static_cast<const DecryptStmt *>(p)->tables) + "}"; }

std::string dump_start_encrypt(const void *p) {
  return "STARTENC{" + str_or(static_cast<const StartEncryptdb *>(p)->password) + "}";
}

// The initializer runs during static initialization, before the tests start, so dump_node can
// already print these nodes. The chain stops at the first call that returns false, leaving the
// later dumpers unregistered. The two codes at the end are those the error test below expects:
// 1170 for the encryptor number and 1392 for an out-of-range literal.
const bool registered = gram_dump_register(T_BackupStmt, dump_backup) &&
                        gram_dump_register(T_ImportStmt, dump_import) &&
                        gram_dump_register(T_CreateEncryptStmt, dump_create_encrypt) &&
                        gram_dump_register(T_DropEncryptStmt, dump_drop_encrypt) &&
                        gram_dump_register(T_EncryptStmt, dump_encrypt) &&
                        gram_dump_register(T_DecryptStmt, dump_decrypt) &&
                        gram_dump_register(T_StartEncryptdb, dump_start_encrypt) &&
                        gram_known_errors_add({1170, 1392});

// The expected dump is a std::string because some import cases build it by concatenation; the SQL
// stays a plain literal.
struct Case {
  const char *sql;
  std::string want;
};

// Parses each case into one node without errors, checks its dump, and that
// a copy dumps the same and compares equal.
void expect_backup_cases(GramTest *t, std::initializer_list<Case> cases,
                         const std::function<List *(const std::string &)> &parse) {
  (void)t;
  // A failed ASSERT returns from this helper only, which skips the remaining cases of the table; a
  // failed EXPECT lets the loop go on.
  for (const Case &c : cases) {
    List *l = parse(c.sql);
    // The length is checked before lfirst reads the list, so a refused statement is reported with
    // its error texts and no missing cell is read.
    ASSERT_EQ(length(l), 1) << c.sql << ": " << error_texts();
    // One node does not prove a clean parse: an encryptor number out of range reports an error and
    // still yields its node.
    EXPECT_EQ(curr_thd()->parse_errs, nullptr) << c.sql << ": " << error_texts();
    Node *orig = static_cast<Node *>(lfirst(l));
    EXPECT_EQ(dump_node(orig), c.want) << c.sql;
    Node *copy = clone_node(curr_mem(), orig);
    ASSERT_NE(copy, nullptr) << c.sql;
    // The dump and equal back each other up. A field that both the copy and the comparison left
    // out would pass equal, but would show here as a changed value.
    EXPECT_EQ(dump_node(copy), dump_node(orig)) << c.sql;
    EXPECT_TRUE(equal(copy, orig)) << c.sql;
  }
}

// Absent clauses differ by form. The degree is 1 for SYSTEM, DATABASE and EXPORT, but 0 for BACKUP
// of a table, user or schema, which take no PARALLEL. The transaction range is 0..0 for BACKUP and
// 0..-1 for an EXPORT without bounds. Compression is on unless NOCOMPRESS is written. A fractional
// bound is cut, so 3000000000.7 becomes 3000000000.
TEST_F(GramTest, BackupAndExportForms) {
  expect_backup_cases(this, {
      {"BACKUP DATABASE TO '/b'",
       "BACKUP{1,obj=<null>,path=/b,trans=0..0,incr=0,app=0,online=0,enc=<null>,comp=1,par=1,all=0}"},
      {"BACKUP SYSTEM INCREMENT APPEND TO '/b2' ONLINE ENCRYPTOR IS 'e1' NOCOMPRESS PARALLEL 4 ALL NODE",
       "BACKUP{0,obj=<null>,path=/b2,trans=0..0,incr=1,app=1,online=1,enc=e1,comp=0,par=4,all=1}"},
      {"BACKUP DATABASE ALL TO '/b' OFFLINE COMPRESS NOPARALLEL",
       "BACKUP{1,obj=<null>,path=/b,trans=0..0,incr=0,app=0,online=0,enc=<null>,comp=1,par=1,all=0}"},
      {"BACKUP TABLE s.t TO '/b'",
       "BACKUP{4,obj=S.T,path=/b,trans=0..0,incr=0,app=0,online=0,enc=<null>,comp=1,par=0,all=0}"},
      {"BACKUP USER u1 APPEND TO '/u' ENCRYPTOR IS 'e' NOCOMPRESS ALL NODE",
       "BACKUP{2,obj=U1,path=/u,trans=0..0,incr=0,app=1,online=0,enc=e,comp=0,par=0,all=1}"},
      {"BACKUP SCHEMA s1 TO '/s'",
       "BACKUP{3,obj=S1,path=/s,trans=0..0,incr=0,app=0,online=0,enc=<null>,comp=1,par=0,all=0}"},
      {"EXPORT DATABASE",
       "BACKUP{6,obj=<null>,path=<null>,trans=0..-1,incr=0,app=0,online=0,enc=<null>,comp=1,par=1,all=0}"},
      {"EXPORT DATABASE TRANSACTION BETWEEN 10 AND 20 ENCRYPTOR IS 'e' NOCOMPRESS PARALLEL 2",
       "BACKUP{6,obj=<null>,path=<null>,trans=10..20,incr=0,app=0,online=0,enc=e,comp=0,par=2,all=0}"},
      // bounds past the int32 range scan as numeric literals
      {"EXPORT TABLE t TRANSACTION BETWEEN 5 AND 9000000000",
       "BACKUP{7,obj=T,path=<null>,trans=5..9000000000,incr=0,app=0,online=0,enc=<null>,comp=1,par=1,all=0}"},
      {"EXPORT TABLE t TRANSACTION BETWEEN 3000000000.7 AND 9223372036854775807",
       "BACKUP{7,obj=T,path=<null>,trans=3000000000..9223372036854775807,incr=0,app=0,online=0,enc=<null>,"
       "comp=1,par=1,all=0}"},
  }, [this](const std::string &s) { return parse(s); });
}

// UNTIL fills either the time or the transaction number; CURRENT TIME is stored as the text NOW.
// RESTORE leaves the append mode at 0, while IMPORT and LOAD default to 1 and REPLACE sets 2. A
// LOAD degree pair is packed with the second number in the high half: PARALLEL 4, 2 gives 2 *
// 65536 + 4 = 131076. Terminators are decoded: x'0a' becomes a newline, and b'00101100' is 44, the
// comma.
TEST_F(GramTest, RestoreImportAndLoadForms) {
  // The run of fields from enc to cols and q as they print when none of their clauses is written;
  // cases that set one of them spell the run out.
  const std::string none = ",enc=<null>,until=<null>/0,fs=<null>,rs=<null>,cols=<null>,q=<null>";
  expect_backup_cases(this, {
      {"RESTORE SYSTEM FROM '/b'", "IMPORT{0,obj=<null>,ren=<null>,path=/b" + none +
                                       ",app=0,mode=0,reidx=0,par=1,all=0}"},
      {"RESTORE SYSTEM FROM '/b' ENCRYPTOR IS 'e' UNTIL CURRENT TIME PARALLEL 3",
       "IMPORT{0,obj=<null>,ren=<null>,path=/b,enc=e,until=NOW/0,fs=<null>,rs=<null>,cols=<null>,q=<null>,"
       "app=0,mode=0,reidx=0,par=3,all=0}"},
      {"RESTORE SYSTEM FROM '/b' UNTIL TIME '2026-01-02 03:04:05'",
       "IMPORT{0,obj=<null>,ren=<null>,path=/b,enc=<null>,until=2026-01-02 03:04:05/0,fs=<null>,rs=<null>,"
       "cols=<null>,q=<null>,app=0,mode=0,reidx=0,par=1,all=0}"},
      {"RESTORE SYSTEM FROM '/b' UNTIL TRANSACTION 77",
       "IMPORT{0,obj=<null>,ren=<null>,path=/b,enc=<null>,until=<null>/77,fs=<null>,rs=<null>,cols=<null>,"
       "q=<null>,app=0,mode=0,reidx=0,par=1,all=0}"},
      {"RESTORE SYSTEM FROM '/b' UNTIL TRANSACTION 12345678901",
       "IMPORT{0,obj=<null>,ren=<null>,path=/b,enc=<null>,until=<null>/12345678901,fs=<null>,rs=<null>,"
       "cols=<null>,q=<null>,app=0,mode=0,reidx=0,par=1,all=0}"},
      {"RESTORE DATABASE d1 FROM '/b' ENCRYPTOR IS 'e' WITH REINDEX PARALLEL 2 ALL NODE",
       "IMPORT{1,obj=D1,ren=<null>,path=/b,enc=e,until=<null>/0,fs=<null>,rs=<null>,cols=<null>,q=<null>,"
       "app=0,mode=0,reidx=1,par=2,all=1}"},
      {"RESTORE USER u FROM '/b'", "IMPORT{2,obj=U,ren=<null>,path=/b" + none + ",app=0,mode=0,reidx=0,par=1,all=0}"},
      {"RESTORE ALL TABLE FROM '/b'",
       "IMPORT{2,obj=<null>,ren=<null>,path=/b" + none + ",app=0,mode=0,reidx=0,par=1,all=0}"},
      {"RESTORE TABLE s.t RENAME TO s.t2 FROM '/b' PARALLEL 8 WITH REINDEX ALL NODE",
       "IMPORT{4,obj=S.T,ren=S.T2,path=/b" + none + ",app=0,mode=0,reidx=1,par=8,all=1}"},
      {"RESTORE SCHEMA s FROM '/b'", "IMPORT{3,obj=S,ren=<null>,path=/b" + none + ",app=0,mode=0,reidx=0,par=1,all=0}"},
      {"IMPORT TABLE t FROM STREAM",
       "IMPORT{5,obj=T,ren=<null>,path=<null>" + none + ",app=1,mode=1,reidx=0,par=0,all=0}"},
      {"IMPORT REPLACE TABLE t FROM STREAM RECORDS DELIMITED BY x'0a' FIELDS TERMINATED BY '|' USE MODE 3",
       "IMPORT{5,obj=T,ren=<null>,path=<null>,enc=<null>,until=<null>/0,fs=|,rs=\n,cols=<null>,q=<null>,"
       "app=2,mode=3,reidx=0,par=0,all=0}"},
      {"IMPORT APPEND TABLE t (a, b) FROM SELECT x, y FROM s",
       "IMPORT{5,obj=T,ren=<null>,path=<null>,enc=<null>,until=<null>/0,fs=<null>,rs=<null>,"
       "cols=[A,B],q=SELECT{[X,Y] from=[S]},"
       "app=1,mode=1,reidx=0,par=0,all=0}"},
      {"LOAD TABLE t FROM STREAM PARALLEL 4, 2",
       "IMPORT{6,obj=T,ren=<null>,path=<null>" + none + ",app=1,mode=0,reidx=0,par=131076,all=0}"},
      {"LOAD REPLACE TABLE t FROM STREAM RECORDS DELIMITED BY ';' FIELDS TERMINATED BY b'00101100'",
       "IMPORT{6,obj=T,ren=<null>,path=<null>,enc=<null>,until=<null>/0,fs=,,rs=;,cols=<null>,q=<null>,"
       "app=2,mode=0,reidx=0,par=1,all=0}"},
  }, [this](const std::string &s) { return parse(s); });
}

// BY takes a number or a literal, and each fills its own field: a number leaves the name null, a
// literal leaves the number 0. CASCADE and FORCE are separate flags. Unquoted object names fold to
// upper case, while names and keys given as literals keep theirs.
TEST_F(GramTest, EncryptionStatements) {
  expect_backup_cases(this, {
      {"CREATE ENCRYPTOR 'e1' BY 'k3y'", "CREENC{e1,key=k3y}"},
      {"DROP ENCRYPTOR", "DROPENC{}"},
      {"ENCRYPT DATABASE BY 2", "ENCRYPT{1,obj=<null>,no=2,enc=<null>,casc=0,force=0}"},
      {"ENCRYPT DATABASE BY 255 CASCADE FORCE", "ENCRYPT{1,obj=<null>,no=255,enc=<null>,casc=1,force=1}"},
      {"ENCRYPT USER u1 BY 7 CASCADE", "ENCRYPT{2,obj=U1,no=7,enc=<null>,casc=1,force=0}"},
      {"ENCRYPT TABLE s.t BY 9 FORCE", "ENCRYPT{3,obj=S.T,no=9,enc=<null>,casc=0,force=1}"},
      {"ENCRYPT DATABASE BY 'e1' FORCE", "ENCRYPT{1,obj=<null>,no=0,enc=e1,casc=0,force=1}"},
      {"ENCRYPT USER u1 BY 'e1' CASCADE", "ENCRYPT{2,obj=U1,no=0,enc=e1,casc=1,force=0}"},
      {"ENCRYPT TABLE t BY 'e2'", "ENCRYPT{3,obj=T,no=0,enc=e2,casc=0,force=0}"},
      {"DECRYPT ALL", "DECRYPT{[-]}"},
      {"DECRYPT TABLE t1, s.t2", "DECRYPT{[T1,S.T2]}"},
      {"START DATABASE WITH PASSWORD 'pw1'", "STARTENC{pw1}"},
  }, [this](const std::string &s) { return parse(s); });
}

// The encryptor number lies in 2 to 255; the node is built all the same.
// Out-of-range literals and misplaced clauses are refused.
TEST_F(GramTest, BackupAndEncryptionErrors) {
  // An empty error list marks a statement that must parse cleanly. The values 1 and 256 lie just
  // outside the allowed range, 2 and 255 on its ends. 2147483647 still fits an int, so it reaches
  // the range check and gives 1170, whereas the twenty-digit literals exceed 64 bits and give
  // 1392.
  struct {
    const char *sql;
    std::vector<int> errs;
  } cases[] = {
      {"ENCRYPT DATABASE BY 1", {1170}},
      {"ENCRYPT DATABASE BY 256", {1170}},
      {"ENCRYPT USER u BY 0", {1170}},
      {"ENCRYPT TABLE t BY 2147483647", {1170}},
      {"ENCRYPT DATABASE BY 2", {}},
      {"ENCRYPT TABLE t BY 255", {}},
      {"ENCRYPT TABLE t BY 3 CASCADE", {1009}},  // a table has no CASCADE
      {"EXPORT DATABASE TRANSACTION BETWEEN 1 AND 99999999999999999999", {1392}},
      {"RESTORE SYSTEM FROM '/b' UNTIL TRANSACTION 99999999999999999999", {1392}},
      {"BACKUP DATABASE", {1009}},                  // a target path is required
      {"BACKUP TABLE t TO '/b' PARALLEL 2", {1009}},  // only SYSTEM and DATABASE take a degree
      {"RESTORE ALL TABLE FROM '/b' ALL NODE", {1009}},
      {"IMPORT TABLE t FROM STREAM PARALLEL 2", {1009}},
      {"LOAD TABLE t FROM STREAM USE MODE 2", {1009}},
      {"LOAD TABLE t FROM SELECT 1", {1009}},
      {"DECRYPT TABLE", {1009}},
      {"CREATE ENCRYPTOR e1 BY 'k'", {1009}},  // the name is a literal
  };
  // The whole vector is compared, so a second error raised by the same text would fail the case
  // too.
  for (auto &c : cases) EXPECT_EQ(errors_of(c.sql), c.errs) << c.sql;
  List *l = parse("ENCRYPT USER u BY 300 CASCADE");
  ASSERT_EQ(length(l), 1);
  // The refused number stays in the node as written, neither clamped nor reset, so a caller can
  // learn of the refusal only from the error list.
  EXPECT_EQ(dump_node(lfirst(l)), "ENCRYPT{2,obj=U,no=300,enc=<null>,casc=1,force=0}");
}

// A changed field makes a copy unequal to its source; texts are not shared.
TEST_F(GramTest, BackupNodesCompareEveryField) {
  List *l = parse("BACKUP DATABASE TO '/b' ALL NODE; IMPORT TABLE t (a) FROM SELECT 1; DECRYPT TABLE t1");
  ASSERT_EQ(length(l), 3) << error_texts();
  auto *b = static_cast<BackupStmt *>(lfirst(l));
  auto *b2 = reinterpret_cast<BackupStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(b)));
  // This compares the pointers, not the characters: the copy must own its path text.
  EXPECT_NE(b2->path, b->path);
  // The statement says ALL NODE, so the source holds 1 and clearing the flag makes a real
  // difference.
  b2->all_nodes = 0;
  EXPECT_FALSE(equal(b2, b)) << "ALL NODE takes part";
  auto *i = static_cast<ImportStmt *>(lfirst(l->next));
  auto *i2 = reinterpret_cast<ImportStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(i)));
  EXPECT_NE(i2->query, i->query);
  // Without USE MODE the parsed value is 1, so 2 is sure to differ.
  i2->import_mode = 2;
  EXPECT_FALSE(equal(i2, i));
  // The mode is put back first, so that the query is the only difference left; otherwise the next
  // check would pass because of the mode alone.
  i2->import_mode = i->import_mode;
  // The trees of the first parse are still read after this one, so the test relies on parse
  // leaving earlier results alive.
  i2->query = static_cast<Node *>(lfirst(parse("SELECT 2")));
  EXPECT_FALSE(equal(i2, i)) << "the query takes part";
  auto *d = static_cast<DecryptStmt *>(lfirst(l->next->next));
  auto *d2 = reinterpret_cast<DecryptStmt *>(clone_node(curr_mem(), reinterpret_cast<Node *>(d)));
  // A list with one null entry, the form DECRYPT ALL takes. Both lists have length one, so the
  // comparison has to look at the entries and cope with a null beside a name.
  d2->tables = lappend(nullptr, nullptr);
  EXPECT_FALSE(equal(d2, d)) << "DECRYPT ALL differs from one table";
}

}  // namespace gram_backup_test
