// Declarations and PL types: type names resolved into descriptors, the
// composite types (records, varrays, nested and index-by tables, REF
// CURSOR, %ROWTYPE records), TYPE declarations, variable declarations with
// their initialisation code, and default constructors.
#pragma once

#include "types/ttype.h"

struct Compiler;
struct Ident;
struct List;
struct MemCtx;
struct Node;
struct Table;
struct TypeDef;
struct Typenam;
struct VarDef;

// Resolves a type name: the node with `resolved` and `type_mod` set (its
// `kind` then holds the type's kind), or null after recording an error. A
// node already resolved is returned as it is.
Typenam *compile_typenam(Compiler *c, Typenam *tn);
// TYPE / SUBTYPE name IS type: the new descriptor (kept in ctx, the current
// context when null), appended to the unit's local types; null after an
// error (485 for a name already used).
TType *compile_typedef(Compiler *c, TypeDef *def, MemCtx *ctx);
// A local variable: checked against the current level (751), given the
// next frame slot of its unit, initialised by kind and given its default.
void compile_vardef(Compiler *c, VarDef *def);
// A package variable at package address addr: checked against the
// package's variables (751), appended to them once its type is resolved,
// initialised by kind and given its default.
void compile_pack_vardef(Compiler *c, VarDef *def, int32_t addr);
// INIT_REC addr n and the constant defaults of the members (980 for a
// default that is not a constant).
void compile_init_rec(Compiler *c, int32_t addr, TType *rec);
// INIT_OBJECT addr n and the constant defaults of the attributes.
void compile_init_obj(Compiler *c, int32_t addr, TType *obj);
// The constructor type(args) of a record, object or collection type; the
// constructed value's DType, or an empty one after an error.
DType compile_default_construct(Compiler *c, TType *type, List *args, Node *call);
// The inline description of a type (after PIPE_ROW's operand); a null type
// raises 1344.
void make_init_type(Compiler *c, TType *type);
// The member or element the first element of path selects in type.
DType get_final_dtype(TType *type, const Ident *path);
// The first local type of that name (ASCII case-insensitive) of kind 1001
// or 1003 to 1006; null otherwise.
TType *get_compiled_udt(List *local_types, const char *name);
// The record type of a table's columns, named "T<id>%ROWTYPE".
TType *make_table_row_type(Table *t);
// Records a dependency (action) on a catalog type of kind 1001, 1004 or
// 1005 named by a declaration, parameter, return type or constructor;
// nothing for other types.
void add_udt_depend_item(Compiler *c, const TType *t, int action);
// The length word a local type was declared with (-1 when none or not a
// local type).
int32_t local_type_len(const Compiler *c, const TType *t);
