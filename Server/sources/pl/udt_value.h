// Values of catalog object, VARRAY and nested-table types: their flat form
// written from and rebuilt into PL composite values, comparison, text
// form and client output, the "=" and "<>" operators, constructors, member
// and element reads, and the fitting of attributes to their declared types.
// Installed at start-up into the type layer's value calls
// (types/udt_calls.h).
#pragma once

#include <cstdint>
#include <string>

struct MemCtx;
struct PlsObj;
struct TType;
struct ZPVar;

// The flat length of a PL object, varray or nested table (0 for null or
// another kind), and its flat form written into dst (len from
// udt_flat_len, 0 computes it).
int udt_flat_len(PlsObj *obj);
void udt_pack(PlsObj *obj, char *dst, int len);
// Rebuilds the PL value of a flat form of len bytes of type type_id (the
// catalog type's id; collections also take the element type id from the
// form), in proc_gmem when global, else in the current context. 71 when
// the form does not fit its length or its type (a count other than the
// object type's attribute count, more elements than a VARRAY's maximum).
PlsObj *udt_unpack(bool global, const void *flat, uint32_t len, int type_id);

// Compares two user-defined values, each a cell holding a PL value or a
// flat form, of type type (null: by the values' own type ids): 0 equal,
// -2 unknown (a NULL attribute took part, or a side has no members), any
// other value unequal.
int udt_compare(const ZPVar *a, const ZPVar *b, TType *type);

// The text form: [m1,m2,...] with NULL members empty, composite members in
// their own text form and scalars as CHAR.
void udt2str(const ZPVar *v, TType *type, std::string &out);

// A new value of type from argc argument cells (copied): an object of the
// type's attributes, a VARRAY (more than its maximum raises 810) or a
// nested table; in the current context.
PlsObj *udt_construct(TType *type, ZPVar *args, int argc);
// Attribute n (from 0) of an object value (PL or flat) into out, a borrowed
// view; NULL for a NULL attribute or an index past the count.
void udt_attr(const ZPVar *v, int n, ZPVar *out);
// Element index (from 1) of a collection value (PL or flat) into out;
// 1042 outside the elements.
void udt_elem(const ZPVar *v, int index, ZPVar *out);

// Fits the attributes (elements) of a PL value to type: CHAR trimmed and
// cut (963, a notice under str_trunc_warning), NUMERIC rescaled and checked
// (73); user-defined members recursively.
void check_udt_value(PlsObj *obj, TType *type);
void check_udt_member(ZPVar *v, int32_t type_id, int32_t word);
// The column check of the row builders: a flat value is rebuilt (71 when
// it does not fit), then fitted; the cell holds the PL value afterwards.
void check_udt_cell(ZPVar *v, TType *type);

void install_udt_value_calls();
