// Which privilege bits fit which object kinds in the three fit tables of
// GRANT and REVOKE, and what ALL stands for on each kind of object.
#include <gtest/gtest.h>

#include "sql/ddl_grant.h"

TEST(GrantFit, PrivilegesFitTheirKinds) {
  struct {
    GrantFit fit;
    uint32_t mask;
    int kind;
    bool fits;
  } cases[] = {
      // object privileges
      {GRANT_FIT_OBJECT, 1 | 2 | 4 | 8, 5, true},
      {GRANT_FIT_OBJECT, 32, 5, false},      // EXECUTE on a table
      {GRANT_FIT_OBJECT, 1, 7, false},       // SELECT on a procedure
      {GRANT_FIT_OBJECT, 32, 18, true},      // EXECUTE on a package
      {GRANT_FIT_OBJECT, 4, 8, false},       // INSERT on a sequence
      {GRANT_FIT_OBJECT, 16, 8, true},       // REFERENCES on a sequence
      {GRANT_FIT_OBJECT, 64, 9, false},      // INDEX on a view
      {GRANT_FIT_OBJECT, 256, 21, true},     // DROP on a cluster
      {GRANT_FIT_OBJECT, 2048, 5, false},    // no object privilege has bit 11
      {GRANT_FIT_OBJECT, 0xffffffffu, 1, false},
      {GRANT_FIT_OBJECT, 1, 0, false},       // kinds run from 1 to 35
      {GRANT_FIT_OBJECT, 1, 36, false},
      // database-wide system privileges
      {GRANT_FIT_SYSTEM, 128, 5, true},      // CREATE TABLE
      {GRANT_FIT_SYSTEM, 128, 4, false},     // CREATE SCHEMA is not this row's
      {GRANT_FIT_SYSTEM, 1, 4, true},        // SELECT ANY SCHEMA
      {GRANT_FIT_SYSTEM, 1024, 35, true},    // DROP ANY PUBLIC SYNONYM
      {GRANT_FIT_SYSTEM, 512, 35, false},    // ALTER ANY PUBLIC SYNONYM
      {GRANT_FIT_SYSTEM, 256, 6, false},     // nothing is created in a column
      {GRANT_FIT_SYSTEM, 2048, 5, false},    // BACKUP names no kind
      {GRANT_FIT_SYSTEM, 0x20000, 5, true},  // ENCRYPT ANY TABLE
      // system privileges within a schema
      {GRANT_FIT_SCHEMA, 1, 5, true},
      {GRANT_FIT_SCHEMA, 1, 4, false},
      {GRANT_FIT_SCHEMA, 128, 5, false},     // CREATE fits no kind in a schema
      {GRANT_FIT_SCHEMA, 1024, 5, true},
      {GRANT_FIT_SCHEMA, 1024, 1, false},    // a database is not in a schema
      {GRANT_FIT_SCHEMA, 1024, 35, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(grant_mask_fits(c.fit, c.mask, c.kind), c.fits)
        << "fit " << c.fit << " mask " << c.mask << " kind " << c.kind;
}

TEST(GrantFit, AllIsTheKindsFullMaskAndFitsIt) {
  struct {
    int kind;
    uint32_t all;
  } cases[] = {{5, 0x7df}, {9, 0x18f}, {8, 0x183}, {7, 0x1a0}, {18, 0x1a0}, {19, 0x1a0}, {10, 0xffffffffu}};
  for (const auto &c : cases) {
    EXPECT_EQ(grant_all_mask(c.kind), c.all) << c.kind;
    EXPECT_EQ(grant_mask_fits(GRANT_FIT_OBJECT, grant_all_mask(c.kind), c.kind), c.all != 0xffffffffu) << c.kind;
  }
}
