// CREATE [OR REPLACE] [FORCE] VIEW, DROP VIEW, the compile of a view's
// stored text for the catalog (installed at start-up), and the guard that
// keeps a view from being expanded inside itself.
#pragma once

#include <cstdint>

struct Relation;
struct View;
struct ViewStmt;

// The CREATE VIEW statement in the DDL bracket.
void ddl_cre_view(ViewStmt *stmt);
// DROP VIEW (in the caller's DDL transaction): 206 for a name that is no
// view (a notice with if_exists), 1001 for a built-in view, 168 without the
// privilege, 207 when objects depend on it and cascade is 0; with cascade
// its dependants are marked invalid.
void drop_view(int db, const char *name, int cascade, bool if_exists);
// Raises 989 when relation, or a relation inside it, is a table or view of
// another database that is not a system object.
void check_view_member(int database, Relation *relation);
// Installs the compile of views into the catalog (done at start-up).
void install_view_compile();

// Marks view id of database db as being expanded by this thread while it
// lives; 207 with name when the id is expanded already (a view that reads
// itself through other views). Id 0 (a built-in view) is not tracked.
class ViewExpandGuard {
 public:
  ViewExpandGuard(int db, int view_id, const char *name);
  ~ViewExpandGuard();
  ViewExpandGuard(const ViewExpandGuard &) = delete;
  ViewExpandGuard &operator=(const ViewExpandGuard &) = delete;

 private:
  bool pushed_ = false;
};
