// Stand-in of the worker-creation calls of plan shipping and of the remote
// storage services, until parallel workers and shipped plans exist.
//
// Each call has the arguments its operators' parallel runs pass: the common
// block (workspace, the target PE for the one-PE calls, query id, step,
// parent step, second step, distribution mode, PE count and array, consumer
// PE, parent key count and keys), then the call's own arguments. The calls
// pack everything into one EjRequest and hand it to ej_create_fn, which the
// parallel area installs at start-up (parallel/ej_create.h); a call it does
// not serve, or any call without it, raises 245 (not supported). Tests
// install a recorder (Server/tests/executor/ej_recorder.h).
// Further creation calls are written the same way: fill a request with
// ej_block and ej_arg, then call ej_create.
#pragma once

#include <cstdint>

#include "executor/scan.h"

struct CharSet;
struct DataEj;
struct CmpItem;
struct IKey;
struct LogTable;
struct PlsObj;
struct Tablet;

// One argument after the common block: its name, and a number or a pointer.
struct EjArg {
  const char *name;
  int64_t num;
  const void *ptr;
};

enum { EJ_MAX_ARGS = 24 };

// One creation request as the caller made it.
struct EjRequest {
  const char *call;  // the call's name, e.g. "rfc_cre_order_ej"
  char *ws;
  PE pe;             // one-PE calls: the target; named-node calls: {node, 0}
  uint64_t query_id;
  uint16_t step, parent_step, second_step;
  uint8_t mode;
  int pe_num;
  PE *pes;
  PE consumer;
  int key_num;
  Eval **keys;
  // Calls whose answer is a worker count (rpc_cre_seqscan_ej): where the
  // creator writes how many workers the node created; null for the others.
  int *created;
  int argc;
  EjArg args[EJ_MAX_ARGS];
};

// Creates the workers a request asks for; raises when a node or the remote
// handler fails. Null until plan shipping installs it.
typedef void (*EjCreateFn)(const EjRequest &req);
extern EjCreateFn ej_create_fn;

// Fills the common block of a request.
void ej_block(EjRequest &req, const char *call, char *ws, PE pe, uint64_t query_id, uint16_t step,
              uint16_t parent_step, uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer,
              int key_num, Eval **keys);
// Appends one argument (a number, or a pointer with num 0).
void ej_arg(EjRequest &req, const char *name, int64_t num);
void ej_arg(EjRequest &req, const char *name, const void *ptr);
// Hands the request to the installed creator; 245 without one.
void ej_create(const EjRequest &req);
// The ROWNUM a worker's row counter gives its ROWNUM nodes (installed with
// the creator; null: such a node raises 245).
extern int32_t (*ej_rownum_fn)(const DataEj *worker);

// A stage the scan workers of a plain scan (no residual filter) run over
// their own rows before anything is sent, set by the operator right above
// the scan while its scan workers are created: fold 1 accumulates the
// aggregates ids over args (count of them) and sends one row of partial
// states to the consumer; fold 2 leaves out a row equal in every byte to one
// the worker sent a moment before (the consumer drops duplicates anyway).
enum : int { EJ_FOLD_NONE = 0, EJ_FOLD_PARTIAL_AGGR = 1, EJ_FOLD_REPEATS = 2 };
struct EjScanFold {
  int kind;
  int count;
  Eval **args;
  const int32_t *ids;
};
// The fold rpc_cre_seqscan_ej passes on (null: none); set for one run of a
// child scan with EjScanFoldScope.
extern thread_local const EjScanFold *ej_scan_fold;
struct EjScanFoldScope {
  const EjScanFold *saved;
  explicit EjScanFoldScope(const EjScanFold *f) : saved(ej_scan_fold) { ej_scan_fold = f; }
  ~EjScanFoldScope() { ej_scan_fold = saved; }
  EjScanFoldScope(const EjScanFoldScope &) = delete;
  EjScanFoldScope &operator=(const EjScanFoldScope &) = delete;
};

// ---- the calls ------------------------------------------------------------------
// A nested-loop join worker on one PE, or on every PE of the array.
void rfc_cre_nestjoin_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, int target_num, Eval **targets, Eval *post_filter, Eval *join_filter,
                         int32_t jtype, int inner_producers, int outer_producers);
void rmc_cre_nestjoin_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                         Eval **targets, Eval *post_filter, Eval *join_filter, int32_t jtype, int inner_producers,
                         int outer_producers);
// A sort worker on one PE: kind 1 sorts the rows it receives, kind 2 merges
// the sorted streams of its producers. top: how many rows the output needs
// at most (OFFSET + LIMIT above the sort), 0 for all. chain_step (kind 1
// only, 0: none): the sort worker is chained behind the worker of that step
// on the same PE and takes its rows in place of an input pipe.
void rfc_cre_order_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                      uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                      Eval **keys, int value_num, Eval **values, Eval *filter, CmpItem *items, bool distinct,
                      bool sort_flag, int ties, int producers, int kind, int top,
                      uint16_t chain_step = 0);
// The LIMIT worker on one PE.
void rfc_cre_limit_scan_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                           uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                           Eval **keys, int target_num, Eval **targets, Eval *filter, int offset, int limit,
                           int producers);
// A virtual-table scan worker on a named node; table id -1 with file kind 3
// is a worker that sends no rows and ends.
void rpc_cre_vtscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t parent_step,
                       uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                       Eval **keys, int target_num, Eval **targets, Eval *filter, int table_id, int file_kind);
// The hash-cache lookup worker on a named node (this one): the targets,
// the residual filter, the table's ids and the key of the lookup.
void rpc_cre_hashscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t parent_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, int target_num, Eval **targets, Eval *filter, int db_id, int table_id,
                         const IKey *hash_key);
// The sub-query workers of a chain: one on each of the worker_num PEs of
// workers (the block's PE array), each reading the rows of the child worker
// on its own PE (the first child worker's step is child_step); the PE count
// and array the sub-query's run received follow as run_pe_num and run_pes.
void rmc_cre_subqry_chain(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                          uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int worker_num,
                          PE *workers, int target_num, Eval **targets, Eval *filter, uint16_t child_step);
// The one sub-query worker on one PE, reading every row of its child.
void rfc_cre_subqry_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                       uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                       Eval **targets, Eval *filter, Eval *rownum_stop, int producers);
// The hash sub-link join workers, one on every PE of the array: the count
// and list after the keys are a zero and none; then the filter, the pair
// condition, the sub-link's kind and operator, the compare keys (count,
// outer expressions, sub-query columns, types), whether they are the hash
// keys, the hash keys, the low byte of the match options, the sub-link
// mode, the producer counts of the outer and sub-query inputs and the
// direction. The workers take the compare functions from the types.
void rmc_cre_hashlink_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int list_num,
                         void *list, Eval *filter, Eval *pair_cond, int32_t kind, int32_t op, int cmp_num,
                         Eval **cmp_exprs, int32_t *cmp_cols, int32_t *cmp_types, bool same_keys, int hash_key_num,
                         Eval **hash_keys, uint8_t match, uint8_t sublink_mode, int outer_producers,
                         int sub_producers, int32_t dir);
// The WITH-query workers: one on every PE of the array materialises the
// item of that step from the rows of its plan's workers (producers of
// them); then they are asked to materialise, and at the end to drop what
// they keep.
void rmc_cre_with_qry_ej(char *ws, uint64_t query_id, uint16_t step, int pe_num, PE *pes, int target_num,
                         Eval **targets, int producers);
void rmc_prepare_with_qry_ej(char *ws, uint64_t query_id, uint16_t step, int pe_num, PE *pes);
void rmc_clean_with_qry_ej(uint64_t query_id, uint16_t step, int pe_num, PE *pes);
// The WITH-reference workers, one on every PE of the array, each reading the
// rows its node's WITH-query worker of with_step kept.
void rmc_cre_with_ref_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                         uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                         Eval **targets, Eval *filter, uint16_t with_step);
// The hierarchy worker on one PE, reading every row of its child's workers
// (producers of them).
void rfc_cre_ltree_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step, uint16_t second_step,
                      uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                      Eval **targets, Eval *filter, Eval **col_exprs, int col_count, Eval **prior_keys,
                      Eval **child_keys, int pair_count, Eval *connect_by, Eval *start_with, Eval *keep_filter,
                      bool nocycle, int producers);
// Sequential-scan workers on a named node over the tablets
// tablets[first .. first + count - 1] (all on that node; count 0: one worker
// that sends no rows and ends); the list is the caller's and lives only
// during the call. The node splits the stores among as many
// workers as it chooses and the call answers their number; the workers are
// numbered by slot 0 .. n - 1 at this step.
int rpc_cre_seqscan_ej(char *ws, uint16_t node, uint64_t query_id, uint16_t step, uint16_t aim_step,
                       uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                       Eval **keys, int target_num, Eval **targets, Eval *filter, XVector<Tablet> *tablets, int first,
                       int count);
// A filter worker on one PE: applies filter to the rows of its producers
// (the scan workers of the step below) and delivers them to the aim step.
void rfc_cre_filt_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t aim_step, uint16_t second_step,
                     uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num, Eval **keys, int target_num,
                     Eval **targets, Eval *filter, int producers);
// The one-worker table-function scan of this node, made in the task memory
// and registered at (this node, step, slot), over a collection already
// evaluated (element_kind: each element gives the row's columns). The
// block's PE is this node's with the slot.
void cre_local_functscan_ej(char *ws, uint64_t query_id, uint16_t step, uint16_t aim_step, uint8_t slot,
                            uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                            Eval **keys, int target_num, Eval **targets, Eval *filter, PlsObj *coll,
                            bool element_kind);
// The text-scan worker on one PE (this node): it reads the table's file as
// the serial scan does, converting text fields for the session's
// character set.
void rfc_cre_textscan_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, const CharSet *sess_cset, int target_num, Eval **targets, Eval *filter,
                         LogTable *table);
// The heap-file scan worker on one PE (this node).
void rfc_cre_heapscan_ej(char *ws, PE pe, uint64_t query_id, uint16_t step, uint16_t parent_step,
                         uint16_t second_step, uint8_t mode, int pe_num, PE *pes, PE consumer, int key_num,
                         Eval **keys, int target_num, Eval **targets, Eval *filter, LogTable *table);
// Starts the workers of query query_id collected in list once every worker
// of a run exists; cancel_ejectors stops every worker of the query after a
// failure and empties the list.
void fire_ejectors(XVector<EjeNode> &list, uint64_t query_id);
void cancel_ejectors(XVector<EjeNode> &list, uint64_t query_id);
