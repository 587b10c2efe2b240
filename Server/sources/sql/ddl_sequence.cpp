// CREATE and ALTER SEQUENCE; see ddl_sequence.h.
#include "sql/ddl_sequence.h"

#include "catalog/tab_open.h"
#include "catalog/sequence.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include "frame/error.h"
#include "frame/thd.h"
#include "parser/gram_index.h"
#include "parser/gram_table.h"
#include "parser/nodes.h"
#include "sql/ddl_bracket.h"
#include "storage/datafile.h"
#include "storage/txn_calls.h"
#include "types/ttype.h"
#include "txn/glock.h"

namespace {

// The seen-bit of an option: its error when the bit is set already, else
// the bit is set.
void seq_check_option(int &mask, int bit, int err, const char *text) {
  if (mask & (1 << bit)) {
    if (err == 1296) zp_raise(ZP_ERROR, ERR_SEQ_7017, text);
    zp_raise(ZP_ERROR, ERR_SEQ_7016, text);
  }
  mask |= 1 << bit;
}

struct SeqOptRule {
  int code;
  int bit;
  int err;
  const char *text;
};

constexpr SeqOptRule kSeqOptRules[] = {
    {SEQ_OPT_INCREMENT, 1, 1296, "INCREMENT BY"},     {SEQ_OPT_MAXVALUE, 2, 1295, "MAXVALUE/NOMAXVALUE"},
    {SEQ_OPT_NOMAXVALUE, 2, 1295, "MAXVALUE/NOMAXVALUE"}, {SEQ_OPT_MINVALUE, 4, 1295, "MINVALUE/NOMINVALUE"},
    {SEQ_OPT_NOMINVALUE, 4, 1295, "MINVALUE/NOMINVALUE"}, {SEQ_OPT_START, 6, 1296, "START WITH"},
    {SEQ_OPT_CYCLE, 7, 1295, "CYCLE/NOCYCLE"},           {SEQ_OPT_NOCYCLE, 7, 1295, "CYCLE/NOCYCLE"},
    {SEQ_OPT_CACHE, 9, 1295, "CACHE/NOCACHE"},           {SEQ_OPT_NOCACHE, 9, 1295, "CACHE/NOCACHE"},
    {SEQ_OPT_ORDER, 11, 1295, "ORDER/NOORDER"},          {SEQ_OPT_NOORDER, 11, 1295, "ORDER/NOORDER"},
};

// An IDENTITY argument: an integer, or a numeric text that must be one.
int64_t identity_arg(const Value *v, int64_t dflt, const char *what) {
  if (v == nullptr) return dflt;
  if (v->tag == T_Integer) return v->val.ival;
  const char *text = v->val.str;
  errno = 0;
  char *end = nullptr;
  long long x = text != nullptr ? std::strtoll(text, &end, 10) : 0;
  if (text == nullptr || errno != 0 || end == text || *end != 0) zp_raise(ZP_ERROR, ERR_SEQ_7013, what);
  return x;
}

}  // namespace

int create_identity_sequence(int db, int owner, const SerialDef *def, int type_id) {
  const int64_t start = identity_arg(def != nullptr ? def->start : nullptr, 1, "START WITH");
  const int64_t step = identity_arg(def != nullptr ? def->step : nullptr, 1, "INCREMENT");
  if (step == 0) zp_raise(ZP_ERROR, ERR_SEQ_7013, "INCREMENT");
  const bool i4 = type_id == TID_I4;
  const int64_t type_min = i4 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int64_t>::min();
  const int64_t type_max = i4 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int64_t>::max();
  const int64_t min = step > 0 ? start : type_min;
  const int64_t max = step > 0 ? type_max : start;
  return cmd_create_sequence(db, 1, nullptr, owner, false, start, min, max, step, 1, true, nullptr, false);
}

void seq_split_option(List *options, SeqProp &prop) {
  int mask = 0;
  foreach_cell(c, options) {
    auto *o = static_cast<SeqOption *>(lfirst(c));
    const SeqOptRule *rule = nullptr;
    for (const SeqOptRule &r : kSeqOptRules)
      if (r.code == o->code) rule = &r;
    if (rule == nullptr) continue;
    seq_check_option(mask, rule->bit, rule->err, rule->text);
    switch (o->code) {
      case SEQ_OPT_INCREMENT: prop.increment = o->value; break;
      case SEQ_OPT_MAXVALUE: prop.maximum = o->value; break;
      case SEQ_OPT_NOMAXVALUE: prop.no_max = true; break;
      case SEQ_OPT_MINVALUE: prop.minimum = o->value; break;
      case SEQ_OPT_NOMINVALUE: prop.no_min = true; break;
      case SEQ_OPT_START: prop.start = o->value; break;
      case SEQ_OPT_CYCLE: prop.cycle = 1; break;
      case SEQ_OPT_NOCYCLE: prop.cycle = 2; break;
      // NOCACHE hands out one value per reservation.
      case SEQ_OPT_CACHE: prop.cache = o->value; break;
      case SEQ_OPT_NOCACHE: prop.cache = o->value != nullptr ? o->value : "1"; break;
      case SEQ_OPT_ORDER: prop.order = 1; break;
      case SEQ_OPT_NOORDER: prop.order = 2; break;
      default: break;
    }
  }
}

void ddl_cre_sequence(CreateSeqStmt *stmt) {
  constexpr int kAuditSeq = 11, kObjSeq = 8, kActCreate = 10;
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    ddl_audit(kAuditSeq, db, 0, 0, 0, stmt->sequence, kObjSeq, kActCreate);
    if (stmt->sequence == nullptr || stmt->sequence[0] == '$') zp_raise(ZP_ERROR, ERR_SEQ_NAME);
    (void)split_seq_name(db, stmt->sequence);
    SeqProp prop{};
    seq_split_option(stmt->options, prop);
    // Change capture registers no sequence on a single node: nothing is
    // sent for the new one.
    (void)cmd_create_sequence(stmt->sequence, prop, stmt->comment, stmt->if_not_exists != 0);
    crash_point(CP_DDL_CATALOG);
  });
  ddl_log_command();
}

void ddl_alt_sequence(AlterSeqStmt *stmt) {
  constexpr int kAuditSeq = 11, kObjSeq = 8, kActAlter = 26;
  run_in_ddl_bracket([&] {
    Thd *thd = curr_thd();
    const int db = thd->db_id;
    ddl_audit(kAuditSeq, db, 0, 0, 0, stmt->sequence, kObjSeq, kActAlter);
    glock(db_open_lock_id(db), LOCK_X, -1);
    if (stmt->sequence == nullptr) zp_raise(ZP_ERROR, ERR_SEQ_NAME);
    (void)split_seq_name(db, stmt->sequence);
    SeqProp prop{};
    seq_split_option(stmt->options, prop);
    (void)cmd_alt_sequence(db, stmt->sequence, prop);
    crash_point(CP_DDL_CATALOG);
  });
  ddl_log_command();
}
