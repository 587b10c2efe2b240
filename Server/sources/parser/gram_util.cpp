// Helpers of the grammar actions and of the parser driver.
#include "parser/gram_util.h"

#include <cstdlib>
#include <strings.h>

#include "frame/cmdlog.h"
#include "frame/error.h"
#include "frame/memctx.h"

void *parse_heap_alloc(LexInfo *lex, size_t n) {
  void *p = std::malloc(n);
  if (p) {
    for (void *&slot : lex->heap_blk)
      if (slot == nullptr) {
        slot = p;
        break;
      }
  }
  return p;
}

void parse_heap_free(LexInfo *lex, void *p) {
  for (void *&slot : lex->heap_blk)
    if (slot == p) slot = nullptr;
  std::free(p);
}

void parse_heap_release(LexInfo *lex) {
  for (void *&slot : lex->heap_blk) {
    std::free(slot);
    slot = nullptr;
  }
}

void set_node_loc(Node *n, const TokLoc &loc) {
  LocNode *ln = reinterpret_cast<LocNode *>(n);
  ln->start_offset = loc.start_offset;
  ln->end_offset = loc.end_offset;
  ln->start_pos = static_cast<int32_t>(loc.start_pos);
  ln->end_pos = static_cast<int32_t>(loc.end_pos);
}

List *stmt_list_first(Node *stmt, const TokLoc &loc_prod) {
  if (stmt == nullptr) return nullptr;
  set_node_loc(stmt, loc_prod);
  return lappend(nullptr, stmt);
}

// A statement after the first one spans from the byte after its ';' (white
// space and comments included) to the end of the production, so that each
// statement's own text can be cut out of the request.
List *stmt_list_append(List *list, Node *stmt, const TokLoc &loc_semi, const TokLoc &loc_stmt,
                       const TokLoc &loc_prod) {
  if (stmt == nullptr) return list;
  if (list == nullptr) return stmt_list_first(stmt, loc_stmt);
  LocNode *ln = reinterpret_cast<LocNode *>(stmt);
  ln->start_offset = loc_semi.start_offset + 1;
  ln->start_pos = static_cast<int32_t>(loc_semi.end_pos);
  ln->end_offset = loc_prod.end_offset;
  ln->end_pos = static_cast<int32_t>(loc_prod.end_pos);
  return lappend(list, stmt);
}

// The position reported is where the token before the offending one ended.
void base_yyerror(LexInfo *lex, const char *msg) {
  set_parse_err_pos(static_cast<int32_t>(lex->tok_start - lex->text),
                    static_cast<int32_t>(lex->cursor - lex->text), lex->prev_end_pos,
                    lex->prev_end_pos);
  add_parse_error(ERR_EXPECT_SYMBOL, msg);
}

// A quoted literal is noted without its quotes, so that the masked text keeps
// them; any other token (a name, an N'..' literal) is noted whole.
void gram_mark_secret(const TokLoc &loc) {
  SecretCollect *c = parse_thd_state()->secrets;
  if (c == nullptr || loc.end_offset < loc.start_offset) return;
  int a = loc.start_offset, b = loc.end_offset;
  if (c->text && b - a >= 2) {
    char q = c->text[a];
    if ((q == '\'' || q == '"') && c->text[b - 1] == q) {
      a++;
      b--;
    }
  }
  if (c->n == c->cap) {
    int nc = c->cap ? c->cap * 2 : 8;
    SecretSpan *nv = nullptr;
    try {
      nv = static_cast<SecretSpan *>(mc_alloc(curr_mem(), sizeof(SecretSpan) * static_cast<size_t>(nc)));
    } catch (...) {
      c->lost = true;
      throw;
    }
    for (int i = 0; i < c->n; i++) nv[i] = c->v[i];
    c->v = nv;
    c->cap = nc;
  }
  c->v[c->n++] = {a, b};
}

void gram_not_supported(const TokLoc &loc) {
  set_parse_err_pos(loc.start_offset, loc.end_offset, loc.start_pos, loc.end_pos);
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

bool gram_with_recursive(const char *word, const TokLoc &loc) {
  if (word != nullptr && strcasecmp(word, "RECURSIVE") == 0) gram_not_supported(loc);
  set_parse_err_pos(loc.start_offset, loc.end_offset, loc.start_pos, loc.end_pos);
  add_parse_error(ERR_UNEXPECTED_SYMBOL, word != nullptr ? word : "");
  return false;
}
