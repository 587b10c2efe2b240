// Package compilation: the specification's duplicate rules, the variable
// limit, the member records (specification first, then private members of
// the body) and the tolerant body that keeps the members that compile.
#include <cstring>
#include <string>

#include "catalog/pack_cata.h"
#include "parser/gram_pl.h"
#include "pl/pl_pack.h"
#include "pl/pl_unit.h"
#include "pl_comp_fixture.h"

namespace pl_test {
namespace {

class PlPack : public PlCompTest {
 protected:
  StoredPack sp{};

  void SetUp() override {
    PlCompTest::SetUp();
    sp.obj_type = OBJ_PACKAGE;
    sp.obj_id = 0x2001;
    sp.db_id = 1;
    sp.schema_id = 1;
    sp.owner_id = 1;
    sp.name = const_cast<char *>("PK");
    sp.valid = true;
  }
  void TearDown() override {
    if (sp.pkg != nullptr) pl_free_package(sp.pkg);
    sp.pkg = nullptr;
    PlCompTest::TearDown();
  }
  // Compiles spec (and body); the number of the error raised, 0 when none.
  int build(const std::string &spec, const std::string &body = "", bool tolerant = false, bool *body_ok = nullptr) {
    spec_text = spec;
    body_text = body;
    sp.spec = spec_text.data();
    sp.body = body.empty() ? nullptr : body_text.data();
    bool ok = true;
    clear_parse_errors();
    const int e = raised([&] { pl_compile_package(&sp, tolerant, &ok); });
    if (body_ok != nullptr) *body_ok = ok;
    return e;
  }
  Procedure *member(int i) const {
    int k = 0;
    foreach_cell(c, sp.pkg->members) if (k++ == i) return static_cast<Procedure *>(lfirst(c));
    return nullptr;
  }
  std::string spec_text, body_text;
};

// Signatures repeat when name and parameter types repeat: the parameter
// names do not count, their types do.
TEST_F(PlPack, DuplicateSignatures) {
  EXPECT_EQ(build("CREATE PACKAGE pk IS PROCEDURE p(a INTEGER); PROCEDURE p(b INTEGER); END;"), int(ERR_PKG_SIG_DUP));
  EXPECT_EQ(build("CREATE PACKAGE pk IS PROCEDURE p(a INTEGER); PROCEDURE p(a CHAR); END;"), 0);
  ASSERT_NE(sp.pkg, nullptr);
  EXPECT_EQ(length(sp.pkg->members), 2);
  EXPECT_EQ(build("CREATE PACKAGE pk IS a INTEGER; b INTEGER; A CHAR; END;"), int(ERR_PKG_VAR_DUP));
}

// 4095 variables fit; the 4096th is refused.
TEST_F(PlPack, VariableLimit) {
  auto spec = [](int n) {
    std::string s = "CREATE PACKAGE pk IS ";
    for (int i = 0; i < n; i++) s += "v" + std::to_string(i) + " INTEGER; ";
    return s + "END;";
  };
  EXPECT_EQ(build(spec(4095)), 0);
  ASSERT_NE(sp.pkg, nullptr);
  EXPECT_EQ(sp.pkg->var_count, 4095);
  EXPECT_EQ(build(spec(4096)), int(ERR_PKG_GLOBALS_MAX));
}

// Variable addresses: index | id << 12, specification first; the body's
// variables are private.
TEST_F(PlPack, VariableAddresses) {
  ASSERT_EQ(build("CREATE PACKAGE pk IS a INTEGER := 1; b INTEGER; END;",
                  "CREATE PACKAGE BODY pk IS c INTEGER := 3; PROCEDURE p IS BEGIN NULL; END; BEGIN a := 2; END;"),
            0);
  const PackVar *a = get_pack_var(sp.pkg, "A"), *c = get_pack_var(sp.pkg, "C");
  ASSERT_TRUE(a != nullptr && c != nullptr);
  EXPECT_EQ(a->addr, 0x2001 << 12);
  EXPECT_EQ(c->addr, (0x2001 << 12) | 2);
  EXPECT_TRUE(a->is_public);
  EXPECT_FALSE(c->is_public);
  ASSERT_NE(sp.pkg->init_proc, nullptr);
  EXPECT_EQ(sp.pkg->init_proc->entry, 0);
  // The unit starts with its two header words and ADJ_SP.
  EXPECT_EQ(sp.pkg->code[0], 0);
  EXPECT_EQ(sp.pkg->code[1], 0);
  EXPECT_EQ(sp.pkg->code[2], static_cast<int32_t>(PLOP_ADJ_SP));
}

// Types and exceptions of the specification: the signatures and the body
// use them; the specification's types are public, the body's private; an
// exception name of the specification cannot be declared again in the body.
TEST_F(PlPack, SpecificationTypes) {
  const std::string spec =
      "CREATE PACKAGE pk IS TYPE nums IS TABLE OF INTEGER; TYPE r IS RECORD (a INTEGER); e EXCEPTION; "
      "FUNCTION f(x r) RETURN nums; END;";
  bool ok = false;
  ASSERT_EQ(build(spec,
                  "CREATE PACKAGE BODY pk IS TYPE h IS TABLE OF r; "
                  "FUNCTION f(x r) RETURN nums IS v h; BEGIN IF x.a < 0 THEN RAISE e; END IF; RETURN nums(x.a); END; END;",
                  false, &ok),
            0);
  EXPECT_TRUE(ok);
  bool pub = false;
  TType *nums = get_pack_member_type(sp.pkg, "NUMS", &pub);
  ASSERT_NE(nums, nullptr);
  EXPECT_TRUE(pub);
  EXPECT_EQ(nums->type_id, TID_NTABLE);
  EXPECT_EQ(member(0)->return_type, nums);
  ASSERT_NE(get_pack_member_type(sp.pkg, "R", &pub), nullptr);
  EXPECT_TRUE(pub);
  ASSERT_NE(get_pack_member_type(sp.pkg, "H", &pub), nullptr);
  EXPECT_FALSE(pub);
  EXPECT_EQ(build(spec, "CREATE PACKAGE BODY pk IS e EXCEPTION; FUNCTION f(x r) RETURN nums IS BEGIN RETURN NULL; END; END;",
                  true, &ok),
            0);
  EXPECT_FALSE(ok);
}

// A tolerant body (the catalog's load) keeps the members that compile; the
// one with an error stays unusable and the result says so. Without
// tolerance the body is refused.
TEST_F(PlPack, TolerantBody) {
  const std::string spec = "CREATE PACKAGE pk IS FUNCTION f1 RETURN INTEGER; FUNCTION f2 RETURN INTEGER; FUNCTION f3 RETURN INTEGER; END;";
  const std::string body =
      "CREATE PACKAGE BODY pk IS FUNCTION f1 RETURN INTEGER IS BEGIN RETURN 1; END; "
      "FUNCTION f2 RETURN INTEGER IS BEGIN RETURN nosuch; END; "
      "FUNCTION f3 RETURN INTEGER IS BEGIN RETURN 3; END; END;";
  bool ok = true;
  ASSERT_EQ(build(spec, body, true, &ok), 0);
  EXPECT_FALSE(ok);
  ASSERT_EQ(length(sp.pkg->members), 3);
  EXPECT_EQ(member(0)->valid, 1);
  EXPECT_EQ(member(1)->valid, 0);
  EXPECT_EQ(member(2)->valid, 1);
  EXPECT_EQ(build(spec, body, false, &ok), int(ERR_CODE_COMPILE));
}

// A member the specification does not declare is private, numbered after
// the declared ones; members share the package's one code array.
TEST_F(PlPack, PrivateMembers) {
  ASSERT_EQ(build("CREATE PACKAGE pk IS FUNCTION pub RETURN INTEGER; END;",
                  "CREATE PACKAGE BODY pk IS FUNCTION priv RETURN INTEGER IS BEGIN RETURN 1; END; "
                  "FUNCTION pub RETURN INTEGER IS BEGIN RETURN priv() + 1; END; END;"),
            0);
  ASSERT_EQ(length(sp.pkg->members), 2);
  Procedure *pub = member(0), *priv = member(1);
  EXPECT_STREQ(pub->name, "PUB");
  EXPECT_EQ(pub->body_only, 0);
  EXPECT_STREQ(priv->name, "PRIV");
  EXPECT_EQ(priv->body_only, 1);
  EXPECT_EQ(priv->id, 1);
  EXPECT_EQ(pub->code, priv->code);
  EXPECT_NE(pub->entry, priv->entry);
  TType *none[1] = {nullptr};
  EXPECT_EQ(get_pack_member_proc(sp.pkg, "pub", none, 0), pub);
  EXPECT_EQ(get_pack_member_proc(sp.pkg, "nosuch", none, 0), nullptr);
}

// Variables whose defaults are all literals (or absent) need no "$INIT":
// their first values are kept with them and the package has no code for
// them. A default that must run (an expression, a value that a store could
// refuse, a NUMERIC's rounding) or a body's initialisation part keeps it.
TEST_F(PlPack, LiteralDefaultsWithoutInit) {
  ASSERT_EQ(build("CREATE PACKAGE pk IS a INTEGER := 5; b VARCHAR(4) := 'ab'; c BOOLEAN := FALSE; d BIGINT; END;"), 0);
  EXPECT_EQ(sp.pkg->init_proc, nullptr);
  EXPECT_EQ(sp.pkg->code_len, 0);
  EXPECT_EQ(sp.pkg->var_count, 4);
  const PackVar *a = get_pack_var(sp.pkg, "A"), *b = get_pack_var(sp.pkg, "B"), *d = get_pack_var(sp.pkg, "D");
  ASSERT_TRUE(a != nullptr && b != nullptr && d != nullptr);
  ASSERT_TRUE(a->has_first && (a->first.flags & VAR_NOTNULL));
  int32_t v = 0;
  std::memcpy(&v, a->first.val.bytes, 4);
  EXPECT_EQ(v, 5);
  ASSERT_EQ(b->first.len, 2u);
  EXPECT_EQ(std::string(static_cast<const char *>(b->first.val.ptr), 2), "ab");
  EXPECT_TRUE(d->has_first && !(d->first.flags & VAR_NOTNULL));
  // A body without an initialisation part keeps the rule; its members
  // still compile into the code.
  ASSERT_EQ(build("CREATE PACKAGE pk IS a INTEGER := 1; FUNCTION f RETURN INTEGER; END;",
                  "CREATE PACKAGE BODY pk IS h INTEGER := 2; FUNCTION f RETURN INTEGER IS BEGIN RETURN a + h; END; END;"),
            0);
  EXPECT_EQ(sp.pkg->init_proc, nullptr);
  EXPECT_EQ(member(0)->entry, 0);
  EXPECT_EQ(member(0)->valid, 1);
  for (const char *spec : {"CREATE PACKAGE pk IS a INTEGER := 1 + 1; END;",
                           "CREATE PACKAGE pk IS s VARCHAR(2) := 'long'; END;",
                           "CREATE PACKAGE pk IS n NUMERIC(6,2) := 1.25; END;",
                           "CREATE PACKAGE pk IS TYPE r IS RECORD (a INTEGER); v r; END;"}) {
    ASSERT_EQ(build(spec), 0) << spec;
    EXPECT_NE(sp.pkg->init_proc, nullptr) << spec;
  }
  ASSERT_EQ(build("CREATE PACKAGE pk IS a INTEGER := 1; PROCEDURE p; END;",
                  "CREATE PACKAGE BODY pk IS PROCEDURE p IS BEGIN NULL; END; BEGIN a := 2; END;"),
            0);
  EXPECT_NE(sp.pkg->init_proc, nullptr);
}

// The specification's exceptions are kept with their numbers for other
// units (pk.e); the body's are not. A number the declaration gives stays;
// the others come from the package's own range (2^30 + id << 12 on), so
// they never equal the numbers a unit gives its own (50001 on) or another
// package's.
TEST_F(PlPack, SpecificationExceptions) {
  ASSERT_EQ(build("CREATE PACKAGE pk IS e1 EXCEPTION; e2 EXCEPTION 60000; e4 EXCEPTION; PROCEDURE p; END;",
                  "CREATE PACKAGE BODY pk IS e3 EXCEPTION; PROCEDURE p IS BEGIN RAISE e3; END; END;"),
            0);
  ASSERT_EQ(length(sp.pkg->exceptions), 3);
  const auto *e1 = static_cast<const ExceptionDef *>(lfirst(sp.pkg->exceptions));
  const auto *e2 = static_cast<const ExceptionDef *>(lfirst(lnext(sp.pkg->exceptions)));
  const auto *e4 = static_cast<const ExceptionDef *>(lfirst(lnext(lnext(sp.pkg->exceptions))));
  EXPECT_STREQ(e1->name, "E1");
  const int32_t base = 0x40000000 + (0x2001 << 12);
  EXPECT_EQ(e1->error_no, base + 1);
  EXPECT_EQ(e2->error_no, 60000);
  EXPECT_EQ(e4->error_no, base + 2);
}

}  // namespace
}  // namespace pl_test
