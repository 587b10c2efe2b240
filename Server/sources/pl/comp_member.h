// The member chains after a composite value: record fields, cursor-row
// fields, object attributes, the reads of composite collection elements,
// and the collection methods that are statements (DELETE, EXTEND, TRIM).
#pragma once

#include "pl/compiler.h"

struct Ident;

// Contract: the record (1003) or cursor-row record (1011) value of part is
// on the stack; the named part after it is read (GET_REC_MEMBER, or FETCH
// of the cursor's current row for 1011) and the chain continues with
// compile_member. 726 for a record type without members, 727 for an
// unknown field; empty type after a recorded error.
DType compile_rec_member(Compiler *c, const Ident *part, TType *type);
// The same for an object's attribute (GET_OBJ_MEMBER); 737 when unknown.
DType compile_obj_member(Compiler *c, const Ident *part, TType *type);

// Emits the read of an element of element type elem of the collection of
// kind coll_kind on the stack (its subscript above it).
void compile_elem_read(Compiler *c, TType *elem, int32_t coll_kind);

// Contract: DELETE, EXTEND or TRIM written after a collection value of type
// t (on the stack), method part p: the method's instruction, which leaves
// one NULL slot. False after a recorded error (1256 for a wrong argument
// list, 309 for a method the kind does not have or parts after it).
bool compile_coll_method_stmt(Compiler *c, const Ident *p, TType *t);

// The value a collection method gives when the method part p (and its
// argument list, if any) ends the chain after a collection of type t:
// INTEGER for COUNT and LIMIT, the index type for FIRST, LAST, NEXT and
// PRIOR, BOOLEAN for EXISTS; empty for anything else.
DType coll_method_type(TType *t, const Ident *p);
