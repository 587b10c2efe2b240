// The errors the PL compiler records or raises, under the compiler's own
// names; they are the error list's constants, so every call's arguments
// are checked against the row's text when the call is compiled.
#pragma once

#include "frame/error.h"

inline constexpr ZPErrNo PLE_TYPE_NO_EXIST = ERR_TYPE_NO_EXIST;  // 70
inline constexpr ZPErrNo PLE_DATA_FORMAT = ERR_DATA_FORMAT;      // 71
inline constexpr ZPErrNo PLE_DATA_LEN = ERR_DATA_LEN;            // 73
inline constexpr ZPErrNo PLE_CONVERT = ERR_TYPE_CONVER;          // 75
inline constexpr ZPErrNo PLE_NO_SUPPORT = ERR_NO_SUPPORT;        // 245
inline constexpr ZPErrNo PLE_NEST = TANTO_NEST_LEVEL;            // 266
inline constexpr ZPErrNo PLE_OBJ_NAME = OBJ_NAME_ERR;            // 279
inline constexpr ZPErrNo PLE_NO_SCHEMA = SCHEMA_NOT_EXIST;       // 280
inline constexpr ZPErrNo PLE_CONST = CONST_ERR;                  // 303
inline constexpr ZPErrNo PLE_EXPR = EXPR_ERR;                    // 309
inline constexpr ZPErrNo PLE_TYPE_NAME = ERR_TYPE_NAME_BAD;      // 485
inline constexpr ZPErrNo PLE_NO_TEMPLATE = ERR_TYPE_TEMPLATE;    // 674
inline constexpr ZPErrNo PLE_DUP_PARAM = ERR_ROUTINE_PARAM_DUP;  // 679
inline constexpr ZPErrNo PLE_EXT_LIB = ERR_EXTERNAL_PROC;        // 680
inline constexpr ZPErrNo PLE_NO_LOCAL_FUNC = ERR_LOCAL_FUNC_UNDEF;  // 681
inline constexpr ZPErrNo PLE_LANGUAGE = ERR_PROC_LANG;           // 682
inline constexpr ZPErrNo PLE_VAR_UNDEF = ERR_VAR_UNDEF;          // 684
inline constexpr ZPErrNo PLE_EXPR_BAD = ERR_EXPR_BAD;            // 712
inline constexpr ZPErrNo PLE_NOT_BASIC = ERR_CONST_TO_NONBASIC;  // 723
inline constexpr ZPErrNo PLE_NO_CONST = ERR_CONST_TYPE;          // 724
inline constexpr ZPErrNo PLE_INDEX_BY = ERR_INDEX_BY_TYPE;       // 736
inline constexpr ZPErrNo PLE_REC_ARGS = ERR_RECORD_CTOR_COUNT;   // 738
inline constexpr ZPErrNo PLE_REC_ARG_TYPE = ERR_RECORD_CTOR_TYPE;  // 739
inline constexpr ZPErrNo PLE_OBJ_ARGS = ERR_OBJ_CTOR_COUNT;      // 743
inline constexpr ZPErrNo PLE_OBJ_ARG_TYPE = ERR_OBJ_CTOR_TYPE;   // 744
inline constexpr ZPErrNo PLE_TAB_ARG_TYPE = ERR_TABLE_CTOR_TYPE;  // 745
inline constexpr ZPErrNo PLE_VARRAY_ARGS = ERR_VARRAY_ARGS;      // 746
inline constexpr ZPErrNo PLE_VARRAY_ARG_TYPE = ERR_VARRAY_ARG_TYPE;  // 747
inline constexpr ZPErrNo PLE_DUP_VAR = ERR_VAR_DUP;              // 751
inline constexpr ZPErrNo PLE_DEFAULT_TYPE = ERR_VAR_INIT_TYPE;   // 752
inline constexpr ZPErrNo PLE_PARAM_UNDEF = ERR_PARAM_UNDEF;      // 753
inline constexpr ZPErrNo PLE_PARAM_EXPR = ERR_PARAM_EXPR;        // 754
inline constexpr ZPErrNo PLE_PARAM_NO = ERR_PARAM_NO_UNDEF;      // 755
inline constexpr ZPErrNo PLE_READ_ONLY = ERR_VAR_NOT_ASSIGNABLE;  // 756
inline constexpr ZPErrNo PLE_NOT_ARRAY = ERR_NOT_ARRAY_ASSIGN;   // 757
inline constexpr ZPErrNo PLE_NO_FIELD = ERR_RECORD_TYPE_NO_FIELD;  // 758
inline constexpr ZPErrNo PLE_ASSIGN_TYPE = ERR_ASSIGN_TYPE;      // 759
inline constexpr ZPErrNo PLE_NOT_CONST = ERR_VAR_INIT_NOT_CONST;  // 980
inline constexpr ZPErrNo PLE_VAR_TYPE = ERR_VAR_TYPE;            // 1012
inline constexpr ZPErrNo PLE_PRAGMA_UNDEF = ERR_PRAGMA_EXCEPTION_UNDEF;  // 1226
inline constexpr ZPErrNo PLE_PRAGMA_ARGS = ERR_PRAGMA_EXCEPTION_ARGS;    // 1227
inline constexpr ZPErrNo PLE_PRAGMA_RANGE = ERR_PRAGMA_EXCEPTION_NO;     // 1228
inline constexpr ZPErrNo PLE_NO_SUBPROC_NAME = ERR_FUNC_10116;   // 1239
inline constexpr ZPErrNo PLE_TRIGGER_TCL = ERR_TRIG_NO_DDL;      // 1273
inline constexpr ZPErrNo PLE_PIPE_TYPE = ERR_PIPELINED_RETURN_TABLE;  // 1344
// Expressions, conditions and control statements.
inline constexpr ZPErrNo PLE_EXPR_ERR = ERR_EXPR;                 // 117
inline constexpr ZPErrNo PLE_CASE_TYPE = ERR_CASE_WHEN_TYPE;      // 127
inline constexpr ZPErrNo PLE_CURSOR_UNDEF = ERR_CURSOR_NO_EXIST;  // 208
inline constexpr ZPErrNo PLE_PARAM_REF = ERR_PARAM_REF;           // 621
inline constexpr ZPErrNo PLE_IF_TYPE = ERR_SUBQRY_ANALYSIS;       // 626
inline constexpr ZPErrNo PLE_LABEL_DUP = ERR_LABEL_DUP;           // 708
inline constexpr ZPErrNo PLE_EXPR_FORM = ERR_EXPR_FORM;           // 710
inline constexpr ZPErrNo PLE_OP_GT = ERR_OP_GT;                   // 713
inline constexpr ZPErrNo PLE_OP_GE = ERR_OP_GE;                   // 714
inline constexpr ZPErrNo PLE_OP_LT = ERR_OP_LT;                   // 715
inline constexpr ZPErrNo PLE_OP_LE = ERR_OP_LE;                   // 716
inline constexpr ZPErrNo PLE_OP_NE = ERR_OP_NE;                   // 717
inline constexpr ZPErrNo PLE_OP_EQ = ERR_OP_EQ;                   // 718
inline constexpr ZPErrNo PLE_COND_BOOL = ERR_COND_NOT_BOOL;       // 750
inline constexpr ZPErrNo PLE_FOR_START = ERR_FOR_INIT_TYPE;       // 770
inline constexpr ZPErrNo PLE_FOR_END = ERR_FOR_END_TYPE;          // 771
inline constexpr ZPErrNo PLE_FOR_CURSOR = ERR_FOR_NOT_CURSOR;     // 773
inline constexpr ZPErrNo PLE_EXIT_LABEL = ERR_LOOP_LABEL_NO_EXIST;  // 774
inline constexpr ZPErrNo PLE_CONTINUE_LABEL = ERR_LABEL_NOT_LOOP;   // 775
inline constexpr ZPErrNo PLE_GOTO_LABEL = ERR_LABEL_STMT_NO_EXIST;  // 1137
