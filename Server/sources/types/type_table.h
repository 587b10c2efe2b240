// The type table: descriptors of the built-in types by id and by name, the
// helpers on descriptors and the type-name map of types.ini.
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "frame/params.h"  // g_cata_caps: names compared without regard to ASCII case
#include "types/ttype.h"

enum { SYS_DTYPE_SLOTS = 80 };

extern TType *sys_dtypes[SYS_DTYPE_SLOTS];
extern TType *sys_arr_dtypes[SYS_DTYPE_SLOTS];

// The descriptor builders in the order boot calls them, with the global
// pointer each result is stored in. Each type module defines its builders.
#define ZP_TYPE_BUILDERS(X)                                                      \
  X(make_type_bool, SysTypeBool) X(make_type_tinyint, SysTypeI1)                 \
  X(make_type_tinyint_array, SysTypeI1Arr) X(make_type_smallint, SysTypeI2)      \
  X(make_type_smallint_array, SysTypeI2Arr) X(make_type_integer, SysTypeI4)      \
  X(make_type_integer_array, SysTypeI4Arr) X(make_type_bigint, SysTypeI8)        \
  X(make_type_bigint_array, SysTypeI8Arr) X(make_type_float, SysTypeR4)          \
  X(make_type_float_array, SysTypeR4Arr) X(make_type_double, SysTypeR8)          \
  X(make_type_double_array, SysTypeR8Arr) X(make_type_numeric, SysTypeNum)       \
  X(make_type_num_array, SysTypeNumArr) X(make_type_char, SysTypeChar)           \
  X(make_type_char_array, SysTypeCharArr) X(make_type_clob, SysTypeClob)         \
  X(make_type_clob_array, SysTypeClobArr) X(make_type_binary, SysTypeBin)        \
  X(make_type_blob, SysTypeBlob) X(make_type_blob_array, SysTypeBlobArr)         \
  X(make_type_date, SysTypeDate) X(make_type_date_array, SysTypeDateArr)         \
  X(make_type_time, SysTypeTime) X(make_type_time_array, SysTypeTimeArr)         \
  X(make_type_timez, SysTypeTz) X(make_type_timez_array, SysTypeTzArr)           \
  X(make_type_datetime, SysTypeDt) X(make_type_datet_array, SysTypeDtArr)        \
  X(make_type_datetimez, SysTypeDtz) X(make_type_datetz_array, SysTypeDtzArr)    \
  X(make_type_tly, SysTypeY) X(make_type_year_array, SysTypeYArr)                \
  X(make_type_tlmon, SysTypeMon) X(make_type_month_array, SysTypeMonArr)         \
  X(make_type_tld, SysTypeD) X(make_type_day_array, SysTypeDArr)                 \
  X(make_type_tlh, SysTypeH) X(make_type_hour_array, SysTypeHArr)                \
  X(make_type_tlmi, SysTypeMi) X(make_type_minute_array, SysTypeMiArr)           \
  X(make_type_tls, SysTypeS) X(make_type_second_array, SysTypeSArr)              \
  X(make_type_tlym, SysTypeY2M) X(make_type_y2m_array, SysTypeY2MArr)            \
  X(make_type_tldh, SysTypeD2H) X(make_type_d2h_array, SysTypeD2HArr)            \
  X(make_type_tldm, SysTypeD2M) X(make_type_d2m_array, SysTypeD2MArr)            \
  X(make_type_tlds, SysTypeD2S) X(make_type_d2s_array, SysTypeD2SArr)            \
  X(make_type_tlhm, SysTypeH2M) X(make_type_h2m_array, SysTypeH2MArr)            \
  X(make_type_tlhs, SysTypeH2S) X(make_type_h2s_array, SysTypeH2SArr)            \
  X(make_type_tlms, SysTypeM2S) X(make_type_m2s_array, SysTypeM2SArr)            \
  X(make_type_rowver, SysTypeRowver) X(make_type_null, SysTypeNull)              \
  X(make_type_guid, SysTypeGUID) X(make_type_rowid, SysTypeRowID)                \
  X(make_type_json, SysTypeJson) X(make_type_xml, SysTypeXML)                    \
  X(make_type_xml_array, SysTypeXMLArr) X(make_type_point, SysTypePoint)         \
  X(make_type_point_array, SysTypePointArr) X(make_type_lesg, SysTypeLseg)       \
  X(make_type_lseg_array, SysTypeLsegArr) X(make_type_line, SysTypeLine)         \
  X(make_type_line_array, SysTypeLineArr) X(make_type_box, SysTypeBox)           \
  X(make_type_box_array, SysTypeBoxArr) X(make_type_path, SysTypePath)           \
  X(make_type_path_array, SysTypePathArr) X(make_type_polygon, SysTypePolygon)   \
  X(make_type_polygon_array, SysTypePolygonArr) X(make_type_bit, SysTypeBit)     \
  X(make_type_varbit, SysTypeVarBit) X(make_type_circle, SysTypeCircle)          \
  X(make_type_circle_array, SysTypeCircleArr) X(make_type_array, SysTypeArray)   \
  X(make_type_null_array, SysTypeNullArr)

#define ZP_DECL_BUILDER(fn, glob) TType *fn(); extern TType *glob;
ZP_TYPE_BUILDERS(ZP_DECL_BUILDER)
#undef ZP_DECL_BUILDER

extern TType *SysTypeRefCur;
extern TType *SysTypeStream;
extern TType *SysTypeSibling;

// The operations of a built-in scalar type and of its one-dimensional array
// type, from which make_scalar_desc and make_array_desc build the two
// descriptors in the catalog memory context.
struct TypeSlots {
  const char *name;
  int32_t type_id;
  int32_t size;
  TypeCompareFn compare;
  TypeOutputFn output;
  TypeConvFn in, out;
  TypeImportFn import, import_arr;
  TypeModifyFn modify;
  TypeRestoreFn restore, restore_arr;
  TypeConvFn cast_from_text;  // the text-to-array cast
};
// The scalar descriptor: name, id, fixed size and the scalar operations.
TType *make_scalar_desc(const TypeSlots &s);
// The array descriptor ("<name>[]", id 10000 + the scalar's, 16 bytes, a
// large value delimited by ','): the shared array compare, output and
// literal text, the module's array import and restore and text-to-array
// cast, and the element's in and out when elem_text is set.
TType *make_array_desc(const TypeSlots &s, bool elem_text);

// Boot: build both tables from the builders (a builder that gives null is a
// type whose module is not part of this build; its slot stays empty).
void init_dtype_tab();
// Check a descriptor's import, modify and restore operations and file it in
// its table. Used by init_dtype_tab for each builder's result.
void dtype_tab_file(TType *t);
// Empty both tables and the global pointers.
void dtype_tab_reset();

TType *get_sys_type(const char *name);
TType *get_sys_type(int32_t id);
TType *get_type(int32_t id);
TType *get_type(const char *name);
TType *get_arr_type(const char *elem_name);
TType *clone_type(MemCtx *ctx, TType *t);
// The copy of a parse tree in ctx (null for null), with which clone_type
// copies the default expressions of record members. The parser installs its
// clone_node (install_type_tree_calls, parser/treefuncs.h); until then a
// copy raises "not supported".
extern Node *(*type_clone_tree)(MemCtx *ctx, Node *node);
bool is_same_type(TType *a, TType *b);
int get_preset_dlen(TType *t, int32_t modifier);
const char *get_type_full_name(TType *t);

// Folded name comparison (ASCII case ignored when g_cata_caps is 1).
bool type_name_eq(const char *a, const char *b);

// types.ini.
extern char *map_file_path;
void load_type_maps(const char *dir);
const char *xlateSqlType(const char *name);
char *read_text(int fd);
// The default content of types.ini.
extern const char types_ini_default[];

// Operations of the internal stream and sibling descriptors.
void type_import_none(const char *text, int modifier, int len, int mode, ZPVar *result);
void stream_modify(XString *out, const char **cursor, int len);
void sibling_modify(XString *out, const char **cursor, int len);
void stream_restore(const char *bytes, ZPVar *result, int len, const CharSet *cs);

// One row of SYS_DATATYPES.
struct DatatypeRow {
  const char *name;
  int32_t type_uid;
  int32_t type_id;
  bool is_sys;
};
void sys_datatypes_rows_maker(XVector<DatatypeRow> &rows);

// Services the type table calls in other layers.
TType *get_udt(int32_t type_id, int mode);
TType *get_udt(int32_t db, int32_t schema, const char *name, void *session);
char *get_schema_name(int32_t db_id, int32_t schema_id);
void udt_output(ZPVar *v, SessionState *session);
// The client output of a value of the user-defined type type, a flat form
// written from its bytes without rebuilding the value.
void udt_output_typed(ZPVar *v, TType *type, SessionState *session);
