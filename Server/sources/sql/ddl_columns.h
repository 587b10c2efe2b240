// Column and constraint definitions of CREATE TABLE: the element list split
// into checked columns and constraints, generated names of unnamed
// constraints and implicit indexes, the cross checks of the constraints,
// the columns foreign keys refer to, and the SYS_CONSTRAINTS rows.
//
// Nothing here writes to the catalog except register_constraints; every
// fault raises at error level and the caller's DDL bracket rolls back.
#pragma once

#include <atomic>
#include <cstdint>

#include "types/ttype.h"

struct ColumnDef;
struct ConstraintDef;
struct CreateTabStmt;
struct FkConstraint;
struct List;
struct Node;
struct Table;
struct Typenam;

// One column of the statement as the checks leave it.
struct ColSpec {
  ColumnDef *def;
  char *name;
  Typenam *tn;
  DType dt;            // the resolved type and its length word
  bool varying;
  bool not_null;
  Node *def_expr;      // DEFAULT expression, null without one or for DEFAULT NULL
  bool has_default;
  uint8_t on_null;     // DEFAULT ON NULL
  bool serial;         // identity column
  int32_t position;    // -1: a new column; else the column it replaces (ALTER TABLE)
  int32_t domain_id;   // the domain the column is defined on, 0 for none
  int32_t domain_owner;
  bool domain_not_null;  // the domain's NOT NULL (stored values must be present)
};

// The object key of a column in SYS_DEPENDS: the table id shifted by 10
// bits with the column number below.
inline int column_obj_key(int table_id, int col_no) {
  return static_cast<int>((static_cast<uint32_t>(table_id) << 10) | static_cast<uint32_t>(col_no));
}

// The element list split: columns (ColSpec*, in order), the constraint list
// (ConstraintDef* CHECK / PRIMARY KEY / UNIQUE and FkConstraint*), and the
// key list (PRIMARY KEY and UNIQUE ConstraintDef*, element order).
struct TabElems {
  List *cols = nullptr;
  List *cons = nullptr;
  List *keys = nullptr;
  int col_num = 0;
};

// The generated name "<prefix>_S<draw><clock><counter>" in a 64-byte buffer
// of the current memory context: draw from the server-wide generator shared
// with the constraint rows (seed 37 at start), the clock in whole seconds,
// and the table-definition module's counter (from 1, atomic).
char *makeObjectName(const char *prefix);
// The same name with the caller's own counter (used, then incremented):
// modules that generate names apart from the table definition keep their
// own sequence of counters.
char *makeObjectName(const char *prefix, std::atomic<uint32_t> &counter);
// Puts the table-definition module's counter back to n (tests).
void reset_tabdef_name_counter(uint32_t n);

// Checks and splits the statement's elements into e (names compare by the
// catalog rule): 225 duplicate column, 25 unknown element, 211 NULL against
// NOT NULL, 920 DEFAULT on an identity column, 212 second DEFAULT, 70 / 485
// / 908 column types, 221 a second ROWVERSION column, 918 row too long.
void process_table_elements(int db, CreateTabStmt *stmt, TabElems &e);
// Copies the state values of the matching constraint-state item onto def.
void preprocess_constraint(ConstraintDef *def, List *states);
// The column constraints of col (after transformConstraintAttrs): foreign
// keys get the column and go to fkeys; NULL / NOT NULL set the flag (211 on
// a contradiction); DEFAULT (920 on an identity column, 212 for a second);
// CHECK gets a "CHK" name and its text and goes to cons; PRIMARY KEY and
// UNIQUE get a "PK" / "UK" name and the column when they have none and go
// to keys and cons. states:
// the statement's constraint-state items (null for none). counter: the
// caller's name counter, null for the table-definition module's.
void apply_column_constraints(const char *table, ColSpec *col, List *states, List *&cons, List *&keys,
                              List *&fkeys, std::atomic<uint32_t> *counter);
// Applies DEFERRABLE / NOT DEFERRABLE / INITIALLY ... items of a column's
// constraint list to the foreign key before them (144 to 149).
void transformConstraintAttrs(List *constraints);
// Duplicates (921), CHECK conditions (1050) and foreign keys (256, 1046,
// 257, 150, 191, 988, 932, 259); completes the referenced columns of
// foreign keys. index_list holds the IndexStmt* of make_index_list.
void check_constraints(int db, CreateTabStmt *stmt, const char *table_name, TabElems &e, List *index_list);
// The referenced columns of fk from the primary key of its table.
void transformFkeyGetPrimaryKey(int db, FkConstraint *fk);
// Whether fk's referenced columns form a primary or unique key of its table
// the user may reference.
void transformFkeyCheckAttrs(int db, FkConstraint *fk);
// Whether condition analyses to a BOOLEAN over table's columns (null: none)
// extended or changed by the column specs of cols.
bool check_check_val(Table *table, List *cols, const char *condition);
// The check text of def (stored in it too); col_name given for a column
// CHECK, whose quoted VALUE identifiers become the quoted column name.
char *make_cooked_expr(ConstraintDef *def, const char *col_name);
// Writes the SYS_CONSTRAINTS rows of the CHECK, PRIMARY KEY and UNIQUE
// constraints of the list (foreign keys have their own writer).
void register_constraints(int db, int table_id, List *constraints);

// The key column names of a PRIMARY KEY / UNIQUE constraint or of a foreign
// key's list, quoted and joined by "," in the current memory context.
char *key_names_text(List *names);
// The name text of a key-list element (an Ident node or a plain string).
const char *key_elem_name(void *elem);
