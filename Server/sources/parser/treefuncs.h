// Deep copy and structural comparison of trees.
//
// clone_node copies a raw parse tree (every node type a finished grammar tree
// can hold) into a memory context the caller chooses; equal compares two
// trees node by node. Both bound the depth of the tree they follow: a tree
// deeper than TREE_MAX_DEPTH raises error 1215 (ERR_TREE_NESTING) with the
// bound instead of running the thread out of stack. Service threads are
// started with a stack that holds that depth (SERVICE_THD_STACK, frame/thd.h).
#pragma once

#include <cstdint>

#include "parser/nodes.h"

struct MemCtx;

enum {
  TREE_MAX_DEPTH = 4096,  // deepest tree the tree library follows
  ERR_TREE_NESTING = 1215,
};

// Raises the nesting error for the operation named `what`.
[[noreturn]] void tree_too_deep(const char *what);

// The copy of `node` made in `ctx` (a context is required); null for null.
// Location words are zero in the copy; a tag without a copy rule raises
// ERR_UNKNOW_NODE naming the tag.
Node *clone_node(MemCtx *ctx, Node *node);
// A new list in ctx of clone_node copies (null elements stay null).
List *clone_list(MemCtx *ctx, List *list);
// A new list in ctx of copies of the strings (null elements stay null).
List *clone_slist(MemCtx *ctx, List *list);
// Installs clone_node as the type table's copy of default expressions
// (type_clone_tree, types/type_table.h); done by init_lexer_keyword and once
// at load time.
void install_type_tree_calls();

// 1 when the trees are equal, 0 otherwise (see equalfuncs.cpp for the
// fields compared per tag). Never allocates.
uint8_t equal(const void *a, const void *b);
