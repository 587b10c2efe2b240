// The text package's handlers (see bldin_text.h).
#include "pl/bldin_text.h"

#include <cstring>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "pl/bldin_args.h"
#include "pl/interp.h"
#include "pl/pls_coll.h"
#include "pl/pls_obj.h"
#include "storage/vocable.h"
#include "types/zpvar.h"

namespace {

// Contract (vocabulary, text, nested table of token records, splitter
// options): nothing happens without a vocabulary name or text, when the
// table argument holds no nested table, or when the vocabulary does not
// load (its error is not kept). Each word found appends a record: the
// word's bytes, its byte offset in the text (count: its occurrences) and
// its length; the fourth field stays NULL. The records live where the
// table lives (proc_gmem for a package variable).
void tokens(SysFuncArgs *a, bool count) {
  if (a->argc < 4 || bldin_null(a, 0) || bldin_null(a, 1)) return;
  ZPVar *tab = bldin_arg(a, 2);
  if ((tab->flags & VAR_OBJECT) == 0 || tab->val.ptr == nullptr) return;
  auto *coll = static_cast<PlsObj *>(tab->val.ptr);
  if (coll->kind != 1005) return;
  const bool global = (tab->flags2 & VAR2_GLOBAL) != 0;
  char *name = bldin_utf8_arg(a, 0);
  Thd *t = curr_thd();
  const int32_t lvl = t->err_level, no = t->err_no, code = t->err_code;
  VocableTable *voc = load_vocable_table(name, false);
  if (voc == nullptr) {
    // An unknown vocabulary finds no word; its load error is not the call's.
    t->err_level = lvl;
    t->err_no = no;
    t->err_code = code;
    return;
  }
  const char *text = reinterpret_cast<const char *>(bldin_bytes(a, 1));
  const int len = static_cast<int>(bldin_len(a, 1));
  const int options = bldin_null(a, 3) ? 0 : bldin_i4(a, 3);
  Word *w = split_text_by_voc_tab(text, len, voc, options, count);
  const int mode = global ? PLS_STO_GLOBAL : PLS_STO_LOCAL;
  while (w != nullptr) {
    Word *next = w->next;
    PlsRec *rec = append_set_new_rec(coll, 1005, 4, global);
    ZPVar v{};
    bldin_out_bytes(&v, w->text, w->len);
    set_rec_member(rec, 0, &v, mode);
    var_free(&v);
    bldin_out_i4(&v, count ? w->count : static_cast<int32_t>(w->text - text));
    set_rec_member(rec, 1, &v, mode);
    bldin_out_i4(&v, w->len);
    set_rec_member(rec, 2, &v, mode);
    if (w->owns_text) mc_free(const_cast<char *>(w->text));
    mc_free(w);
    w = next;
  }
}

}  // namespace

void bldin_tokens1(SysFuncArgs *a, ZPVar *) { tokens(a, false); }
void bldin_tokens2(SysFuncArgs *a, ZPVar *) { tokens(a, true); }
