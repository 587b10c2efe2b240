// The keyword table shared by the lexer and the SYS_KEYWORDS rows.
#pragma once

#include <cstdint>

struct ScanKeyword {
  const char *name;  // upper-case ASCII
  int32_t token;     // the grammar's token code
  uint32_t reserved; // 1 reserved, 0 not
};

enum { KEYWORD_NUM = 613 };

extern const ScanKeyword ScanKeywords[KEYWORD_NUM];
// The number of entries searched; set by init_lexer_keyword.
extern int g_keyword_num;

// Boot: sets the number of entries searched and installs the parser's calls
// of the layers below (install_type_tree_calls).
void init_lexer_keyword();
// The entry of a word (compared bytewise with a-z read as A-Z), or null.
const ScanKeyword *find_keyword(const char *word);
