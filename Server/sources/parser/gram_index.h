// Parse-tree nodes and builders of the index, view, sequence and trigger
// statements: CREATE/ALTER/EXTEND INDEX and REINDEX, CREATE VIEW,
// CREATE/ALTER SEQUENCE and the head of CREATE TRIGGER.
// Every node is zeroed on allocation; a field a production does not name
// stays zero or null.
#pragma once

#include <cstdint>

#include "parser/gram_nodes.h"
#include "parser/lexer.h"

// ---- indexes --------------------------------------------------------------------------

// One index key: a column, or a function of columns.
struct IndexElem {
  NodeTag tag;
  char *column;      // column name, or the function name of a function key
  List *args;        // function key arguments; null for a plain column
  int32_t descending;  // 1 DESC, 0 ASC or absent
};

enum { IDX_PARTI_NONE = -1, IDX_PARTI_LOCAL = 0, IDX_PARTI_GLOBAL = 1 };

struct IndexStmt {
  ZP_LOC_HEAD;
  int32_t parallel;  // first PARALLEL number (low half of the packed value, unsigned)
  int32_t dml_flags;
  char *index;
  char *table;
  char *index_type;     // INDEXTYPE IS name; "DEFAULT" when absent
  char *vocable_table;  // full-text options, UTF-8
  char *filter;
  char *lexer;
  List *keys;  // IndexElem
  int32_t every_n;      // FOR EVERY n VOCABLE
  int32_t parti_scope;  // IDX_PARTI_*
  int32_t parallel2;    // second PARALLEL number (high half, signed)
  Node *partitioning;     // GLOBAL partitioning clause
  Node *subpartitioning;  // GLOBAL sub-partitioning clause
  uint8_t unique;
  uint8_t online;
  uint8_t if_not_exists;
  int32_t wait;
  uint8_t primary;    // the implicit index of a PRIMARY KEY (never set by the grammar)
  uint8_t nologging;  // the implicit index of a NOLOGGING table
};

enum {
  ALTER_IDX_ADD_PARTI = 7,
  ALTER_IDX_SLOW_ON = 17,
  ALTER_IDX_SLOW_OFF = 18,
  ALTER_IDX_RENAME = 22,
};

struct AlterIndexStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t alter_kind;  // ALTER_IDX_*
  char *index;
  char *new_name;
  char *partition;
  int32_t parti_kind;  // 1 VALUES LESS THAN, 2 VALUES
  List *parti_values;
  int32_t wait;
};

struct ExtendStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *index;
  Node *where_clause;
};

enum { REINDEX_ONE = 1, REINDEX_TABLE = 2 };

struct ReindexStmt {
  ZP_LOC_HEAD;
  int32_t parallel;  // as in IndexStmt
  int32_t dml_flags;
  int32_t reindex_kind;  // REINDEX_*
  int32_t parallel2;
  char *name;       // index name, or the table name of REINDEX_TABLE
  char *partition;
  uint8_t force;
  uint8_t fast;
  uint8_t online;
  int32_t wait;
};

// The full-text options of CREATE INDEX on their way to the statement.
struct FtIdxOpts {
  char *vocable_table;
  char *filter;
  char *lexer;
  int32_t every_n;
};

// LOCAL or GLOBAL partitioning of an index on its way to the statement. It
// is allocated with the tag T_IdxPartiSpec, which scope then overwrites.
struct IdxPartiSpec {
  int32_t scope;  // IDX_PARTI_*
  Node *partitioning;
  Node *subpartitioning;
};

// ---- views ----------------------------------------------------------------------------

enum { VIEW_OPT_NONE = 0, VIEW_OPT_READ_ONLY = 1, VIEW_OPT_CHECK = 2 };

struct ViewStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t create_mode;  // 0 CREATE, 1 OR REPLACE, +2 FORCE
  char *view;
  List *columns;  // the column list: name parts (Ident)
  Node *query;    // SelectStmt
  int32_t view_option;  // VIEW_OPT_*
  char *comment;
  uint8_t if_not_exists;
};

// ---- sequences ------------------------------------------------------------------------

enum {
  SEQ_OPT_INCREMENT = 1,
  SEQ_OPT_MAXVALUE = 2,
  SEQ_OPT_NOMAXVALUE = 3,
  SEQ_OPT_MINVALUE = 4,
  SEQ_OPT_NOMINVALUE = 5,
  SEQ_OPT_START = 6,
  SEQ_OPT_CYCLE = 7,
  SEQ_OPT_NOCYCLE = 8,
  SEQ_OPT_CACHE = 9,
  SEQ_OPT_NOCACHE = 10,
  SEQ_OPT_ORDER = 11,
  SEQ_OPT_NOORDER = 12,
};

// One sequence option (an element of the options lists, not a node).
struct SeqOption {
  uint8_t code;  // SEQ_OPT_*
  char *value;   // the option's value text; null for the options without one
};

struct CreateSeqStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *sequence;
  List *options;  // SeqOption
  char *comment;
  uint8_t if_not_exists;
};

struct AlterSeqStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  char *sequence;
  List *options;  // SeqOption
};

// ---- triggers -------------------------------------------------------------------------

enum { TRIG_BEFORE = 1, TRIG_INSTEAD_OF = 2, TRIG_AFTER = 4 };
enum { TRIG_INSERT = 1, TRIG_UPDATE = 2, TRIG_DELETE = 4, TRIG_LOGON = 8 };
enum { TRIG_FOR_ROW = 1, TRIG_FOR_STATEMENT = 2 };

struct CreateTrigStmt {
  ZP_LOC_HEAD;
  int32_t parallel;
  int32_t dml_flags;
  int32_t create_mode;
  char *language;      // always "PLSQL"
  char *trigger;
  char *table;
  char *object_class;  // "TABLE_OR_VIEW" or "DATABASE"
  char *new_alias;
  char *old_alias;
  List *update_cols;
  int32_t row_level;  // TRIG_FOR_*; 0 for a database trigger
  int32_t timing;     // TRIG_BEFORE, TRIG_INSTEAD_OF, TRIG_AFTER
  int32_t events;     // TRIG_INSERT | TRIG_UPDATE | TRIG_DELETE, or TRIG_LOGON
  Node *when_cond;
  List *declarations;
  List *body;
  List *handlers;
  uint8_t if_not_exists;
  char *comment;
};

// The event set of a trigger.
struct TriggerEvent {
  NodeTag tag;
  int32_t events;  // TRIG_INSERT | TRIG_UPDATE | TRIG_DELETE
  List *columns;   // UPDATE OF column names
};

// The REFERENCING aliases of a trigger.
struct TriggerRefAlias {
  NodeTag tag;
  char *new_alias;
  char *old_alias;
};

// ---- builders -------------------------------------------------------------------------

IndexElem *idx_elem(char *column, List *args, int descending);
// The full-text options: one item, and the merge of a further item into the
// options so far (each field the item sets replaces the earlier value).
FtIdxOpts *idx_ft_item(char *vocable_table, char *filter, char *lexer, int every_n);
FtIdxOpts *idx_ft_merge(FtIdxOpts *opts, const FtIdxOpts *item);
IdxPartiSpec *idx_parti_spec(int scope, Node *partitioning, Node *subpartitioning);
// CREATE INDEX from its parts; ft and parti may be null, parallel_opt is the
// packed PARALLEL value (first number in the low half, second in the high).
IndexStmt *idx_make(uint8_t unique, uint8_t if_not_exists, char *index, char *table, List *keys,
                    char *index_type, const FtIdxOpts *ft, const IdxPartiSpec *parti, uint8_t online,
                    int32_t parallel_opt, int32_t wait);
AlterIndexStmt *idx_alter(int kind, char *index, int32_t wait);
ReindexStmt *idx_reindex(int kind, char *name, char *partition, uint8_t force, uint8_t fast,
                         uint8_t online, int32_t parallel_opt, int32_t wait);
// The two numbers of a packed PARALLEL value.
int32_t idx_parallel_low(int32_t parallel_opt);
int32_t idx_parallel_high(int32_t parallel_opt);

ViewStmt *view_make(int create_mode, uint8_t if_not_exists, char *view, List *columns, Node *query,
                    int view_option, char *comment);
// SELECT * FROM join, the query of a view written as a bare join.
SelectStmt *view_join_select(Node *join);
// Gives the FROM item of a parenthesised join its alias: a join, or the
// sub-query a join with a PIVOT/UNPIVOT clause is rewritten into.
Node *view_join_alias(Node *join, Node *alias);

SeqOption *seq_option(int code, char *value);

TriggerEvent *trig_event(int events, List *columns);
// events OR one: the bits and columns of one added to events; an event
// already named records error 580 against loc.
TriggerEvent *trig_events_add(TriggerEvent *events, const TriggerEvent *one, const TokLoc &loc);
TriggerRefAlias *trig_ref_alias(char *new_alias, char *old_alias);
// CREATE TRIGGER ... ON table: the head of a table or view trigger. The PL
// part (declarations, body, handlers) is filled in by its caller.
CreateTrigStmt *trig_make(int create_mode, uint8_t if_not_exists, char *trigger, int timing,
                          const TriggerEvent *events, char *table, const TriggerRefAlias *alias,
                          int row_level, Node *when_cond, char *comment);
// Moves the parsed PL block (and the DECLARE list) into the statement: its
// statements and handlers become the trigger's, the block keeps none.
void trig_take_block(CreateTrigStmt *s, List *declarations, Node *block);
// CREATE TRIGGER ... AFTER LOGON ON DATABASE.
CreateTrigStmt *trig_make_logon(int create_mode, uint8_t if_not_exists, char *trigger, char *comment);
// The name after END of a trigger body against the trigger's name: an END
// name that is not a tail of the trigger name records error 579.
void trig_check_end_name(const char *trigger, const char *end_name, const TokLoc &loc);
