// Type numbers, type descriptors, typed descriptions and the argument block of
// built-in functions.
#pragma once

#include <cstdint>

#include "types/zpvar.h"

struct CharSet;
struct SessionState;
struct XString;
struct MemCtx;
struct Node;

typedef int32_t TypeID;

// Built-in scalar type ids.
enum : int32_t {
  TID_NULL = 1, TID_BOOL = 2, TID_I1 = 3, TID_I2 = 4, TID_I4 = 5, TID_I8 = 6, TID_NUM = 7,
  TID_R4 = 8, TID_R8 = 9, TID_DATE = 10, TID_TIME = 11, TID_TZ = 12, TID_DT = 13, TID_DTZ = 14,
  TID_Y = 15, TID_Y2M = 16, TID_MON = 17, TID_D = 18, TID_D2H = 19, TID_H = 20, TID_D2M = 21,
  TID_H2M = 22, TID_MI = 23, TID_D2S = 24, TID_H2S = 25, TID_M2S = 26, TID_S = 27,
  TID_ROWVER = 28, TID_GUID = 29, TID_CHAR = 30, TID_CLOB = 32, TID_BIN = 33, TID_BLOB = 34,
  TID_STREAM = 44, TID_ROWID = 45, TID_JSON = 47, TID_POINT = 48, TID_LSEG = 49, TID_LINE = 50,
  TID_BOX = 51, TID_PATH = 52, TID_POLYGON = 53, TID_CIRCLE = 54, TID_BIT = 62, TID_VARBIT = 63,
  TID_XML = 64, TID_ARRAY = 65,
  TID_MAX_SCALAR = 78,
  TID_ARR_BASE = 10000,
  // Kinds of composite types.
  TID_OBJECT = 1001, TID_RECORD2 = 1002, TID_RECORD = 1003, TID_VARRAY = 1004,
  TID_NTABLE = 1005, TID_IDXTABLE = 1006, TID_CURSOR = 1007, TID_REFCUR = 1008,
  TID_ROWREC = 1011,
};

inline bool tid_is_array(int32_t id) { return id >= 10000 && id <= 19999; }

// The signed integer of w bytes (1, 2 or 4; any other width: 8) stored at
// p; p need not be aligned.
inline int64_t width_int_value(const void *p, int w) {
  switch (w) {
    case 1: return *static_cast<const int8_t *>(p);
    case 2: {
      int16_t v;
      __builtin_memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      int32_t v;
      __builtin_memcpy(&v, p, 4);
      return v;
    }
    default: {
      int64_t v;
      __builtin_memcpy(&v, p, 8);
      return v;
    }
  }
}

// The signed value of a TINYINT, SMALLINT or INTEGER stored at p in its own
// width (any other type id: 8 bytes, BIGINT's width); p need not be aligned.
inline int64_t fixed_int_value(int32_t id, const void *p) {
  return width_int_value(p, id == TID_I1 ? 1 : id == TID_I2 ? 2 : id == TID_I4 ? 4 : 8);
}

// Node tags of composite descriptors.
enum { TT_TAG_OBJECT = 11, TT_TAG_RECORD = 12, TT_TAG_TABLE = 13, TT_TAG_VARRAY = 14, TT_TAG_CURSOR = 15 };

// The seven operations of a type.
typedef int (*TypeCompareFn)(const char *a, int alen, const char *b, int blen);
typedef void (*TypeOutputFn)(ZPVar *v, SessionState *session);
typedef void (*TypeConvFn)(ZPVar *src, int modifier, ZPVar *result);  // in, out, casts
typedef void (*TypeImportFn)(const char *text, int modifier, int len, int mode, ZPVar *result);
typedef void (*TypeModifyFn)(XString *out, const char **cursor, int len);
typedef void (*TypeRestoreFn)(const char *bytes, ZPVar *result, int len, const CharSet *cs);

// The common fields of every type descriptor (the scalar descriptor is just these).
struct TType {
  int32_t tag;
  int32_t udt_id;
  int32_t db_id, schema_id, user_id;
  int64_t row_stamp;
  char *name;
  int32_t obj_type;
  uint8_t shared;
  int32_t base_type_id;
  int32_t type_id;
  int32_t fixed_size;
  uint8_t is_large;
  TypeCompareFn compare;
  TypeOutputFn output;
  TypeConvFn in;
  TypeConvFn out;
  TypeImportFn import;
  TypeModifyFn modify;
  TypeRestoreFn restore;
};

struct TArrType : TType {
  char delimiter;
  TypeConvFn cast_from_text;
};

struct TVarrayType : TType {
  TType *elem_type;
  int32_t elem_modifier;
  int32_t max_count;
};

struct TTableType : TType {
  TType *elem_type;
  int32_t elem_modifier;
  int32_t cata_mark;  // 1000 for a catalog nested table
  int32_t key_type_id;
};

struct TMember {
  char *name;
  uint8_t flag1, flag2;
  TType *type;
  int32_t modifier;
  Node *def_expr;
};

struct TRecordType : TType {
  int32_t member_count;
  TMember *members;
};

struct TCursorType : TType {
  TType *elem_type;
};

struct TObject : TType {
  int32_t default_mode;
  int32_t member_count;
  int32_t method_count;
  MemCtx *type_mem;
  MemCtx *body_mem;
  TObject *super_type;
  TMember *members;
  void **methods;
  void *literal_pool;
  uint32_t *code;
  void *depend_items;
};

// A type with the length word its column, member or expression declares.
struct DType {
  int32_t index;
  TType *type;
  int32_t modifier;
};

inline int32_t num_modifier(int prec, int scale) { return prec << 16 | (scale & 0xffff); }

// The argument block of a built-in function.
struct SysFuncArgs {
  int argc;
  TypeID *types;
  ZPVar *args;
};
typedef void (*SysFuncFn)(SysFuncArgs *args, ZPVar *result);
