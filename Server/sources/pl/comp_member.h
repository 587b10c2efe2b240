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

// Whether the part after part names a member procedure of the catalog
// object type: its SELF is then passed by reference (the variable is
// loaded as an address), so the procedure's changes stay in it.
bool udt_member_proc_next(const TType *type, const Ident *part);

// Contract: call (the argument part after the type's name) calls a
// constructor that o declares with as many parameters: the code of a new
// object with every attribute NULL as SELF, the arguments and the call;
// *out is o (a member chain after call goes on from it). 898 recorded
// while the body has not compiled it. False when o declares none that
// takes that many arguments.
bool compile_udt_ctor(Compiler *c, TObject *o, const Ident *call, DType *out);

// Contract: while a type body compiles, the bare name id (with its
// argument part call, or null) names a member method (the method being
// compiled has a SELF) or a static method of that type: SELF (for a member
// method) and the call, as SELF.name(...) or type.name(...) would give.
// False when it names none.
bool compile_udt_own_call(Compiler *c, const Ident *id, const Ident *call, DType *out);

// Contract: part p (with its argument part, if any) names a static method
// of o, written after the type's name: its call (a procedure's is a
// statement). 898 recorded while the body has not compiled it. False when
// o has no such static method.
bool compile_udt_static(Compiler *c, TObject *o, const Ident *p, DType *out);
