// The lexer: cuts a NUL-terminated SQL or PL text into tokens with their
// byte offsets and line/column positions.
#pragma once

#include <cstdint>

struct CharSet;
struct List;
struct MemCtx;
struct Node;
struct Thd;

// The state of one parse; zeroed by the caller, then pointed at the text.
struct LexInfo {
  Thd *thd;
  uint8_t is_request;       // a client request (enables the MYSQL "..." strings)
  const CharSet *cset;      // character set of the text
  const char *text;         // first byte of the text
  const char *tok_start;    // first byte of the last token returned
  const char *cursor;       // first byte not yet scanned
  uint32_t prev_start_pos;  // start position of the token before the last one
  uint32_t prev_end_pos;    // where the scan for the last token began
  uint32_t tok_start_pos;   // start position of the last token returned
  uint32_t pos;             // position of the cursor
  void *heap_blk[3];        // the parser's live heap blocks (stacks, message)
  int32_t start_token;      // 0, or the start token handed out before the text
  uint8_t start_given;      // start_token has been handed out
};

// Positions pack the line (high 16 bits) and the column (low 16 bits).
inline uint32_t lex_pos(uint32_t line, uint32_t col) { return line << 16 | (col & 0xFFFF); }

// The semantic value of a token or of a grammar symbol.
union TokVal {
  int32_t ival;
  int64_t lval;
  char *str;
  Node *node;
  List *list;
  void *ptr;
  uint8_t flag;
};

// The location of a token or of a grammar symbol.
struct TokLoc {
  int32_t start_offset;
  uint32_t start_pos;
  int32_t end_offset;
  uint32_t end_pos;
};

// Compatibility modes of a connection (how unquoted identifiers are folded).
enum { CMODE_NONE = 0, CMODE_ORACLE = 1, CMODE_MYSQL = 2, CMODE_POSTGRESQL = 3 };

// The parameters of the running parse that took their number from the
// counter, and the numbers written out as ':n' (both in the current memory
// context, emptied when a parse starts).
struct ParamNumbering {
  struct Ident **counted;
  int n_counted, cap_counted;
  int32_t *written;
  int n_written, cap_written;
};

// Parser state of the calling thread: the error position (the four words the
// client sees for a parse error), the last token of the token function, the
// keyword-filter flag and the parameter counter of the grammar.
struct ParseThdState {
  int32_t err_start_offset;
  int32_t err_end_offset;
  uint32_t err_start_pos;
  uint32_t err_end_pos;
  int32_t last_token;
  uint8_t kw_filter;
  int32_t param_no;
  ParamNumbering params;  // the parameters of the running parse
  int32_t parse_flag;  // the flag of parse_str
  struct SecretCollect *secrets;  // where the running parse notes secret literals, or null
};
ParseThdState *parse_thd_state();
// Sets the thread's error position (the start position also becomes the
// position that parse errors are reported with).
void set_parse_err_pos(int32_t start_offset, int32_t end_offset, uint32_t start_pos,
                       uint32_t end_pos);
void clear_parse_err_pos();

// Scans one token; 0 at the end of the text. Lexical errors are raised at
// level 3 after the error position is set.
int next_token(LexInfo *lex, TokVal *val, TokLoc *loc);
// The parser's token function: next_token plus the word pairs and the
// keyword-filter flag.
int base_yylex(TokVal *val, TokLoc *loc, LexInfo *lex);
