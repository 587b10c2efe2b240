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
  // Every parameter of the parse (for the secret check at its end).
  struct Ident **all;
  int n_all, cap_all;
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
// The parser's token function: next_token plus the word pairs, the
// keyword-filter flag, and '%' told apart: the attribute mark before
// ROWCOUNT, FOUND, NOFOUND, NOTFOUND, ISOPEN, ROWTYPE, TYPE and ROW, else
// the remainder operator MOD_OP.
int base_yylex(TokVal *val, TokLoc *loc, LexInfo *lex);

// ---- literal spans (shared with the secret masker of the logs) --------------
// The kinds of literal a quote (or a prefix letter and a quote) begins.
enum { LIT_NONE = 0, LIT_STRING = 1, LIT_QSTRING = 2, LIT_BITS = 3, LIT_HEX = 4, LIT_DQUOTE = 5 };

// Where a literal lies: [start, end) the whole token, [body, body_end) its
// content between the delimiters. closed is false for a literal that the end
// of the text (or a NUL byte) cuts off, or a Q-string without a valid
// delimiter; both run to the end of the text.
struct LitSpan {
  int kind;
  int32_t start, body, body_end, end;
  bool closed;
};

// The literal that begins at text[pos], found exactly as next_token finds it
// but without raising: '...' (doubled quotes; backslash pairs when backslash
// is set), N'...' and M'...', B'...', X'...' and H'...', Q'c...c' with c one
// of ( [ { < ! \, and "..." (ended by " or `, doubled "" kept inside). cs is
// the text's character set (null: byte by byte, right for UTF-8). Returns
// false when no literal begins at pos. text holds len bytes.
bool lex_scan_literal(const char *text, int32_t len, int32_t pos, const CharSet *cs, bool backslash,
                      LitSpan *out);
// The byte classes of the lexer.
inline bool lex_is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'; }
inline bool lex_is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool lex_is_space(char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n' || static_cast<unsigned char>(c) == 0xA1;
}
// The name of a request that is only "? name" (see lexer.cpp), or null.
char *lex_prepared_call_name(const LexInfo *lex, int32_t *start, int32_t *end);
// Length of the multi-byte character at p in cs (0 when p does not start one).
unsigned lex_mb_len(const CharSet *cs, const char *p, const char *end);
