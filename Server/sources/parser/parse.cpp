// The parse entry points: set up the lexer state, run the parser, and turn
// recorded syntax errors into one failure of the request.
#include "parser/parse.h"

#include <cstring>

#include "charset/charset.h"
#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "frame/session_state.h"
#include "parser/gram.hpp"
#include "parser/gram_build.h"
#include "parser/gram_dml.h"
#include "parser/gram_nodes.h"
#include "parser/gram_util.h"
#include "parser/lexer.h"

namespace {

// Clears the keyword-filter flag however the parse ends.
struct KwFilterReset {
  ~KwFilterReset() { parse_thd_state()->kw_filter = 0; }
};

List *run_parse(LexInfo *lex) {
  List *result = nullptr;
  KwFilterReset reset;
  // A parse starts with no previous token: the word pairs that look back
  // (TABLE after DROP, REVERSE after IN) must not see the last parse's end.
  parse_thd_state()->last_token = 0;
  try {
    psql_yyparse(&result, lex);
  } catch (...) {
    parse_heap_release(lex);
    throw;
  }
  return result;
}

// Points the thread's parser state at a collector of secret literals for
// the time of one parse; for a request, hands the spans to the log writers
// however the parse ends (a failed request's text is logged too).
struct SecretScope {
  ParseThdState *st;
  SecretCollect *saved;
  SecretCollect coll{};
  const char *text = nullptr;
  int len = 0;
  const CharSet *cs;
  SecretScope(const char *t, bool publish, const CharSet *text_cs)
      : st(parse_thd_state()), saved(st->secrets), cs(text_cs) {
    coll.text = t;
    if (publish) {
      text = t;
      len = static_cast<int>(std::strlen(t));
    }
    st->secrets = &coll;
  }
  ~SecretScope() {
    st->secrets = saved;
    if (text) {
      secret_spans_note(text, len, coll.v, coll.lost ? -1 : coll.n);
      note_secret_params();
    }
  }
  // The request's parameters in secret places: a parameter the grammar
  // marked as a secret, and one inside a key, password or private-key
  // argument of a call (secret_arg_extents), at any depth. The log writers
  // print their values as "******".
  void note_secret_params() {
    const ParamNumbering &p = st->params;
    if (p.n_all == 0) return;
    SecretSpan *args = nullptr;
    int n_args = 0;
    try {
      n_args = secret_arg_extents(curr_mem(), cs, text, len, &args);
    } catch (ZPEx &) {
      // No memory for the extents (this runs while a failed parse unwinds
      // too): every parameter is printed masked rather than one in clear.
      for (int i = 0; i < p.n_all; i++) secret_param_note(p.all[i]->param_no - 1);
      return;
    }
    for (int i = 0; i < p.n_all; i++) {
      const Ident *id = p.all[i];
      bool secret = secret_span_covers(id->start_offset, id->end_offset);
      for (int k = 0; k < n_args && !secret; k++)
        secret = args[k].start <= id->start_offset && id->end_offset <= args[k].end;
      if (secret) secret_param_note(id->param_no - 1);
    }
    if (args) mc_free(args);
  }
};

int start_token_of(int mode) {
  switch (mode) {
    case PARSE_STR_HINTS: return _START_HINT;
    case PARSE_STR_TEXT_PATTERN: return _START_TEXT_PATTERN;
    case PARSE_STR_CONDITION: return _START_CONDITION;
    case PARSE_STR_TYPE: return _START_TYPE;
    default: return 0;
  }
}

// Raises 90 for a failed parse. The caller's parse errors come back first,
// the entries of this parse after them, so that nothing collected earlier is
// lost and the new entries still travel to the client with the error.
[[noreturn]] void fail_parse(Thd *thd, ParseErr *saved, ParseErr *saved_tail) {
  ParseErr *mine = thd->parse_errs, *mine_tail = thd->parse_errs_tail;
  if (saved != nullptr) {
    while (saved_tail == nullptr || saved_tail->next != nullptr) saved_tail = saved_tail ? saved_tail->next : saved;
    thd->parse_errs = saved;
    thd->parse_errs_tail = saved_tail;
    if (mine != nullptr) {
      saved_tail->next = mine;
      thd->parse_errs_tail = mine_tail;
    }
  }
  zp_raise(ZP_ERROR, ERR_PARSE);
}

// Contract: for a request that is only "? name" (lex_prepared_call_name),
// the one-statement list the grammar makes for it, with the span of the '?'
// and the name, leaving the parser state as a parse of it does (no
// parameters, the keyword filter and the last token cleared); null for any
// other text. A prepared statement is executed by such a request again and
// again, and the grammar's set-up and tables cost more than the statement's
// own look-up.
List *parse_prepared_call(LexInfo *lex) {
  int32_t start = 0, end = 0;
  char *name = lex_prepared_call_name(lex, &start, &end);
  if (name == nullptr) return nullptr;
  ParseThdState *st = parse_thd_state();
  param_numbering_reset();
  st->kw_filter = 0;
  st->last_token = 0;
  ExePrepareStmt *call = dml_call_prepared(name, nullptr, nullptr, EXE_PREPARE_ALL_ROWS);
  const TokLoc loc{start, static_cast<uint32_t>(start), end, static_cast<uint32_t>(end)};
  return stmt_list_first(N(at(call, loc)), loc);
}

}  // namespace

List *parse_request(SessionState *dbc, const char *text) {
  Thd *thd = curr_thd();
  // A TSQL session is refused before anything of its text is read.
  if (dbc && dbc->language == 1) {
    clear_parse_err_pos();
    zp_raise(ZP_ERROR, ERR_NOT_SUPPORT_TSQL);
  }
  LexInfo lex{};
  lex.thd = thd;
  lex.is_request = 1;
  lex.cset = (dbc && dbc->sess_cset) ? dbc->sess_cset : &zp_charset_utf8_general_ci;
  lex.text = lex.cursor = lex.tok_start = text ? text : "";

  ParseErr *saved = thd->parse_errs;
  ParseErr *saved_tail = thd->parse_errs_tail;
  thd->parse_errs = thd->parse_errs_tail = nullptr;
  clear_parse_err_pos();

  SecretScope secrets(lex.text, true, lex.cset);
  List *result = parse_prepared_call(&lex);
  if (result == nullptr) result = run_parse(&lex);
  clear_parse_err_pos();
  if (result == nullptr || thd->parse_errs != nullptr) fail_parse(thd, saved, saved_tail);

  thd->parse_errs = saved;
  thd->parse_errs_tail = saved_tail;
  return result;
}

List *parse_utf8(const char *text, bool lexer_flag) {
  Thd *thd = curr_thd();
  LexInfo lex{};
  lex.thd = thd;
  lex.is_request = lexer_flag ? 1 : 0;
  lex.cset = &zp_charset_utf8_general_ci;
  lex.text = lex.cursor = lex.tok_start = text ? text : "";

  ParseErr *saved = thd->parse_errs;
  ParseErr *saved_tail = thd->parse_errs_tail;
  thd->parse_errs = thd->parse_errs_tail = nullptr;
  clear_parse_err_pos();

  SecretScope secrets(lex.text, false, lex.cset);
  List *result = run_parse(&lex);
  clear_parse_err_pos();
  if (result == nullptr || thd->parse_errs != nullptr) fail_parse(thd, saved, saved_tail);

  thd->parse_errs = saved;
  thd->parse_errs_tail = saved_tail;
  return result;
}

List *parse_str(const char *text, int flag, int mode) {
  if (mode == 1) zp_raise(ZP_ERROR, ERR_NOT_SUPPORT_TSQL);
  Thd *thd = curr_thd();
  ParseThdState *st = parse_thd_state();
  LexInfo lex{};
  lex.thd = thd;
  lex.is_request = 0;
  lex.cset = &zp_charset_utf8_general_ci;
  lex.text = lex.cursor = lex.tok_start = text ? text : "";
  lex.start_token = start_token_of(mode);

  ParseThdState saved_pos = *st;
  // An internal text numbers its own markers from 1, and the numbering of
  // the text being parsed around it (or of an earlier internal text) goes
  // on unchanged after it.
  st->params = ParamNumbering{};
  st->param_no = 0;
  int32_t saved_parse_pos = thd->parse_pos;
  ParseErr *saved = thd->parse_errs;
  ParseErr *saved_tail = thd->parse_errs_tail;
  thd->parse_errs = thd->parse_errs_tail = nullptr;
  st->parse_flag = flag;
  clear_parse_err_pos();

  // The spans of an internal text are not those of the request's text.
  SecretScope secrets(lex.text, false, lex.cset);
  List *result = run_parse(&lex);
  st->params = saved_pos.params;  // a request being parsed keeps its own record
  st->param_no = saved_pos.param_no;
  st->err_start_offset = saved_pos.err_start_offset;
  st->err_end_offset = saved_pos.err_end_offset;
  st->err_start_pos = saved_pos.err_start_pos;
  st->err_end_pos = saved_pos.err_end_pos;
  thd->parse_pos = saved_parse_pos;
  if (result == nullptr || thd->parse_errs != nullptr) fail_parse(thd, saved, saved_tail);

  thd->parse_errs = saved;
  thd->parse_errs_tail = saved_tail;
  return result;
}
