// The operator registry: built-in operators sorted by symbol at boot and
// resolved by symbol and operand types.
#include <cstdio>
#include <cstring>

#include "frame/memctx.h"
#include "types/cast.h"
#include "types/reg_index.h"
#include "types/registry.h"
#include "types/resolve_hooks.h"
#include "types/type_table.h"

Operator **buildin_ops;
int buildin_op_num;

namespace {

RegNameIndex op_index;
const char **op_names;

const char *op_name_of(const void *r) { return static_cast<const Operator *>(r)->symbol; }

// Categories of the type ids 2 to 67.
const char type_category_tab[66] = {
    'B',                                                  // 2
    'N', 'N', 'N', 'N',                                   // 3..6
    'F', 'F', 'F',                                        // 7..9
    'D', 'D', 'D', 'D', 'D',                              // 10..14
    'Y', 'Y', 'Y',                                        // 15..17
    'T', 'T', 'T', 'T', 'T', 'T', 'T', 'T', 'T', 'T',     // 18..27
    0, 0, 0, 0,                                           // 28..31
    'S',                                                  // 32
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,             // 33..46
    'U',                                                  // 47
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,             // 48..61
    'V', 'V',                                             // 62, 63
    'U',                                                  // 64
    0, 0,                                                 // 65, 66
    'S',                                                  // 67
};

int category_rank(char c) {
  switch (c) {
    case 'F': return 10;
    case 'N': return 9;
    case 'D': return 8;
    case 'Y': return 7;
    case 'T': return 6;
    case 'S': return 5;
    case 'U': return 4;
    case 'V': return 3;
    case 'B': return 2;
  }
  return 1;
}

inline int32_t tid(const TType *t) { return t ? t->type_id : 0; }

// Contract: the score of an operand of type opnd for a candidate's operand
// type cand: 100 for the same type, else the implicit conversion's score
// (0: none). Two different built-in scalar types (NULL apart) without a row
// in the cast matrix score 0 at once; most candidates of a symbol are such
// pairs, and this answer is the one the general path gives them (CHAR to
// the generic ARRAY, which converts without a row, takes the general path).
inline int operand_score(TType *cand, TType *opnd) {
  if (cand != nullptr && cand == opnd) return 100;
  if (cand != nullptr && opnd != nullptr) {
    const int32_t c = cand->type_id, o = opnd->type_id;
    if (c != o && c > TID_NULL && c <= TID_MAX_SCALAR && o > TID_NULL && o <= TID_MAX_SCALAR &&
        !(o == TID_CHAR && c == TID_ARRAY) && convertor_tab[o * 100 + c] == nullptr)
      return 0;
  }
  return is_same_type(cand, opnd) ? 100 : get_conver_core(opnd, cand);
}

TType *resolve_name(const char *name, const Operator *o, int which) {
  if (!name || !*name || std::strcmp(name, "UDT_TYPE_NAME") == 0) return nullptr;
  TType *t = get_sys_type(name);
  if (!t) {
    const char *l = o->ltype_name ? o->ltype_name : "", *r = o->rtype_name ? o->rtype_name : "";
    const char *s = o->symbol, *ret = o->ret_type_name ? o->ret_type_name : "";
    if (which == 0) std::printf("operator: [%s] %s %s => %s error.\r\n", l, s, r, ret);
    else if (which == 1) std::printf("operator: %s %s [%s] => %s error.\r\n", l, s, r, ret);
    else std::printf("operator: %s %s %s => [%s] error.\r\n", l, s, r, ret);
  }
  return t;
}

Operator *first_of(const char *symbol) {
  int first, count;
  return reg_index_find(&op_index, symbol, &first, &count) ? buildin_ops[first] : nullptr;
}

bool is_cmp_symbol(const char *s) {
  static const char *const syms[] = {"=", ">", "<", ">=", "<=", "<>", "CONTAINS"};
  for (const char *x : syms)
    if (reg_strcmp(s, x, true) == 0) return true;
  return false;
}

// The last tie-break: the first candidate with the highest rank sum.
Operator *by_rank(Operator **c, int n) {
  Operator *best = nullptr;
  int best_sum = -1;
  for (int i = 0; i < n; ++i) {
    int sum = (c[i]->ltype ? category_rank(TypeCategory(tid(c[i]->ltype))) : 1) +
              category_rank(TypeCategory(tid(c[i]->rtype)));
    if (sum > best_sum) {
      best = c[i];
      best_sum = sum;
    }
  }
  return best;
}

}  // namespace

char TypeCategory(int32_t id) {
  if (id < 2 || id > 67) return 0;
  return type_category_tab[id - 2];
}

bool IsPreferredType(char category, int32_t id) {
  switch (category) {
    case 'B': return true;
    case 'D': return id == TID_DTZ;
    case 'F': return id == TID_R8;
    case 'N': return id == TID_I8;
    case 'S': return id == TID_CHAR;
    case 'T': return id == TID_D2S;
    case 'V': return id == TID_VARBIT;
    case 'Y': return id == TID_Y2M;
  }
  return false;
}

void op_registry_build(Operator **tab, int n) {
  for (int i = 0; i < n; ++i) {
    Operator *o = tab[i];
    o->ltype = resolve_name(o->ltype_name, o, 0);
    o->rtype = resolve_name(o->rtype_name, o, 1);
    o->ret_type = resolve_name(o->ret_type_name, o, 2);
  }
  reg_merge_sort(reinterpret_cast<void **>(tab), n, op_name_of, true);
  if (op_names) mc_free(op_names);
  op_names = static_cast<const char **>(mc_alloc0(&cata_mem.head, sizeof(char *) * (n + 1)));
  for (int i = 0; i < n; ++i) {
    tab[i]->id = i + 1;
    op_names[i] = tab[i]->symbol;
  }
  buildin_ops = tab;
  buildin_op_num = n;
  reg_index_build(&op_index, op_names, n, true);
}

void init_buildin_ops() {
  int n = 0;
  for (int i = 0; i < reg_contrib_num; ++i) n += reg_contribs[i]->op_num;
  Operator **tab = static_cast<Operator **>(mc_alloc0(&cata_mem.head, sizeof(Operator *) * (n + 1)));
  int k = 0;
  for (int i = 0; i < reg_contrib_num; ++i)
    for (int j = 0; j < reg_contribs[i]->op_num; ++j) tab[k++] = reg_contribs[i]->ops[j];
  op_registry_build(tab, n);
}

Operator *get_operator(int id) {
  if (id < 1 || id > buildin_op_num) return nullptr;
  return buildin_ops[id - 1];
}

namespace {

Operator *resolve_operator(const char *symbol, TType *L, TType *R) {
  if (L && R) {
    int32_t li = L->type_id, ri = R->type_id;
    auto udt = [](int32_t id) { return id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE; };
    if (udt(li) && udt(ri)) {
      if (Operator *o = get_udt_operator(symbol, L, R)) return o;
    }
  }
  int first, count;
  if (!reg_index_find(&op_index, symbol, &first, &count)) return nullptr;
  int32_t Lid = tid(L), Rid = tid(R);

  // Score the candidates; keep those with the best score, in table order.
  Operator *stackbuf[64];
  Operator **tied = count <= 64 ? stackbuf
                                : static_cast<Operator **>(mc_alloc(curr_mem(), sizeof(Operator *) * count));
  int nt = 0, best = 0;
  for (int i = first; i < first + count; ++i) {
    Operator *o = buildin_ops[i];
    int lp = operand_score(o->ltype, L);
    if (lp == 0) continue;
    int rp = operand_score(o->rtype, R);
    if (rp == 0) continue;
    int s = lp + rp;
    if (s > best) {
      best = s;
      nt = 0;
    }
    if (s == best) tied[nt++] = o;
  }
  Operator *result = nullptr;
  Operator **final_set = tied;
  int nf = nt;
  Operator *filtered[64];
  Operator **flt = count <= 64 ? filtered
                               : static_cast<Operator **>(mc_alloc(curr_mem(), sizeof(Operator *) * count));
  if (nt == 0) {
    result = nullptr;
    goto done;
  }
  if (nt > 1 && ((L && (tid_is_array(Lid) || Lid == TID_ARRAY)) || tid_is_array(Rid) || Rid == TID_ARRAY)) {
    // An array operand keeps the candidates that take it as an array, so
    // that a || '{9}' stays an array operation rather than a text one.
    int na = 0;
    for (int i = 0; i < nt; ++i) {
      Operator *o = tied[i];
      bool ok = true;
      if (L && (tid_is_array(Lid) || Lid == TID_ARRAY)) ok = ok && is_same_type(o->ltype, L);
      if (tid_is_array(Rid) || Rid == TID_ARRAY) ok = ok && is_same_type(o->rtype, R);
      if (ok) flt[na++] = o;
    }
    if (na == 1) {
      result = flt[0];
      goto done;
    }
  }
  if (nt == 1) {
    result = tied[0];
    goto done;
  }
  if (Lid != TID_CHAR && Rid != TID_CHAR) {
    if ((Lid == TID_NULL && Rid == TID_NULL) || (!L && Rid == TID_NULL)) goto last;
    int nc = 0;
    for (int i = 0; i < nt; ++i) {
      Operator *o = tied[i];
      if (TypeCategory(tid(o->rtype)) != TypeCategory(Rid)) continue;
      if (L && TypeCategory(tid(o->ltype)) != TypeCategory(Lid)) continue;
      flt[nc++] = o;
    }
    if (nc == 0) goto last;
    if (nc == 1) {
      result = flt[0];
      goto done;
    }
    int ns = 0;
    for (int i = 0; i < nc; ++i) {
      Operator *o = flt[i];
      if (!o->ltype) continue;
      char lc = TypeCategory(tid(o->ltype)), rc = TypeCategory(tid(o->rtype));
      if ((lc && lc == rc) || tid(o->ltype) == tid(o->rtype)) tied[ns++] = o;
    }
    if (ns == 1) {
      result = tied[0];
      goto done;
    }
    if (ns == 0) {
      final_set = flt;
      nf = nc;
    } else {
      nf = ns;
    }
    goto last;
  }
  {
    // An operand is a text literal whose type is still open.
    TType *opnd[2] = {L, R};
    auto cand_type = [](Operator *o, int pos) { return pos == 0 ? o->ltype : o->rtype; };
    // a. Count the matches of the non-CHAR operands.
    int best_cnt = -1, na = 0;
    for (int i = 0; i < nt; ++i) {
      int cnt = 0;
      for (int pos = 0; pos < 2; ++pos) {
        if (!opnd[pos] || tid(opnd[pos]) == TID_CHAR) continue;
        int32_t ct = tid(cand_type(tied[i], pos));
        if (ct == tid(opnd[pos]) || IsPreferredType(TypeCategory(ct), ct)) ++cnt;
      }
      if (cnt > best_cnt) {
        best_cnt = cnt;
        na = 0;
      }
      if (cnt == best_cnt) flt[na++] = tied[i];
    }
    if (na == 1) {
      result = flt[0];
      goto done;
    }
    // b. The category each CHAR position leans to.
    char pos_cat[2] = {0, 0};
    bool pos_pref[2] = {false, false};
    bool skip_c = false;
    for (int pos = 0; pos < 2; ++pos) {
      if (!opnd[pos] || tid(opnd[pos]) != TID_CHAR) continue;
      bool conflict = false;
      for (int i = 0; i < na; ++i) {
        int32_t ct = tid(cand_type(flt[i], pos));
        char c = TypeCategory(ct);
        bool pref = IsPreferredType(c, ct);
        if (i == 0) {
          pos_cat[pos] = c;
          pos_pref[pos] = pref;
        } else if (c == pos_cat[pos]) {
          pos_pref[pos] = pos_pref[pos] || pref;
        } else if (c == 'S') {
          pos_cat[pos] = 'S';
          pos_pref[pos] = pref;
        } else if (pos_cat[pos] != 'S') {
          conflict = true;
        }
      }
      if (conflict && pos_cat[pos] != 'S') skip_c = true;
    }
    Operator **cur = flt;
    int ncur = na;
    if (!skip_c) {
      // c. Keep the candidates that fit every CHAR position.
      int nk = 0;
      for (int i = 0; i < na; ++i) {
        bool ok = true;
        for (int pos = 0; pos < 2 && ok; ++pos) {
          if (!opnd[pos] || tid(opnd[pos]) != TID_CHAR) continue;
          int32_t ct = tid(cand_type(flt[i], pos));
          char c = TypeCategory(ct);
          if (c != pos_cat[pos] || (pos_pref[pos] && !IsPreferredType(c, ct))) ok = false;
        }
        if (ok) tied[nk++] = flt[i];
      }
      if (nk == 1) {
        result = tied[0];
        goto done;
      }
      if (nk > 1) {
        cur = tied;
        ncur = nk;
      }
    }
    // d. One CHAR operand against a typed one: both sides reachable by a cast.
    int nchar = (L && Lid == TID_CHAR) + (Rid == TID_CHAR);
    if (nchar == 1 && L && R) {
      int32_t T = Lid == TID_CHAR ? Rid : Lid;
      Operator *only = nullptr;
      int nd = 0;
      for (int i = 0; i < ncur; ++i) {
        Operator *o = cur[i];
        if (can_convert(T, -1, tid(o->ltype), -1) && can_convert(T, -1, tid(o->rtype), -1)) {
          only = o;
          ++nd;
        }
      }
      if (nd == 1) {
        result = only;
        goto done;
      }
    }
    final_set = cur;
    nf = ncur;
  }
last:
  if ((!L || Lid == TID_NULL) && Rid == TID_NULL)
    result = first_of(is_cmp_symbol(symbol) ? "NULL_OP_NULL_RET_BOOL" : "NULL_OP_NULL_RET_NULL");
  else
    result = by_rank(final_set, nf);
done:
  if (count > 64) {
    mc_free(tied);
    mc_free(flt);
  }
  return result;
}

}  // namespace

// Resolution of an operator for its operand types (L null for a prefix
// operator): the catalog cache first, when installed and each present
// operand type is identified by its name (an absent operand is the empty
// name); otherwise, and on a miss, the registry search, whose result is then
// cached. Operands of user-defined types never meet the cache, so an operator
// the user-defined type layer supplies is always asked for afresh.
Operator *get_operator(const char *symbol, TType *L, TType *R) {
  const ResolveCache *rc = resolve_cache();
  if (rc && ((L && !resolve_cacheable(L)) || (R && !resolve_cacheable(R)))) rc = nullptr;
  const char *ln = L ? L->name : "", *rn = R ? R->name : "";
  if (rc)
    if (Operator *o = rc->get_operator(ln, symbol, rn)) return o;
  Operator *o = resolve_operator(symbol, L, R);
  if (o && rc) rc->add_operator(ln, symbol, rn, o);
  return o;
}

void sys_operators_rows_maker(XVector<OperatorRow> &rows) {
  for (int i = 0; i < buildin_op_num; ++i) {
    const Operator *o = buildin_ops[i];
    rows.add(OperatorRow{o->symbol, o->ret_type_name ? o->ret_type_name : "",
                               o->ltype_name ? o->ltype_name : "",
                               o->rtype_name ? o->rtype_name : "", true});
  }
}
