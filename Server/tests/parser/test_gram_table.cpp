// The CREATE TABLE and domain grammar: trees of a table of statements
// compared with expected one-line dumps, a corpus that must parse cleanly,
// the errors the grammar records, the spans of the located nodes, CREATE
// TABLE ... AS and the keyword filter.
#include "gram_fixture.h"
#include "parser/gram.hpp"
#include "parser/gram_build.h"
#include "parser/gram_table.h"

namespace {

// ---- dumps of the table and domain nodes ----------------------------------------------


// The storage clauses are shown by their tag only; their own tests look inside.
std::string opaque(const Node *n) { return n ? "#" + std::to_string(n->tag) : "-"; }

// A null value prints as "-", an integer in plain decimal and a numeric as its stored text behind
// an N, so an integer 5 and a numeric 5 give different dumps. Another tag prints as its number in
// angle brackets.
std::string value_text(const Value *v) {
  if (v == nullptr) return "-";
  if (v->tag == T_Integer) return std::to_string(v->val.ival);
  if (v->tag == T_Numeric) return std::string("N") + v->val.str;
  return "<val " + std::to_string(v->tag) + ">";
}

// A list of name strings.
std::string behavior(int b) {
  if (b == CASCADE) return "CASCADE";
  if (b == RESTRICT) return "RESTRICT";
  // A code that is neither constant still prints, as its number, so an unexpected value shows up
  // as a mismatch in the dump.
  return "#" + std::to_string(b);
}

// The parallel, temp, on-commit and physical fields are printed even at their defaults; the
// optional ones appear when set. CREATE TABLE T (CHECK INT) gives "CRETAB{T p=1 temp=0 oc=-1
// phys=#615 [COL{CHECK INT}]}", where 615 is the tag of the physical node, so renumbering the node
// tags changes that text.
std::string dump_create_tab(const void *p) {
  auto s = static_cast<const CreateTabStmt *>(p);
  std::string o = "CRETAB{" + str_or(s->table);
  o += " p=" + std::to_string(s->parallel) + " temp=" + std::to_string(s->temp_kind) +
       " oc=" + std::to_string(s->on_commit);
  if (s->if_not_exists) o += " INE";
  if (s->dml_flags) o += " dml=" + std::to_string(s->dml_flags);
  o += " phys=" + opaque(s->physical);
  if (s->partitioning) o += " part=" + opaque(s->partitioning);
  if (s->subpartitioning) o += " sub=" + opaque(s->subpartitioning);
  if (s->store_props) o += " store=" + opaque(s->store_props);
  // Columns and table-level constraints share this one list in source order, so their dumps can be
  // mixed here.
  o += " " + dump_list(s->elements);
  if (s->constraint_props) o += " props=" + dump_list(s->constraint_props);
  if (s->comment) o += " cmt=" + std::string(s->comment);
  if (s->encrypt_key) o += " enc=" + std::string(s->encrypt_key);
  return o + "}";
}

std::string dump_serial(const void *p) {
  auto d = static_cast<const SerialDef *>(p);
  return "SERIAL(" + value_text(d->start) + "," + value_text(d->step) + ")";
}

// The type is optional because the columns of CREATE TABLE ... AS are given by name alone: X
// prints as "COL{X}" there, while CHECK INT in a plain table prints as "COL{CHECK INT}".
std::string dump_column(const void *p) {
  auto c = static_cast<const ColumnDef *>(p);
  std::string o = "COL{" + str_or(c->name);
  if (c->type) o += " " + dump_node(c->type);
  // is_serial and serial belong together. A flag without its node prints "SERIAL?" and a node
  // without the flag prints "serial-without-flag", so either half-set state breaks the comparison.
  if (c->is_serial) o += " " + (c->serial ? dump_node(c->serial) : std::string("SERIAL?"));
  else if (c->serial) o += " serial-without-flag";
  if (c->constraints) o += " " + dump_list(c->constraints);
  if (c->comment) o += " cmt=" + std::string(c->comment);
  return o + "}";
}

// Indexed by the contype code, so the order of the names must follow the numeric values: code 4
// prints CHECK and code 10 prints INITIMMEDIATE.
const char *const k_contype[] = {"?",      "NULL",       "NOTNULL",          "DEFAULT",
                                 "CHECK",  "PK",         "UNIQUE",           "DEFERRABLE",
                                 "NOTDEF", "INITDEFERRED", "INITIMMEDIATE"};

std::string contype(int t) {
  // The bound 10 is the last index of k_contype and has to grow with it. A code outside the table,
  // such as 11, prints "#11" instead of reading past the end.
  return t >= 0 && t <= 10 ? k_contype[t] : "#" + std::to_string(t);
}

// Each optional part brings its own leading space, and enabled is the one field shown when it is
// off. The parentheses in "CONS{CHECK (VALUE > 0)}" come from the dump of the expression, not from
// here.
std::string dump_constraint(const void *p) {
  auto c = static_cast<const ConstraintDef *>(p);
  std::string o = "CONS{" + contype(c->contype);
  if (c->name) o += " name=" + std::string(c->name);
  if (c->default_on_null) o += " onnull=" + std::to_string(c->default_on_null);
  if (c->expr) o += " " + dump_node(c->expr);
  if (c->keys) o += " keys=" + dump_list(c->keys);
  if (c->cooked_text) o += " cooked=" + std::string(c->cooked_text);
  if (!c->enabled) o += " dis";
  return o + "}";
}

std::string dump_fk(const void *p) {
  auto f = static_cast<const FkConstraint *>(p);
  std::string o = "FK{";
  if (f->name) o += "name=" + std::string(f->name) + " ";
  if (f->fk_cols) o += dump_list(f->fk_cols) + " ";
  // The referencing columns stand before REF and the referenced ones directly behind the table
  // name, so the two lists cannot be confused when one of them is absent.
  o += "REF " + str_or(f->ref_table);
  if (f->ref_cols) o += dump_list(f->ref_cols);
  o += " " + str_or(f->match_type);
  // The buffer is an exact fit: " act=0x" takes 7 characters, a 32-bit value up to 8 hex digits
  // and the terminator 1, which makes 16. A longer label needs a larger buffer, or snprintf cuts
  // digits off.
  char buf[16];
  snprintf(buf, sizeof buf, " act=0x%X", static_cast<unsigned>(f->actions));
  o += buf;
  if (f->deferrable) o += " DEF";
  if (f->init_deferred) o += " INITDEF";
  if (!f->enabled) o += " dis";
  return o + "}";
}

// contype is printed as its bare number, not through contype(), so expected CPROP lines carry
// digits. enabled and validate are printed in every state, unlike the "dis" of the other
// constraint dumps.
std::string dump_constraint_prop(const void *p) {
  auto c = static_cast<const ConstraintProp *>(p);
  std::string o = "CPROP{" + std::to_string(c->contype);
  if (c->name) o += " name=" + std::string(c->name);
  if (c->keys) o += " keys=" + dump_names(c->keys);
  if (c->exceptions) o += " exc=" + std::string(c->exceptions);
  o += " en=" + std::to_string(c->enabled) + " val=" + std::to_string(c->validate);
  if (c->cascade) o += " CASCADE";
  return o + "}";
}

std::string dump_create_domain(const void *p) {
  auto s = static_cast<const CreateDomainStmt *>(p);
  std::string o = "CREDOM{" + str_or(s->domain);
  if (s->global) o += " GLOBAL";
  // Both values are printed as soon as one is nonzero, so each keeps its position: parallel 0 with
  // dml_flags 2 would read "head=0,2". With both at 0 the part is left out.
  if (s->parallel || s->dml_flags) o += " head=" + std::to_string(s->parallel) + "," + std::to_string(s->dml_flags);
  o += " " + dump_node(s->type);
  if (s->constraints) o += " " + dump_list(s->constraints);
  if (s->comment) o += " cmt=" + std::string(s->comment);
  return o + "}";
}

// alter_kind tells the forms of the statement apart and is printed as a number. The other parts
// appear when set, so a field filled in by the wrong form adds text and fails the comparison.
std::string dump_alter_domain(const void *p) {
  auto s = static_cast<const AlterDomainStmt *>(p);
  std::string o = "ALTDOM{" + str_or(s->domain) + " k=" + std::to_string(s->alter_kind);
  if (s->constraint) o += " c=" + std::string(s->constraint);
  if (s->new_owner) o += " owner=" + std::string(s->new_owner);
  if (s->default_expr) o += " def=" + dump_node(s->default_expr);
  if (s->check) o += " chk=" + dump_node(s->check);
  // A behavior of 0 adds nothing here, whereas dump_drop_domain prints its behavior
  // unconditionally.
  if (s->behavior) o += " " + behavior(s->behavior);
  return o + "}";
}

std::string dump_drop_domain(const void *p) {
  auto s = static_cast<const DropDomainStmt *>(p);
  return "DROPDOM{" + str_or(s->domain) + " " + behavior(s->behavior) + "}";
}

// Runs during static initialisation and ties each node tag to its dumper. The && chain stops at
// the first call that returns false, which leaves the later entries unregistered and k_registered
// false; TreesMatchExpectedDumps asserts on it. A new dumper needs its own entry here.
const bool k_registered = gram_dump_register(T_CreateTabStmt, dump_create_tab) &&
                          gram_dump_register(T_SerialDef, dump_serial) &&
                          gram_dump_register(T_ColumnDef, dump_column) &&
                          gram_dump_register(T_ConstraintDef, dump_constraint) &&
                          gram_dump_register(T_FkConstraint, dump_fk) &&
                          gram_dump_register(T_ConstraintProp, dump_constraint_prop) &&
                          gram_dump_register(T_CreateDomainStmt, dump_create_domain) &&
                          gram_dump_register(T_AlterDomainStmt, dump_alter_domain) &&
                          gram_dump_register(T_DropDomainStmt, dump_drop_domain) &&
                          gram_known_errors_add({ERR_INI_DEFER, ERR_NO_SUP_COLLATE, ERR_AS_INTO});

class GramTableTest : public GramTest {
 protected:
  // The one statement of a text, or null when it did not parse cleanly.
  Node *stmt(const std::string &text) {
    int rc = 0;
    List *l = parse(text, &rc);
    // Null covers three cases: a nonzero return code, a statement count other than one, and a
    // recorded error. The last needs its own test because the grammar can record an error and
    // still build the tree, as it does for COLLATE.
    if (rc != 0 || length(l) != 1 || curr_thd()->parse_errs) return nullptr;
    return static_cast<Node *>(lfirst(l));
  }

  // CREATE TABLE ... AS: the creation fields of the SELECT they were put on.
  static std::string ctas_fields(const SelectStmt *s) {
    // The column list is printed when the statement gave one, so "AS{T2 temp=0}" has no list and
    // "AS{S.T2 temp=2 [COL{X},COL{Y}]}" has two names.
    std::string o = "AS{" + str_or(s->create_table) + " temp=" + std::to_string(s->temp_kind);
    if (s->create_columns) o += " " + dump_list(s->create_columns);
    return o + "}";
  }
};

// Location words of a located node.
struct Span {
  // Offsets into the parsed text, with end one past the last character. A node without a location
  // has 0 in both.
  int32_t start, end;
};
// Reads the node through LocNode without checking its tag, so n must be non-null and of a type
// that begins with the LocNode fields.
Span span_of(const void *n) {
  auto l = static_cast<const LocNode *>(n);
  return {l->start_offset, l->end_offset};
}
std::string text_of(const std::string &sql, const void *n) {
  Span s = span_of(n);
  // start is tested for its sign first and end against start next, so end cannot be negative when
  // it is cast to size_t. A broken span gives a marker text instead of an exception from substr.
  if (s.start < 0 || s.end < s.start || static_cast<size_t>(s.end) > sql.size()) return "<bad span>";
  return sql.substr(s.start, s.end - s.start);
}

// ---- trees ----------------------------------------------------------------------------------

TEST_F(GramTableTest, TreesMatchExpectedDumps) {
  ASSERT_TRUE(k_registered);
  expect_trees("gram_table.txt", 40);
}

TEST_F(GramTableTest, CorpusParsesCleanly) {
  // The result must be above 20, so a run that returns 0 fails even if no statement was reported.
  EXPECT_GT(expect_corpus("gram_table_corpus.sql"), 20);
}

TEST_F(GramTableTest, PlainTableDefaults) {
  // the defaults every later stage relies on
  auto s = reinterpret_cast<CreateTabStmt *>(stmt("CREATE TABLE T (A INT)"));
  ASSERT_NE(s, nullptr);
  // The pointer was cast before the kind of node was known, so the tag is asserted before another
  // field is read through it.
  ASSERT_EQ(s->tag, T_CreateTabStmt);
  EXPECT_EQ(s->parallel, 1);
  EXPECT_EQ(s->temp_kind, 0);
  // A missing ON COMMIT clause is -1, not 0. For temp_kind 0 means not temporary; the CREATE TABLE
  // ... AS cases below show 1 for TEMP and 2 for GLOBAL TEMPORARY.
  EXPECT_EQ(s->on_commit, -1);
  // The physical node exists even when the statement has no storage clause, while the partitioning
  // and store nodes stay null.
  ASSERT_NE(s->physical, nullptr);
  EXPECT_EQ(s->physical->tag, T_PhysiProp);
  EXPECT_EQ(s->store_props, nullptr);
  EXPECT_EQ(s->partitioning, nullptr);
  EXPECT_EQ(s->subpartitioning, nullptr);
  EXPECT_EQ(s->constraint_props, nullptr);
  EXPECT_EQ(s->if_not_exists, 0);
  ASSERT_EQ(length(s->elements), 1);
  auto c = static_cast<ColumnDef *>(lfirst(s->elements));
  EXPECT_EQ(c->constraints, nullptr);
  EXPECT_EQ(c->is_serial, 0);
}

// At table level NOT DEFERRABLE conflicts with INITIALLY DEFERRED in either order. The cases next
// to the two failing ones show that INITIALLY DEFERRED alone and NOT DEFERRABLE with INITIALLY
// IMMEDIATE are accepted.
TEST_F(GramTableTest, RecordedErrors) {
  struct Case {
    const char *sql;
    // The codes in the order they were recorded, one per occurrence: two COLLATE clauses give the
    // code twice. An empty list demands that nothing was recorded.
    std::vector<int> errs;
  } cases[] = {
      {"CREATE TABLE T (A INT, FOREIGN KEY (A) REFERENCES P NOT DEFERRABLE INITIALLY DEFERRED)",
       {ERR_INI_DEFER}},
      {"CREATE TABLE T (A INT, FOREIGN KEY (A) REFERENCES P INITIALLY DEFERRED NOT DEFERRABLE)",
       {ERR_INI_DEFER}},
      {"CREATE TABLE T (A INT, FOREIGN KEY (A) REFERENCES P DEFERRABLE INITIALLY DEFERRED)", {}},
      {"CREATE TABLE T (A INT, FOREIGN KEY (A) REFERENCES P NOT DEFERRABLE INITIALLY IMMEDIATE)", {}},
      {"CREATE TABLE T (A INT, FOREIGN KEY (A) REFERENCES P INITIALLY DEFERRED)", {}},
      // the column-level markers are kept as they come, unchecked
      {"CREATE TABLE T (A INT NOT DEFERRABLE INITIALLY DEFERRED)", {}},
      {"CREATE TABLE T (A VARCHAR(10) COLLATE GBK_BIN)", {ERR_NO_SUP_COLLATE}},
      {"CREATE TABLE T (A INT COLLATE X, B INT COLLATE Y)", {ERR_NO_SUP_COLLATE, ERR_NO_SUP_COLLATE}},
  };
  for (auto &c : cases) EXPECT_EQ(errors_of(c.sql), c.errs) << c.sql;
}

TEST_F(GramTableTest, ErrorsNameTheirArgumentsAndSpan) {
  // "CREATE TABLE T (" is 16 characters and "A INT, " another 7, so the definition of B starts at
  // 23. On a one-line text the column and the offset are the same number, and changing the text
  // before B moves both expected values.
  std::string sql = "CREATE TABLE T (A INT, B CHAR(2) NOT NULL COLLATE UTF8_BIN)";
  parse(sql);
  ParseErr *e = curr_thd()->parse_errs;
  ASSERT_NE(e, nullptr);
  // This is a search, not an equality test, so the wording around the argument may change without
  // breaking it.
  EXPECT_NE(std::string(e->text).find("CREATE TABLE/COLLATE UTF8_BIN"), std::string::npos) << e->text;
  // reported at the start of the column definition: line 0, column 23
  EXPECT_EQ(e->pos, static_cast<int32_t>(lex_pos(0, 23)));
  // the node is still built and the statement kept
  EXPECT_EQ(parse_thd_state()->err_start_offset, 23);
}

TEST_F(GramTableTest, SyntaxErrors) {
  const char *bad[] = {
      "CREATE TABLE T ()",                            // no element
      "CREATE TABLE T (A)",                           // a column needs a type
      "CREATE TABLE T (A INT,)",                      // dangling comma
      "CREATE TABLE T (A INT) ON COMMIT DROP ROWS",   // only DELETE / PRESERVE
      "CREATE TABLE T (A INT REFERENCES P ON INSERT CASCADE)",
      "CREATE TABLE T (A INT, CHECK A > 0)",          // CHECK needs parentheses
      "CREATE TABLE T (A INT DEFAULT)",               // DEFAULT needs a value
      "CREATE TABLE T (A INT, FOREIGN KEY REFERENCES P)",  // table level needs its columns
      "CREATE TABLE T (A INT) UNIQUE",                // a state clause needs its columns
      "CREATE TABLE T (A INT IDENTITY(1))",           // start and step
      "CREATE TABLE T (A INT, B INT) AS SELECT 1",    // AS takes names only
      "CREATE TABLE T AS",                            // AS needs a query
      "CREATE DOMAIN D",                              // a domain needs a type
      "CREATE DOMAIN D INT CONSTRAINT C NOT NULL",    // named domain constraints are CHECKs
      "ALTER DOMAIN D ADD NOT NULL",
      "ALTER DOMAIN D SET",
      "DROP DOMAIN D CASCADE RESTRICT",
  };
  for (const char *sql : bad) {
    int rc = 0;
    List *l = parse(sql, &rc);
    // Any of the three signs counts as a refusal: the return code, a missing list or a recorded
    // error. The test does not pin down which one a text produces.
    EXPECT_TRUE(rc != 0 || l == nullptr || curr_thd()->parse_errs != nullptr) << sql;
  }
}

// ---- locations ----------------------------------------------------------------------------

TEST_F(GramTableTest, ColumnLevelNodesCarryTheirSpans) {
  std::string sql =
      "CREATE TABLE T (A INT IDENTITY(5, 2) CONSTRAINT C NOT NULL REFERENCES P (X) DEFERRABLE, "
      "CHECK (A > 0), FOREIGN KEY (A) REFERENCES Q)";
  auto s = reinterpret_cast<CreateTabStmt *>(stmt(sql));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(length(s->elements), 3);
  auto col = static_cast<ColumnDef *>(nth(0, s->elements));
  // The column's span runs through its last constraint, the DEFERRABLE marker included, and stops
  // before the comma. Comparing the cut-out text avoids offsets counted by hand.
  EXPECT_EQ(text_of(sql, col), "A INT IDENTITY(5, 2) CONSTRAINT C NOT NULL REFERENCES P (X) DEFERRABLE");
  EXPECT_EQ(text_of(sql, col->serial), "IDENTITY(5, 2)");
  // DEFERRABLE is an entry of its own after NOT NULL and REFERENCES, which makes three, and the
  // REFERENCES span ends before it.
  ASSERT_EQ(length(col->constraints), 3);
  // the constraint's own span, without the CONSTRAINT name in front
  EXPECT_EQ(text_of(sql, nth(0, col->constraints)), "NOT NULL");
  EXPECT_EQ(text_of(sql, nth(1, col->constraints)), "REFERENCES P (X)");
  // the deferrability marker and the table-level forms carry no span
  Span marker = span_of(nth(2, col->constraints));
  // The numbers are compared directly because text_of would turn 0, 0 into an empty string, not
  // into "<bad span>".
  EXPECT_EQ(marker.start, 0);
  EXPECT_EQ(marker.end, 0);
  Span check = span_of(nth(1, s->elements));
  EXPECT_EQ(check.start, 0);
  EXPECT_EQ(check.end, 0);
  Span fk = span_of(nth(2, s->elements));
  EXPECT_EQ(fk.start, 0);
  EXPECT_EQ(fk.end, 0);
  // the statement spans its text
  EXPECT_EQ(text_of(sql, s), sql);
}

TEST_F(GramTableTest, DomainNodesCarryTheirSpans) {
  std::string sql = "CREATE DOMAIN D AS INT NOT NULL CONSTRAINT POS CHECK (VALUE > 0)";
  auto s = reinterpret_cast<CreateDomainStmt *>(stmt(sql));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(text_of(sql, s), sql);
  ASSERT_EQ(length(s->constraints), 2);
  EXPECT_EQ(text_of(sql, nth(0, s->constraints)), "NOT NULL");
  // The span of a named domain constraint includes its CONSTRAINT name, unlike that of a column
  // constraint, which starts after the name.
  EXPECT_EQ(text_of(sql, nth(1, s->constraints)), "CONSTRAINT POS CHECK (VALUE > 0)");

  // Offsets count from the start of the text being parsed, so this statement is compared with its
  // own string.
  std::string alter = "ALTER DOMAIN D DROP CONSTRAINT POS CASCADE";
  Node *a = stmt(alter);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(text_of(alter, a), alter);
}

// ---- CREATE TABLE ... AS -----------------------------------------------------------------

TEST_F(GramTableTest, CreateAsMarksTheLeftmostSelect) {
  struct Case {
    const char *sql;
    const char *want;
  } cases[] = {
      {"CREATE TABLE T2 AS SELECT * FROM T1", "AS{T2 temp=0}"},
      {"CREATE GLOBAL TEMPORARY TABLE S.T2 (X, Y) AS SELECT A, B FROM T1", "AS{S.T2 temp=2 [COL{X},COL{Y}]}"},
      {"CREATE TEMP TABLE IF NOT EXISTS T2 AS (SELECT 1)", "AS{T2 temp=1}"},
  };
  for (auto &c : cases) {
    Node *n = stmt(c.sql);
    ASSERT_NE(n, nullptr) << c.sql << "\n" << error_texts();
    // CREATE TABLE ... AS yields the query itself as the statement, not a CreateTabStmt, so the
    // tag must be T_SelectStmt before the cast below is valid.
    ASSERT_EQ(n->tag, T_SelectStmt) << c.sql;
    EXPECT_EQ(ctas_fields(reinterpret_cast<SelectStmt *>(n)), c.want) << c.sql;
  }

  // over a set operation, the fields go on the leftmost plain SELECT only
  Node *n = stmt("CREATE TABLE T2 AS SELECT * FROM T1 UNION SELECT * FROM T3 UNION SELECT * FROM T4");
  ASSERT_NE(n, nullptr);
  auto top = reinterpret_cast<SelectStmt *>(n);
  // UNION groups to the left: the tree is (T1 UNION T3) UNION T4, so the leftmost SELECT lies two
  // larg steps below the top. The from_list check further down confirms that it is the one over
  // T1.
  ASSERT_EQ(top->set_op, SETOP_UNION);
  EXPECT_EQ(top->create_table, nullptr);
  auto left = reinterpret_cast<SelectStmt *>(top->larg);
  ASSERT_EQ(left->set_op, SETOP_UNION);
  EXPECT_EQ(left->create_table, nullptr);
  auto first = reinterpret_cast<SelectStmt *>(left->larg);
  EXPECT_EQ(first->set_op, SETOP_NONE);
  EXPECT_EQ(ctas_fields(first), "AS{T2 temp=0}");
  EXPECT_EQ(dump_node(first->from_list ? lfirst(first->from_list) : nullptr), "T1");
  EXPECT_EQ(reinterpret_cast<SelectStmt *>(left->rarg)->create_table, nullptr);
  EXPECT_EQ(reinterpret_cast<SelectStmt *>(top->rarg)->create_table, nullptr);

  // the created columns carry no location
  n = stmt("CREATE TABLE T2 (X) AS SELECT 1");
  ASSERT_NE(n, nullptr);
  auto col = static_cast<ColumnDef *>(lfirst(reinterpret_cast<SelectStmt *>(n)->create_columns));
  EXPECT_EQ(col->start_offset, 0);
  EXPECT_EQ(col->end_offset, 0);
}

TEST_F(GramTableTest, CreateAsRefusesASelectInto) {
  // through the builder, whatever the SELECT grammar accepts as INTO
  std::string sql = "CREATE TABLE T2 AS SELECT A FROM T1 UNION SELECT B FROM T3";
  // A valid statement is parsed and its tree then edited by hand, so the builder's own check is
  // reached without relying on the grammar to accept INTO.
  Node *n = stmt(sql);
  ASSERT_NE(n, nullptr);
  auto top = reinterpret_cast<SelectStmt *>(n);
  auto first = reinterpret_cast<SelectStmt *>(top->larg);
  // The parse has already marked this SELECT with T2. Clearing the mark hands the builder an
  // unmarked query again.
  first->create_table = nullptr;
  first->into_list = lappend(nullptr, ident_name("V"));
  // Drops errors left by earlier parsing, so error_codes() below holds just what the direct call
  // records.
  clear_parse_errors();
  // 3 and 9 are sample offsets that have to come back as err_start_offset and err_end_offset,
  // which shows that the error is reported at the location passed in.
  TokLoc loc{3, lex_pos(0, 3), 9, lex_pos(0, 9)};
  // The builder returns the node it was given even when it records an error. The argument 1
  // reappears as temp=1 in the dump of the marked SELECT.
  EXPECT_EQ(table_create_as(n, 1, const_cast<char *>("T9"), nullptr, loc), n);
  EXPECT_EQ(error_codes(), std::vector<int>{ERR_AS_INTO});
  // the node is still marked
  EXPECT_EQ(ctas_fields(first), "AS{T9 temp=1}");
  EXPECT_EQ(parse_thd_state()->err_start_offset, 3);
  EXPECT_EQ(parse_thd_state()->err_end_offset, 9);

  // and through the grammar once SELECT ... INTO parses
  if (stmt("SELECT A INTO V FROM T1") != nullptr) {
    EXPECT_EQ(errors_of("CREATE TABLE T2 AS SELECT A INTO V FROM T1"), std::vector<int>{ERR_AS_INTO});
    // An INTO in the first arm of a UNION is reported once, not once per arm or per set operation.
    EXPECT_EQ(errors_of("CREATE TABLE T2 AS SELECT A INTO V FROM T1 UNION SELECT B FROM T3"),
              std::vector<int>{ERR_AS_INTO});
  }
}

// ---- keyword filter -------------------------------------------------------------------

TEST_F(GramTableTest, TableStatementsClearTheKeywordFilter) {
  char filter[] = ",CHECK,";
  dbc.keyword_filter = filter;
  // CREATE TABLE turns the filter on: CHECK is a column name here ...
  EXPECT_EQ(tree("CREATE TABLE T (CHECK INT)"), "CRETAB{T p=1 temp=0 oc=-1 phys=#615 [COL{CHECK INT}]}");
  // ... and clears it when the statement is reduced, so the next statement
  // reads CHECK as the keyword again
  int rc = 0;
  // Both statements go through one parse call. A filter still on after the first would make the
  // second one read CHECK as a name, and the constraint would be lost.
  List *l = parse("CREATE TABLE T (CHECK INT); CREATE DOMAIN D INT CHECK (VALUE > 0)", &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(length(l), 2) << error_texts();
  EXPECT_EQ(dump_node(nth(1, l)), "CREDOM{D INT [CONS{CHECK (VALUE > 0)}]}");
  // The AS form ends as a SELECT, so its clearing is tested separately. The query can name a
  // column CHECK because the filter is still on while it is read.
  l = parse("CREATE TABLE T AS SELECT CHECK FROM X; CREATE DOMAIN D INT CHECK (VALUE > 0)", &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(length(l), 2) << error_texts();
  EXPECT_EQ(dump_node(nth(1, l)), "CREDOM{D INT [CONS{CHECK (VALUE > 0)}]}");
  // the domain statements do not turn it on
  EXPECT_NE(errors_of("CREATE DOMAIN CHECK INT"), std::vector<int>{});
  dbc.keyword_filter = nullptr;
}

}  // namespace
