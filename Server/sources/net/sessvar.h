// The built-in session settings: their table, the login text parser that
// fills the login record, SET and SHOW of the settings and their SYS_VARS
// rows.
#pragma once

#include <cstdint>

struct DBC;
struct MemCtx;

struct SessionVarDef {
  const char *name;
  int32_t token;  // 1..32; synonyms share a token
  const char *range;
  uint8_t read_only;
  const char *descri;  // UTF-8
};

enum { session_var_num = 36 };
extern const SessionVarDef session_var_tab[session_var_num];
extern const char *const compatible_map_str[4];

struct SessionParam {
  int32_t version;
  char *database;
  char *user;
  char *password;
  char *encryptor;
  char *charset;
  char *timezone;
  char time_format[32];
  char *iso_level;
  int32_t lock_timeout;
  int32_t language;
  int32_t opt_mode;
  int32_t opt_level;
  uint8_t auto_commit;
  uint8_t strict_commit;
  uint8_t result_char;
  uint8_t return_rowid;
  uint8_t return_schema;
  uint8_t return_cursor_id;
  uint8_t lob_ret;
  uint8_t empty_str_as_null;
  uint8_t binlog_off;
  int32_t compat_mode;
  int32_t identity_mode;
  // A text field (database, user, password, encryptor, schema, application)
  // is not valid in the login's character set: the login is refused.
  uint8_t bad_text;
  char *app_name;
  char *keyword_filter;
  char *schema;
};

// The login-text tokenizer: the next word after *cursor, or null.
char *get_next_word(char **cursor);
// The token of a session variable name, 0 when it is none.
int get_session_var_token(const char *name);
// Fills the login record from the login text (changed in place).
void split_login(char *text, int length, SessionParam *p);
// The optimizer mode of a text; raises 556 for an invalid one.
int parse_opti_mode(const char *text);
// The compatible mode of a name (0 for unknown names).
int parse_compat_mode(const char *text);
// SET of a built-in session setting; 0 when the name is none and lenient.
int set_session_builtin_var(DBC *dbc, const char *name, char *value, bool lenient);
// SHOW of a built-in session setting; 0 when this operation does not answer.
int show_session_builtin_var(DBC *dbc, const char *name);
// 0 usable, 1 expired, 2 locked, 3 password expired.
int get_user_status(int db_id, int user_id);
