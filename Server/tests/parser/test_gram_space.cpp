// CREATE and ALTER TABLESPACE parsed into their nodes: the data-file
// records of every size clause, node choices, kinds, refused forms, and the
// nodes' copy and comparison.
#include "gram_fixture.h"
#include "parser/gram_space.h"
#include "parser/treefuncs.h"

namespace {

// The maximum comes before the initial size, and expected texts must keep that order. Swapping the
// two would still match wherever they are equal, as with SIZE 4 M AUTO EXTEND OFF.
std::string dump_file(const DataFileDef *d) {
  if (d == nullptr) return "<null>";
  return "{" + str_or(d->path) + "," + std::to_string(d->max_size) + "," + std::to_string(d->size) + "," +
         std::to_string(d->step) + "}";
}

// Kind and node are printed as numbers: the cases below give kind 2 for a plain tablespace and 4
// for a temporary one, node 0 without a node clause and -1 for ON ALL NODE. The files follow in
// list order, however many there are.
std::string dump_create_space(const void *n) {
  auto c = static_cast<const CreatespacStmt *>(n);
  std::string s = "CRESPACE{" + std::to_string(c->space_kind) + "," + std::to_string(c->node) + "," + str_or(c->space);
  for (const List *l = c->data_files; l; l = l->next) s += "," + dump_file(static_cast<const DataFileDef *>(lfirst(l)));
  return s + "}";
}

// The action is held as a character code, so it is cast and printed as that character: '+' for ADD
// and 'a' for ALTER. Passing it to std::to_string would print its number.
std::string dump_alter_space(const void *n) {
  auto a = static_cast<const AlterspacStmt *>(n);
  return "ALTSPACE{" + std::string(1, static_cast<char>(a->action)) + "," + std::to_string(a->node) + "," +
         str_or(a->space) + "," + dump_file(a->data_file) + "}";
}

const bool registered_create = gram_dump_register(T_CreatespacStmt, dump_create_space);
const bool registered_alter = gram_dump_register(T_AlterspacStmt, dump_alter_space);

// The type has to be 64 bits wide: 3 * G is 3221225472, already past a 32-bit int, and 2000000 * G
// is 2147483648000000.
constexpr long long K = 1024, M = 1048576, G = 1073741824;
std::string n(long long v) { return std::to_string(v); }

TEST_F(GramTest, DataFileClauses) {
  // Each clause's record: {path, maximum, initial, step}; -1 not given.
  struct {
    const char *clause;
    // In the maximum, -1 stands for an explicit UNLIMITED as well as for a clause left out. As
    // soon as NEXT or MAXSIZE appears without SIZE, the initial size is 0 and not -1: NEXT 2 M
    // gives 0, 0, 2097152.
    std::string want;
  } cases[] = {
      {"", "{/D/A.DBF,-1,-1,-1}"},
      {" AUTO EXTEND OFF", "{/D/A.DBF,0,0,0}"},
      {" SIZE 4 M AUTO EXTEND OFF", "{/D/A.DBF," + n(4 * M) + "," + n(4 * M) + ",0}"},
      {" SIZE 4 K MAXSIZE UNLIMITED", "{/D/A.DBF,-1," + n(4 * K) + ",-1}"},
      {" SIZE 4 M MAXSIZE 3 G", "{/D/A.DBF," + n(3 * G) + "," + n(4 * M) + ",-1}"},
      {" SIZE 4 M NEXT 2 M MAXSIZE UNLIMITED", "{/D/A.DBF,-1," + n(4 * M) + "," + n(2 * M) + "}"},
      {" SIZE 4 M NEXT 2 M MAXSIZE 8 G", "{/D/A.DBF," + n(8 * G) + "," + n(4 * M) + "," + n(2 * M) + "}"},
      {" NEXT 2 M MAXSIZE 8 M", "{/D/A.DBF," + n(8 * M) + ",0," + n(2 * M) + "}"},
      {" MAXSIZE 8 M", "{/D/A.DBF," + n(8 * M) + ",0,-1}"},
      {" NEXT 2 M", "{/D/A.DBF,0,0," + n(2 * M) + "}"},
      // Sizes are computed in 64 bits.
      {" MAXSIZE 2000000 G", "{/D/A.DBF," + n(2000000 * G) + ",0,-1}"},
  };
  for (auto &c : cases) {
    // The clause is appended straight after the closing quote of the path, so each non-empty case
    // begins with its own blank.
    std::string sql = std::string("ALTER TABLESPACE ts ADD DATAFILE '/D/A.DBF'") + c.clause;
    EXPECT_EQ(tree(sql), "ALTSPACE{+,0,TS," + c.want + "}") << sql;
  }
}

TEST_F(GramTest, TablespaceStatements) {
  // The names show the folding of identifiers: bare ts comes out as TS, while the quoted "ts"
  // stays in lower case.
  struct {
    const char *sql, *want;
  } cases[] = {
      {"CREATE TABLESPACE ts DATAFILE '/D/A.DBF', '/D/B.DBF' NEXT 1 K",
       "CRESPACE{2,0,TS,{/D/A.DBF,-1,-1,-1},{/D/B.DBF,0,0,1024}}"},
      {"CREATE TEMP TABLESPACE ts ON ALL NODE DATAFILE '/D/A.DBF'", "CRESPACE{4,-1,TS,{/D/A.DBF,-1,-1,-1}}"},
      {"CREATE TEMPORARY TABLESPACE \"ts\" ON NODE 3 DATAFILE '/D/A.DBF'", "CRESPACE{4,3,ts,{/D/A.DBF,-1,-1,-1}}"},
      {"ALTER TABLESPACE ts ON NODE 2 ALTER DATAFILE '/D/A.DBF' NEXT 1 K", "ALTSPACE{a,2,TS,{/D/A.DBF,0,0,1024}}"},
  };
  for (auto &c : cases) EXPECT_EQ(tree(c.sql), c.want) << c.sql;
  // SIZE 4 M is refused when nothing follows it, though the same words with AUTO EXTEND OFF or a
  // MAXSIZE behind them are accepted in the clause test above.
  for (const char *sql : {
           "CREATE TABLESPACE ts DATAFILE",                          // no file
           "CREATE TABLESPACE ts DATAFILE '/D/A.DBF' SIZE 4 M",      // SIZE needs its end
           "CREATE TABLESPACE ts DATAFILE '/D/A.DBF' SIZE 4",        // no unit
           "CREATE TABLESPACE ts ON LOCAL NODE DATAFILE '/D/A.DBF'",  // not a form of this statement
           "ALTER TABLESPACE ts ADD DATAFILE '/D/A.DBF', '/D/B.DBF'",  // one file
       })
    EXPECT_EQ(errors_of(sql), std::vector<int>{1009}) << sql;
}

TEST_F(GramTest, TablespaceNodesCopyAndCompare) {
  // The CREATE statement names two files so that the record checked below is the second one, which
  // shows that the copy goes on past the head of the list.
  List *l = parse("CREATE TABLESPACE ts DATAFILE '/D/A.DBF' SIZE 4 M AUTO EXTEND OFF, '/D/B.DBF' NEXT 1 K; "
                  "ALTER TABLESPACE ts ADD DATAFILE '/D/C.DBF' MAXSIZE 8 M");
  ASSERT_EQ(length(l), 2) << error_texts();
  for (const List *c = l; c; c = c->next) {
    Node *orig = static_cast<Node *>(lfirst(c));
    Node *copy = clone_node(curr_mem(), orig);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(equal(copy, orig));
    DataFileDef *f = orig->tag == T_CreatespacStmt
                         ? static_cast<DataFileDef *>(lfirst(reinterpret_cast<CreatespacStmt *>(copy)->data_files->next))
                         : reinterpret_cast<AlterspacStmt *>(copy)->data_file;
    const DataFileDef *of = orig->tag == T_CreatespacStmt
                                ? static_cast<DataFileDef *>(lfirst(reinterpret_cast<CreatespacStmt *>(orig)->data_files->next))
                                : reinterpret_cast<AlterspacStmt *>(orig)->data_file;
    // Different addresses are needed for the edits below to mean anything: with a shared record, a
    // change would show in both trees and they would still compare equal.
    EXPECT_NE(f, of) << "records are copied, not shared";
    EXPECT_NE(f->path, of->path);
    f->step += 1;
    EXPECT_FALSE(equal(copy, orig)) << "the sizes take part in the comparison";
    // Puts the step back so that the copy equals the original again. Otherwise the path check
    // below would pass because of the step alone.
    f->step -= 1;
    // Changes one byte in place, /D/B.DBF to /X/B.DBF for the first statement, so the length stays
    // the same and only the content can tell the paths apart.
    f->path[1] = 'X';
    EXPECT_FALSE(equal(copy, orig)) << "the path takes part in the comparison";
  }
}

}  // namespace
