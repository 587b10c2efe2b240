// Helpers of the grammar actions and of the parser driver.
#pragma once

#include <cstddef>

#include "parser/lexer.h"
#include "parser/nodes.h"

// The parser generated from the grammar: 0 on success, 1 when a syntax error
// could not be recovered from, 2 when its stacks could not grow.
int psql_yyparse(List **result, LexInfo *lex);

// The parser's heap blocks, noted in the lexer state (see parse_heap_release).
void *parse_heap_alloc(LexInfo *lex, size_t n);
void parse_heap_free(LexInfo *lex, void *p);
// Frees what a parse ended by a thrown error left behind.
void parse_heap_release(LexInfo *lex);

// Records a syntax error against the token just read (error 1009).
void base_yyerror(LexInfo *lex, const char *msg);

// Copies a location into a located node's four words.
void set_node_loc(Node *n, const TokLoc &loc);

// The statement list rules: a first statement, and a statement after a ';'
// (loc_semi) within the production spanning loc_prod. A null statement (an
// empty one) adds nothing; after only empty statements a statement keeps its
// own span (loc_stmt).
List *stmt_list_first(Node *stmt, const TokLoc &loc_prod);
List *stmt_list_append(List *list, Node *stmt, const TokLoc &loc_semi, const TokLoc &loc_stmt,
                       const TokLoc &loc_prod);

// Secret literals (passwords, keys) of the text being parsed. A parse entry
// points the thread's parser state at its collector; the grammar's actions
// call gram_mark_secret with the literal's location, e.g.
//   | IDENTIFIED BY Sconst  { gram_mark_secret(@3); ... }
// and the spans travel to the log writers (secret_spans_note), which mask
// them in every statement text they write.
struct SecretSpan;
struct SecretCollect {
  const char *text;  // the text being parsed
  SecretSpan *v;     // in the current memory context
  int n, cap;
  bool lost;         // a span could not be kept
};
void gram_mark_secret(const TokLoc &loc);

// Forms the grammar recognises but the server does not run (COPY, WITH
// RECURSIVE): the parse ends at once with error 245 "not supported", its
// position at loc's start, so that the client sees which word it refuses
// rather than a syntax error further on.
[[noreturn]] void gram_not_supported(const TokLoc &loc);

// WITH name name ...: the first name must be the word RECURSIVE (245 at
// it); any other name is a syntax error there (error 1009, and the parse
// goes on to the error rule of the statement list). Returns false in that
// case so that the action can end with YYERROR.
bool gram_with_recursive(const char *word, const TokLoc &loc);
