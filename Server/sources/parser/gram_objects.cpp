// Builders of the database, directory, synonym and materialized-view
// statements. See gram_objects.h.
#include "parser/gram_objects.h"

#include <cstddef>
#include <cstdint>

#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/gram_build.h"

namespace {

// The maxima of CREATE and ALTER DATABASE by their ALTDB_* bit: where each
// node keeps it.
struct DbLimitField {
  int bit;
  size_t create_off;
  size_t alter_off;
};

#define DB_LIMIT(bit, f) DbLimitField{bit, offsetof(CreatedbStmt, f), offsetof(AlterdbStmt, f)}
const DbLimitField k_db_limits[] = {
    DB_LIMIT(ALTDB_MAX_USER, max_users),           DB_LIMIT(ALTDB_MAX_CONNECT, max_connects),
    DB_LIMIT(ALTDB_MAX_TABLE, max_tables),         DB_LIMIT(ALTDB_MAX_TRIGGER, max_triggers),
    DB_LIMIT(ALTDB_MAX_VIEW, max_views),           DB_LIMIT(ALTDB_MAX_SEQUENCE, max_sequences),
    DB_LIMIT(ALTDB_MAX_PROCEDURE, max_procedures), DB_LIMIT(ALTDB_MAX_PACKAGE, max_packages),
    DB_LIMIT(ALTDB_MAX_TYPE, max_types),           DB_LIMIT(ALTDB_MAX_JOB, max_jobs),
};
#undef DB_LIMIT

const DbLimitField *db_limit_of(int bit) {
  for (const DbLimitField &f : k_db_limits)
    if (f.bit == bit) return &f;
  return nullptr;
}

int32_t *field_at(void *node, size_t off) {
  return reinterpret_cast<int32_t *>(static_cast<char *>(node) + off);
}

}  // namespace

CreatedbStmt *db_create(char *database, uint8_t if_not_exists) {
  CreatedbStmt *c = new_node<CreatedbStmt>(T_CreatedbStmt);
  c->database = database;
  c->if_not_exists = if_not_exists;
  return c;
}

int64_t db_max_size(int32_t n, int32_t unit, const TokLoc &loc) {
  int64_t bytes = static_cast<int64_t>(n) * unit;
  if (bytes > INT32_MAX) GRAM_ERR(loc, ERR_DATA_OVERFLOW);
  return bytes;
}

void db_create_limit(CreatedbStmt *c, int bit, int32_t n) {
  if (const DbLimitField *f = db_limit_of(bit)) *field_at(c, f->create_off) = n;
}

AlterdbStmt *db_alter(int change) {
  AlterdbStmt *a = new_node<AlterdbStmt>(T_AlterdbStmt);
  a->change = change;
  return a;
}

AlterdbStmt *db_alter_limit(int bit, int32_t n) {
  AlterdbStmt *a = db_alter(bit);
  if (const DbLimitField *f = db_limit_of(bit)) *field_at(a, f->alter_off) = n;
  return a;
}

DirStmt *make_dir_stmt(NodeTag tag, char *path, int32_t node) {
  DirStmt *d = new_node<DirStmt>(tag);
  d->path = path;
  d->node = node;
  return d;
}

CreateSynonymStmt *make_synonym(int32_t create_mode, uint8_t is_public, char *synonym, char *target) {
  CreateSynonymStmt *s = new_node<CreateSynonymStmt>(T_CreateSynonymStmt);
  s->create_mode = create_mode;
  s->is_public = is_public;
  s->synonym = synonym;
  s->target = target;
  return s;
}

int32_t mview_period(int32_t n, int32_t unit, const TokLoc &loc) {
  int64_t seconds_per_unit;
  switch (unit) {
    case DT_UNIT_DAY: seconds_per_unit = 86400; break;
    case DT_UNIT_HOUR: seconds_per_unit = 3600; break;
    case DT_UNIT_MINUTE: seconds_per_unit = 60; break;
    case DT_UNIT_SECOND: seconds_per_unit = 1; break;
    default:
      // The calendar units (years, quarters, months, weeks) are not kept as
      // a count of seconds, nor are parts of a second.
      GRAM_ERR(loc, ERR_NO_SUPPORT);
      return 0;
  }
  int64_t seconds = static_cast<int64_t>(n) * seconds_per_unit;
  if (seconds > INT32_MAX || seconds < INT32_MIN) {
    GRAM_ERR(loc, ERR_DATA_OVERFLOW);
    return 0;
  }
  return static_cast<int32_t>(seconds);
}

CreateMViewStmt *make_mview(char *name, List *columns, const MViewOptions &o, Node *query, char *comment) {
  CreateMViewStmt *m = new_node<CreateMViewStmt>(T_CreateMViewStmt);
  m->name = name;
  m->columns = columns;
  m->prebuilt = o.prebuilt;
  m->physical = o.physical;
  m->build_mode = o.build_mode;
  m->refresh_mode = o.refresh_mode;
  m->start_time = o.start_time ? o.start_time : mc_strdup(curr_mem(), "NOW");
  m->period = o.period;
  m->rewrite = o.rewrite;
  m->query = query;
  m->comment = comment;
  return m;
}
