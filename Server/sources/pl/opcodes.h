// The PL byte code: opcode numbers, their names and their operand words.
//
// Code is an array of 32-bit words. An instruction is one opcode word
// (0..398) followed by a fixed number of operand words, given per opcode by
// pl_op_tab. Operand kinds:
//   - a code address is a word index into the unit's code (never a byte
//     offset); forward jumps are written as 0 and patched later;
//   - a constant offset (const, name, sql, types) is a byte offset into the
//     unit's constant area;
//   - a variable address (addr) is a frame slot 0..4095, or an encoded
//     reference to a variable of an enclosing procedure (bit 31 set,
//     procedure number in bits 12..29, slot in the low 12 bits) or of a
//     package (package id << 12 | variable);
//   - 64-bit values and pointers take two words, low word first (marked
//     ":2" in the operand list below).
// Numbers without an instruction have no name in the table; no code holds
// them, and running one is an error.
#pragma once

#include <cstdint>

// One row of the opcode table: the mnemonic (null for a number without an
// instruction), the number of operand words after the opcode word, and the
// operands' names in order, comma-separated (a ":2" suffix marks a
// two-word operand).
struct PlOpInfo {
  // Null marks a number without an instruction. Both lookups at the end of the header test this
  // field and not operand_words, because a count of 0 is also right for real instructions such as
  // NULLOP. The text is not always the enumerator's spelling: PLOP_IF_NULL is "IF NULL" and
  // PLOP_TEST_IN is "TEST IN", with a space, so a search by enumerator name would miss those rows.
  const char *name;
  // Counts 32-bit words, not operands, and leaves out the opcode word. SUB_LINK lists four
  // operands, "ptr:2,type,pn,work", but has 5 here because ptr takes two words.
  uint8_t operand_words;
  // Null exactly where name is null. The words it describes must add up to operand_words, with a
  // ":2" operand counting twice: "fn:2,pn,type" of SYS_CALL gives 2 + 1 + 1 = 4. The compiler does
  // not check this, so the two fields have to be changed together.
  const char *operands;
};

// One more than the highest number, 398. It sizes pl_op_tab and bounds the index in both lookups.
// More rows than this fail to compile; fewer rows leave the last ones zero-initialized, so they
// read as numbers without an instruction.
inline constexpr int PL_OPCODE_COUNT = 399;
// The last opcode that is executed; 396..398 are never run.
inline constexpr int PL_OPCODE_LAST_EXEC = 395;
// The longest instruction, opcode word included (BUILD_ARRAY).
inline constexpr int PL_INSN_MAX_WORDS = 10;

// Each value is written out because it doubles as the index of the opcode's row in pl_op_tab; a
// new opcode needs its row at that same position. The gaps, such as 12, 31 and 39, have null rows
// there. The unsigned underlying type matches the parameter of the lookups.
enum PlOpcode : uint32_t {
  // Zero is a real instruction of one word, so a zeroed code word decodes as NULLOP and is not
  // reported as an unknown opcode.
  PLOP_NULLOP = 0,
  PLOP_TRANS_BEGIN = 1,
  PLOP_TRANS_ABORT = 2,
  PLOP_TRANS_COMMIT = 3,
  // The operand name of this and the next two opcodes is a byte offset into the constant area, not
  // a frame slot.
  PLOP_TRANS_RB_TO = 4,
  PLOP_TRANS_SAVEPOINT = 5,
  PLOP_TRANS_RELEASE = 6,
  PLOP_ATRAN_BEGIN = 7,
  PLOP_ATRAN_POP = 8,
  PLOP_PUSH_FRAME = 9,
  PLOP_POP_FRAME = 10,
  PLOP_CLR_EX = 11,
  // The handler sets neither value nor flags after pl_push; a fresh slot without VAR_NOTNULL is
  // what stands for NULL.
  PLOP_CONST_NULL = 13,
  PLOP_CONST_BOOL = 14,
  // The value takes a whole operand word but only its low 8 bits reach the slot, whose length is
  // 1. An operand of 300 (0x12C) would push 0x2C, that is 44. CONST_I2 keeps the low 16 bits in
  // the same way.
  PLOP_CONST_I1 = 15,
  PLOP_CONST_I2 = 16,
  PLOP_CONST_I = 17,
  // The low word comes first. The handler passes each half through uint32_t before joining them;
  // otherwise a low word with its top bit set would be sign-extended over the high one. The words
  // -1 and 0 give 4294967295, not -1.
  PLOP_CONST_L = 18,
  // The operand is the bit pattern of the float, copied and not converted: 1.0 is stored as the
  // word 0x3F800000. An integer 1 here would be a tiny denormal number.
  PLOP_CONST_F = 19,
  // Shares the handler of CONST_L, since both just move 8 bytes into the slot. The double 1.0 is
  // the word 0 followed by 0x3FF00000.
  PLOP_CONST_D = 20,
  // Start of the literals whose operand is a byte offset into the constant area. pl_op_const_pool
  // copies nothing: the slot points at the pool bytes and does not own them. That is why the
  // stores make a copy of such a value instead of moving it.
  PLOP_CONST_N = 21,
  PLOP_CONST_STR = 22,
  PLOP_CONST_UTFSTR = 23,
  PLOP_CONST_GUID = 24,
  PLOP_CONST_BIN = 25,
  PLOP_CONST_BIT = 26,
  // For a large object a pointer to the pool bytes is not enough. pl_op_const_lob has
  // blob_new_borrowed build a descriptor over those bytes in the current memory context and puts
  // that into the slot.
  PLOP_CONST_BLOB = 27,
  PLOP_CONST_CLOB = 28,
  PLOP_CONST_JSON = 29,
  PLOP_CONST_XML = 30,
  // Pushes a view of the variable: length, flags and value are copied, the owner bit is cleared,
  // and the variable keeps its buffer. Releasing the slot therefore does not free the variable's
  // object. A value held by pointer still lies in the variable's memory, so the view must not
  // outlive a store that replaces it.
  PLOP_LOAD_VAR = 32,
  PLOP_LOAD_OBJ = 33,
  // Pushes the address of the variable's slot, marked VAR_REF, and leaves the variable's value as
  // it is. Whoever writes through the reference changes the variable itself.
  PLOP_L_REF = 34,
  // Pushes nothing: it sets VAR_REF on the slot already on top, so the stack must hold at least
  // one value.
  PLOP_L_REF0 = 35,
  // Like L_REF, but the variable is released first. The handler saves the global bit around the
  // release and puts it back; without it, later stores would keep the variable's value in the
  // thread's memory context instead of proc_gmem.
  PLOP_L_REF_CLR = 36,
  // The operand counts from 0 while the error message counts from 1: with two parameters, operand
  // 2 raises the error for parameter 3. Before raising, the handler records the source position,
  // releases the run's slots and restores the thread, as the error does not pass through the run's
  // handlers.
  PLOP_PARA_REF = 37,
  PLOP_CLOSE_CURSOR = 38,
  // Pops the value. An owned or inline one is moved by copying the whole slot and then zeroing the
  // source, so that the buffer keeps a single owner. A borrowed one is copied, and a global
  // variable gets its copy in proc_gmem.
  PLOP_STO = 40,
  // The value stays on the stack, so the variable gets a copy even when the slot owns what it
  // shows. A move would leave two slots releasing the same object or buffer.
  PLOP_STO_NOPOP = 41,
  // The low 16 bits of prec are the wanted scale, and 0xFFFF there means that no scale is imposed.
  // With a low half of 2, a value of scale 2 is only checked and then assigned, while one of scale
  // 3 is first adjusted into a temporary. A value out of range raises ERR_DATA_LEN after the
  // popped slot is released; NULL skips the checks.
  PLOP_STO_N = 42,
  // len counts characters, and 0 or less means no limit. Characters are counted only when the
  // bytes exceed len: with len 5, a text of 5 bytes passes at once, and 6 bytes holding three
  // characters pass after the count. A longer text raises an error or, with str_trunc_warning set,
  // is cut with a notice. Two zero bytes follow the text, so 6 bytes still fit inline (6 + 2 = 8)
  // and 7 need a buffer.
  PLOP_STO_STR = 43,
  // Assigns like the general rule, then sets VAR_OBJECT on the variable in any case, so even a
  // NULL record leaves it marked as an object.
  PLOP_STO_REC = 44,
  PLOP_STO_BIN = 45,
  // This opcode and STO_VARBIT share sto_bits and differ in the function that fits the value to
  // len. The result is built in a temporary, and the popped slot is released before the temporary
  // is assigned. NULL is stored without fitting.
  PLOP_STO_BIT = 46,
  PLOP_STO_VARBIT = 47,
  PLOP_STO_LOB = 48,
  PLOP_STO_OBJ = 49,
  // Converts the top slot in place; NULL stays NULL. INTEGER to BIGINT, and either of them to
  // DOUBLE, widens the inline value directly. Either one to a character string is printed directly
  // if to_len is 0 or less, or at least 20, which holds the longest BIGINT,
  // "-9223372036854775808". With to_len 5 the general conversion runs, as it may have to cut. A
  // conversion that fails raises an error and does not yield NULL.
  PLOP_TYPE_CONVERT = 51,
  PLOP_CONST_CURSOR = 52,
  // Has no sql operand, unlike CONST_CURSOR, so addr is the second operand word here and the third
  // there.
  PLOP_DYNA_CURSOR = 53,
  PLOP_CURSOR_NEXT = 54,
  PLOP_FETCH = 55,
  PLOP_FETCH_REC = 56,
  PLOP_FETCH_BULK = 57,
  PLOP_FETCH_BULK_REC = 58,
  PLOP_GET_CUR_ATTR = 59,
  PLOP_GET_SQL_ATTR = 60,
  // COALESCE, MIN and MAX list the same nine type suffixes in the same order, so related opcodes
  // lie 9 apart: COALESCE_I is 67, MIN_I 76 and MAX_I 85.
  PLOP_COALESCE_B = 64,
  PLOP_COALESCE_I1 = 65,
  PLOP_COALESCE_I2 = 66,
  PLOP_COALESCE_I = 67,
  PLOP_COALESCE_L = 68,
  PLOP_COALESCE_F = 69,
  PLOP_COALESCE_D = 70,
  PLOP_COALESCE_NUM = 71,
  PLOP_COALESCE_STR = 72,
  PLOP_MIN_B = 73,
  PLOP_MIN_I1 = 74,
  PLOP_MIN_I2 = 75,
  PLOP_MIN_I = 76,
  PLOP_MIN_L = 77,
  PLOP_MIN_F = 78,
  PLOP_MIN_D = 79,
  PLOP_MIN_NUM = 80,
  PLOP_MIN_STR = 81,
  PLOP_MAX_B = 82,
  PLOP_MAX_I1 = 83,
  PLOP_MAX_I2 = 84,
  PLOP_MAX_I = 85,
  PLOP_MAX_L = 86,
  PLOP_MAX_F = 87,
  PLOP_MAX_D = 88,
  PLOP_MAX_NUM = 89,
  PLOP_MAX_STR = 90,
  PLOP_RET = 91,
  PLOP_RET_SELF = 92,
  PLOP_RET_NULL = 93,
  // The arithmetic opcodes have no operand words; the instruction tells the type it works on only
  // by its number. Values of mixed types therefore need a conversion, such as TYPE_CONVERT, before
  // them.
  PLOP_ADD_I = 94,
  PLOP_ADD_L = 95,
  PLOP_ADD_F = 96,
  PLOP_ADD_D = 97,
  PLOP_ADD_N = 98,
  PLOP_ADD_STR = 99,
  PLOP_SUB_I = 100,
  PLOP_SUB_L = 101,
  PLOP_SUB_F = 102,
  PLOP_SUB_D = 103,
  PLOP_SUB_N = 104,
  PLOP_MUL_I = 105,
  PLOP_MUL_L = 106,
  PLOP_MUL_F = 107,
  PLOP_MUL_D = 108,
  PLOP_MUL_N = 109,
  PLOP_DIV_I = 110,
  PLOP_DIV_L = 111,
  PLOP_DIV_F = 112,
  PLOP_DIV_D = 113,
  PLOP_DIV_N = 114,
  PLOP_MOD_I = 115,
  PLOP_MOD_L = 116,
  PLOP_NEG_I1 = 117,
  PLOP_NEG_I2 = 118,
  PLOP_NEG_I = 119,
  PLOP_NEG_L = 120,
  PLOP_NEG_F = 121,
  PLOP_NEG_D = 122,
  PLOP_NEG_N = 123,
  PLOP_AND = 124,
  PLOP_OR = 125,
  PLOP_NOT = 126,
  // Comparisons without a jump: six groups of seven types in one order, 7 apart, so CMPGI is 127,
  // CMPLI 134 and CMPEI 141. They have no operand words, unlike the CMPJ opcodes.
  PLOP_CMPGI = 127,
  PLOP_CMPGL = 128,
  PLOP_CMPGF = 129,
  PLOP_CMPGD = 130,
  PLOP_CMPGN = 131,
  PLOP_CMPGS = 132,
  PLOP_CMPGBIT = 133,
  PLOP_CMPLI = 134,
  PLOP_CMPLL = 135,
  PLOP_CMPLF = 136,
  PLOP_CMPLD = 137,
  PLOP_CMPLN = 138,
  PLOP_CMPLS = 139,
  PLOP_CMPLBIT = 140,
  PLOP_CMPEI = 141,
  PLOP_CMPEL = 142,
  PLOP_CMPEF = 143,
  PLOP_CMPED = 144,
  PLOP_CMPEN = 145,
  PLOP_CMPES = 146,
  PLOP_CMPEBIT = 147,
  PLOP_CMPNEI = 148,
  PLOP_CMPNEL = 149,
  PLOP_CMPNEF = 150,
  PLOP_CMPNED = 151,
  PLOP_CMPNEN = 152,
  PLOP_CMPNES = 153,
  PLOP_CMPNEBIT = 154,
  PLOP_CMPGEI = 155,
  PLOP_CMPGEL = 156,
  PLOP_CMPGEF = 157,
  PLOP_CMPGED = 158,
  PLOP_CMPGEN = 159,
  PLOP_CMPGES = 160,
  PLOP_CMPGEBIT = 161,
  PLOP_CMPLEI = 162,
  PLOP_CMPLEL = 163,
  PLOP_CMPLEF = 164,
  PLOP_CMPLED = 165,
  PLOP_CMPLEN = 166,
  PLOP_CMPLES = 167,
  PLOP_CMPLEBIT = 168,
  // From here to CMPJLEDTZ each instruction is three words long and names both exits, then and
  // else. Neither exit is implied by the position of the next instruction, so both addresses have
  // to be filled in.
  PLOP_JTRUE = 169,
  PLOP_CMPJGI1 = 170,
  PLOP_CMPJGI2 = 171,
  PLOP_CMPJGI = 172,
  PLOP_CMPJGL = 173,
  PLOP_CMPJGF = 174,
  PLOP_CMPJGD = 175,
  PLOP_CMPJGN = 176,
  PLOP_CMPJGS = 177,
  PLOP_CMPJGBIT = 178,
  PLOP_CMPJGTZ = 179,
  PLOP_CMPJGDTZ = 180,
  PLOP_CMPJLI1 = 181,
  PLOP_CMPJLI2 = 182,
  PLOP_CMPJLI = 183,
  PLOP_CMPJLL = 184,
  PLOP_CMPJLF = 185,
  PLOP_CMPJLD = 186,
  PLOP_CMPJLN = 187,
  PLOP_CMPJLS = 188,
  PLOP_CMPJLBIT = 189,
  PLOP_CMPJLTZ = 190,
  PLOP_CMPJLDTZ = 191,
  // The equality groups hold 15 opcodes, as they add B, LOB, GUID and UDT to the 11 types of the
  // ordering groups. The distance between CMPJ groups is therefore not constant: CMPJLI to CMPJEI
  // is 12, CMPJEI to CMPJNEI is 15.
  PLOP_CMPJEB = 192,
  PLOP_CMPJEI1 = 193,
  PLOP_CMPJEI2 = 194,
  PLOP_CMPJEI = 195,
  PLOP_CMPJEL = 196,
  PLOP_CMPJEF = 197,
  PLOP_CMPJED = 198,
  PLOP_CMPJEN = 199,
  PLOP_CMPJES = 200,
  PLOP_CMPJEBIT = 201,
  PLOP_CMPJETZ = 202,
  PLOP_CMPJEDTZ = 203,
  PLOP_CMPJELOB = 204,
  PLOP_CMPJEGUID = 205,
  PLOP_CMPJEUDT = 206,
  PLOP_CMPJNEB = 207,
  PLOP_CMPJNEI1 = 208,
  PLOP_CMPJNEI2 = 209,
  PLOP_CMPJNEI = 210,
  PLOP_CMPJNEL = 211,
  PLOP_CMPJNEF = 212,
  PLOP_CMPJNED = 213,
  PLOP_CMPJNEN = 214,
  PLOP_CMPJNES = 215,
  PLOP_CMPJNEBIT = 216,
  PLOP_CMPJNETZ = 217,
  PLOP_CMPJNEDTZ = 218,
  PLOP_CMPJNELOB = 219,
  PLOP_CMPJNEGUID = 220,
  PLOP_CMPJNEUDT = 221,
  PLOP_CMPJGEI1 = 222,
  PLOP_CMPJGEI2 = 223,
  PLOP_CMPJGEI = 224,
  PLOP_CMPJGEL = 225,
  PLOP_CMPJGEF = 226,
  PLOP_CMPJGED = 227,
  PLOP_CMPJGEN = 228,
  PLOP_CMPJGES = 229,
  PLOP_CMPJGEBIT = 230,
  PLOP_CMPJGETZ = 231,
  PLOP_CMPJGEDTZ = 232,
  PLOP_CMPJLEI1 = 233,
  PLOP_CMPJLEI2 = 234,
  PLOP_CMPJLEI = 235,
  PLOP_CMPJLEL = 236,
  PLOP_CMPJLEF = 237,
  PLOP_CMPJLED = 238,
  PLOP_CMPJLEN = 239,
  PLOP_CMPJLES = 240,
  PLOP_CMPJLEBIT = 241,
  PLOP_CMPJLETZ = 242,
  PLOP_CMPJLEDTZ = 243,
  // Has one address where the CMPJ opcodes have two; the other way out is the instruction that
  // follows.
  PLOP_JZ = 244,
  // Jumps to target when either of the two top values is NULL (popping
  // both); else goes on with both kept. Put before a compare-and-jump that
  // an unknown result must leave through the other exit.
  PLOP_JNULL2 = 252,
  PLOP_JMP = 253,
  // Embedded statements (the compiler's side: comp_sql.cpp). Before the
  // statement runs, each bound value is pushed as two slots, the value and
  // CONST_I with its type id, in marker order (:1 first); pn counts the
  // values. CONST_DML sql slot loads the statement text record at constant
  // offset sql into frame slot slot. A SELECT's record holds the statement
  // without its INTO clause (the targets are the instruction's); a DML
  // statement's RETURNING ... INTO stays in its text. INTO targets are
  // pushed after the values, per target: a reference (L_REF and the
  // like), CONST_I type id, CONST_I length word; a record target: the
  // reference, then CONST_I type id and CONST_I length word per field; a
  // BULK target: the reference, CONST_I collection kind, then the member's
  // (or each record field's) type id and length word.
  PLOP_CONST_DML = 254,
  PLOP_DYNA_DML = 255,
  PLOP_FREE_DML = 256,
  PLOP_EXE_DML = 257,
  // The operand words give fn before pn, although on the stack the bound values come first and the
  // INTO targets after them. The same order holds for the REC and BULK forms.
  PLOP_EXE_DML_INTO = 258,
  PLOP_EXE_DML_REC = 259,
  PLOP_EXE_DML_BULK = 260,
  PLOP_EXE_DML_BULK_REC = 261,
  PLOP_DYNA_SQL = 263,
  PLOP_DYNA_UTFSQL = 265,
  PLOP_DYNSQL_INTO = 266,
  PLOP_DYNSQL_INTO_REC = 268,
  // limit stands between fn and pn, so pn is the third operand word here and the second in
  // DYNSQL_INTO.
  PLOP_DYNSQL_BULK = 269,
  PLOP_DYNSQL_BULK_REC = 270,
  // proc is one 64-bit operand in two words, low word first, and the same holds for CALL. LCALL
  // also has two operand words, but they are two separate operands, addr and proc_no; the word
  // count alone does not tell these cases apart.
  PLOP_PACK_CALL = 271,
  PLOP_CALL = 272,
  PLOP_LCALL = 274,
  PLOP_SYS_ARG_TIDS = 275,
  // fn fills the first two operand words, so pn is at ip + 3 and type at ip + 4, five words in
  // all.
  PLOP_SYS_CALL = 276,
  PLOP_POP = 278,
  // Unlike JMP, it carries a frames operand after the target, which makes it one word longer.
  PLOP_GOTO = 279,
  PLOP_REP = 280,
  PLOP_IF_NULL = 281,
  PLOP_IF_NULL_NOPOP = 282,
  PLOP_IF_NOTNULL = 283,
  // kind comes first, so the addresses are the second and third operand words. In IF_NULL and
  // IF_NOTNULL they are the first and second, which matters to code that patches jumps.
  PLOP_IF_TEST = 284,
  PLOP_ADJ_SP = 285,
  PLOP_INC_I = 286,
  PLOP_DEC_I = 287,
  PLOP_INC_L = 288,
  PLOP_DEC_L = 289,
  PLOP_SUB_LINK = 290,
  // This opcode and the next three take the type as an operand, where the plain comparisons have
  // an opcode per type.
  PLOP_TEST_IN = 291,
  PLOP_TEST_NOT_IN = 292,
  PLOP_TEST_BETWEEN = 293,
  PLOP_TEST_NOT_BETWEEN = 294,
  PLOP_JSON_VALUE = 296,
  PLOP_JSON_MEMBER_OF = 297,
  PLOP_PIPE_ROW = 298,
  PLOP_INIT_TAB = 299,
  PLOP_INIT_ITAB = 300,
  PLOP_INIT_REC = 301,
  PLOP_INIT_OBJECT = 302,
  PLOP_INIT_VARRAY = 303,
  PLOP_BUILD_TAB = 304,
  PLOP_BUILD_ITAB = 305,
  PLOP_BUILD_REC = 306,
  PLOP_BUILD_OBJCET = 307,
  PLOP_BUILD_VARRAY = 308,
  PLOP_NEW_REC = 309,
  PLOP_NEW_OBJ = 310,
  // TAB, ITAB and VARRAY each have the same six queries in the same order, so matching opcodes lie
  // 6 apart: TAB_NEXT is 315, ITAB_NEXT 321 and VARRAY_NEXT 327.
  PLOP_TAB_COUNT = 311,
  PLOP_TAB_FIRST = 312,
  PLOP_TAB_FIRST_AT = 313,
  PLOP_TAB_LAST = 314,
  PLOP_TAB_NEXT = 315,
  PLOP_TAB_PREV = 316,
  PLOP_ITAB_COUNT = 317,
  PLOP_ITAB_FIRST = 318,
  PLOP_ITAB_FIRST_AT = 319,
  PLOP_ITAB_LAST = 320,
  PLOP_ITAB_NEXT = 321,
  PLOP_ITAB_PREV = 322,
  PLOP_VARRAY_COUNT = 323,
  PLOP_VARRAY_FIRST = 324,
  PLOP_VARRAY_FIRST_AT = 325,
  PLOP_VARRAY_LAST = 326,
  PLOP_VARRAY_NEXT = 327,
  PLOP_VARRAY_PREV = 328,
  // Pushes the address of the variable's slot as L_REF does, but without VAR_REF. That flag is the
  // only difference between the two pushed slots.
  PLOP_GET_VAR_PTR = 329,
  PLOP_GET_TAB_MEMBER_PTR = 330,
  PLOP_GET_ITAB_MEMBER_PTR = 331,
  PLOP_GET_VARRAY_MEMBER_PTR = 332,
  PLOP_GET_REC_MEMBER_PTR = 333,
  PLOP_GET_OBJ_MEMBER_PTR = 334,
  PLOP_GET_TAB_MEMBER = 335,
  PLOP_SET_TAB_MEMBER = 336,
  PLOP_GET_ITAB_MEMBER = 337,
  PLOP_GET_ITAB_REC_MEMBER = 338,
  PLOP_GET_ITAB_OBJ_MEMBER = 339,
  PLOP_GET_ITAB_VARRAY_MEMBER = 340,
  PLOP_GET_ITAB_TAB_MEMBER = 341,
  PLOP_GET_ITAB_ITAB_MEMBER = 342,
  PLOP_GET_ITAB_UDT_MEMBER = 343,
  PLOP_SET_ITAB_MEMBER = 344,
  PLOP_GET_UDT_ITAB_MEMBER = 345,
  PLOP_GET_VARRAY_MEMBER = 346,
  PLOP_SET_VARRAY_MEMBER = 347,
  PLOP_GET_REC_MEMBER = 348,
  PLOP_SET_REC_MEMBER = 349,
  PLOP_GET_OBJ_MEMBER = 350,
  PLOP_SET_OBJ_MEMBER = 351,
  // Pops the value into host parameter n, counted from 0, then sets the parameter's type and bit 2
  // of its direction. If n is out of range the value is dropped without an error, unlike PARA_REF.
  // The old buffer is overwritten or left in place and not freed, because the request's bound
  // parameters may still point at it.
  PLOP_SET_PARAM = 354,
  PLOP_DEL_TAB_MEMBER = 355,
  PLOP_DEL_TAB_MEMBER1 = 356,
  PLOP_DEL_TAB_MEMBER2 = 357,
  PLOP_TAB_MEMBER_EXIST = 358,
  // The nine APPEND_TAB forms return in the same order for VARRAY, 19 numbers higher: APPEND_TAB_N
  // is 361 and APPEND_VARRAY_N 380.
  PLOP_APPEND_TAB = 359,
  PLOP_APPEND_TAB_R = 360,
  PLOP_APPEND_TAB_N = 361,
  PLOP_APPEND_TAB_N_COPY = 362,
  PLOP_APPEND_TAB_NR = 363,
  PLOP_APPEND_TAB_NR_COPY = 364,
  PLOP_APPEND_TAB_OBJ = 365,
  PLOP_APPEND_TAB_NOBJ = 366,
  PLOP_APPEND_TAB_NOBJ_COPY = 367,
  PLOP_TAB_LIMIT = 368,
  PLOP_ITAB_LIMIT = 369,
  PLOP_TRIM_TAB = 370,
  PLOP_TRIM_TAB_N = 371,
  PLOP_DEL_ITAB_MEMBER = 372,
  PLOP_DEL_ITAB_MEMBER1 = 373,
  PLOP_DEL_ITAB_MEMBER2 = 374,
  PLOP_ITAB_MEMBER_EXIST = 375,
  PLOP_DEL_VARRAY_MEMBER = 376,
  PLOP_VARRAY_MEMBER_EXIST = 377,
  PLOP_APPEND_VARRAY = 378,
  PLOP_APPEND_VARRAY_R = 379,
  PLOP_APPEND_VARRAY_N = 380,
  PLOP_APPEND_VARRAY_N_COPY = 381,
  PLOP_APPEND_VARRAY_NR = 382,
  PLOP_APPEND_VARRAY_NR_COPY = 383,
  PLOP_APPEND_VARRAY_OBJ = 384,
  PLOP_APPEND_VARRAY_NOBJ = 385,
  PLOP_APPEND_VARRAY_NOBJ_COPY = 386,
  PLOP_VARRAY_LIMIT = 387,
  PLOP_TRIM_VARRAY = 388,
  PLOP_TRIM_VARRAY_N = 389,
  PLOP_SET_SESS_VAR = 390,
  PLOP_GET_SESS_VAR = 391,
  // Nine operand words plus the opcode make the 10 of PL_INSN_MAX_WORDS. The length is fixed, so
  // the words d1 to d6 are present whatever dims says.
  PLOP_BUILD_ARRAY = 392,
  PLOP_CONST_ARRAY = 393,
  // Converts one of the top count slots in place, with index counted from the deepest of them.
  // With top at 10 and count 3, index 0 is slot 10 - 3 + 0 = 7 and index 2 is slot 9, the top one.
  // The index must stay below count, or the handler reaches past the top.
  PLOP_ARRAY_MEMBER_TYPE_CONVERT = 394,
  PLOP_THROW = 395,
  // Has a row and a name, so the lookups accept it as a one-word instruction although it lies
  // above PL_OPCODE_LAST_EXEC. A non-null row therefore does not mean that an opcode can be run.
  PLOP_END_CODE_SEGMENT = 398,
};

// Rows are matched to opcodes by position alone; the numbers at the line ends are just comments.
// The null rows must stay, or the later ones shift: without row 12, CONST_NULL (13) would read the
// row of CONST_BOOL and count two words instead of one. The table would still compile, with a
// zeroed row at the end.
inline constexpr PlOpInfo pl_op_tab[PL_OPCODE_COUNT] = {
    {"NULLOP", 0, ""},  // 0
    {"TRANS_BEGIN", 0, ""},  // 1
    {"TRANS_ABORT", 0, ""},  // 2
    {"TRANS_COMMIT", 0, ""},  // 3
    {"TRANS_RB_TO", 1, "name"},  // 4
    {"TRANS_SAVEPOINT", 1, "name"},  // 5
    {"TRANS_RELEASE", 1, "name"},  // 6
    {"ATRAN_BEGIN", 0, ""},  // 7
    {"ATRAN_POP", 0, ""},  // 8
    {"PUSH_FRAME", 1, "table"},  // 9
    {"POP_FRAME", 0, ""},  // 10
    {"CLR_EX", 0, ""},  // 11
    {nullptr, 0, nullptr},  // 12
    {"CONST_NULL", 0, ""},  // 13
    {"CONST_BOOL", 1, "v"},  // 14
    {"CONST_I1", 1, "v"},  // 15
    {"CONST_I2", 1, "v"},  // 16
    {"CONST_I", 1, "v"},  // 17
    {"CONST_L", 2, "v:2"},  // 18
    {"CONST_F", 1, "v"},  // 19
    {"CONST_D", 2, "v:2"},  // 20
    {"CONST_N", 1, "const"},  // 21
    {"CONST_STR", 1, "const"},  // 22
    {"CONST_UTFSTR", 1, "const"},  // 23
    {"CONST_GUID", 1, "const"},  // 24
    {"CONST_BIN", 1, "const"},  // 25
    {"CONST_BIT", 1, "const"},  // 26
    {"CONST_BLOB", 1, "const"},  // 27
    {"CONST_CLOB", 1, "const"},  // 28
    {"CONST_JSON", 1, "const"},  // 29
    {"CONST_XML", 1, "const"},  // 30
    {nullptr, 0, nullptr},  // 31
    {"LOAD_VAR", 1, "addr"},  // 32
    {"LOAD_OBJ", 1, "addr"},  // 33
    {"L_REF", 1, "addr"},  // 34
    {"L_REF0", 0, ""},  // 35
    {"L_REF_CLR", 1, "addr"},  // 36
    {"PARA_REF", 1, "n"},  // 37
    {"CLOSE_CURSOR", 1, "addr"},  // 38
    {nullptr, 0, nullptr},  // 39
    {"STO", 1, "addr"},  // 40
    {"STO_NOPOP", 1, "addr"},  // 41
    {"STO_N", 2, "addr,prec"},  // 42
    {"STO_STR", 2, "addr,len"},  // 43
    {"STO_REC", 1, "addr"},  // 44
    {"STO_BIN", 1, "addr"},  // 45
    {"STO_BIT", 2, "addr,len"},  // 46
    {"STO_VARBIT", 2, "addr,len"},  // 47
    {"STO_LOB", 1, "addr"},  // 48
    {"STO_OBJ", 1, "addr"},  // 49
    {nullptr, 0, nullptr},  // 50
    {"TYPE_CONVERT", 4, "from,from_len,to,to_len"},  // 51
    {"CONST_CURSOR", 4, "name,sql,addr,pn"},  // 52
    {"DYNA_CURSOR", 3, "name,addr,pn"},  // 53
    {"CURSOR_NEXT", 1, "addr"},  // 54
    {"FETCH", 3, "fno,type,prec"},  // 55
    {"FETCH_REC", 2, "addr,fn"},  // 56
    {"FETCH_BULK", 3, "cursor,fn,limit"},  // 57
    {"FETCH_BULK_REC", 3, "cursor,fn,limit"},  // 58
    {"GET_CUR_ATTR", 2, "addr,attr"},  // 59
    {"GET_SQL_ATTR", 1, "attr"},  // 60
    {nullptr, 0, nullptr},  // 61
    {nullptr, 0, nullptr},  // 62
    {nullptr, 0, nullptr},  // 63
    {"COALESCE_B", 0, ""},  // 64
    {"COALESCE_I1", 0, ""},  // 65
    {"COALESCE_I2", 0, ""},  // 66
    {"COALESCE_I", 0, ""},  // 67
    {"COALESCE_L", 0, ""},  // 68
    {"COALESCE_F", 0, ""},  // 69
    {"COALESCE_D", 0, ""},  // 70
    {"COALESCE_NUM", 0, ""},  // 71
    {"COALESCE_STR", 0, ""},  // 72
    {"MIN_B", 0, ""},  // 73
    {"MIN_I1", 0, ""},  // 74
    {"MIN_I2", 0, ""},  // 75
    {"MIN_I", 0, ""},  // 76
    {"MIN_L", 0, ""},  // 77
    {"MIN_F", 0, ""},  // 78
    {"MIN_D", 0, ""},  // 79
    {"MIN_NUM", 0, ""},  // 80
    {"MIN_STR", 0, ""},  // 81
    {"MAX_B", 0, ""},  // 82
    {"MAX_I1", 0, ""},  // 83
    {"MAX_I2", 0, ""},  // 84
    {"MAX_I", 0, ""},  // 85
    {"MAX_L", 0, ""},  // 86
    {"MAX_F", 0, ""},  // 87
    {"MAX_D", 0, ""},  // 88
    {"MAX_NUM", 0, ""},  // 89
    {"MAX_STR", 0, ""},  // 90
    {"RET", 1, "frames"},  // 91
    {"RET_SELF", 1, "frames"},  // 92
    {"RET_NULL", 1, "frames"},  // 93
    {"ADD_I", 0, ""},  // 94
    {"ADD_L", 0, ""},  // 95
    {"ADD_F", 0, ""},  // 96
    {"ADD_D", 0, ""},  // 97
    {"ADD_N", 0, ""},  // 98
    {"ADD_STR", 0, ""},  // 99
    {"SUB_I", 0, ""},  // 100
    {"SUB_L", 0, ""},  // 101
    {"SUB_F", 0, ""},  // 102
    {"SUB_D", 0, ""},  // 103
    {"SUB_N", 0, ""},  // 104
    {"MUL_I", 0, ""},  // 105
    {"MUL_L", 0, ""},  // 106
    {"MUL_F", 0, ""},  // 107
    {"MUL_D", 0, ""},  // 108
    {"MUL_N", 0, ""},  // 109
    {"DIV_I", 0, ""},  // 110
    {"DIV_L", 0, ""},  // 111
    {"DIV_F", 0, ""},  // 112
    {"DIV_D", 0, ""},  // 113
    {"DIV_N", 0, ""},  // 114
    {"MOD_I", 0, ""},  // 115
    {"MOD_L", 0, ""},  // 116
    {"NEG_I1", 0, ""},  // 117
    {"NEG_I2", 0, ""},  // 118
    {"NEG_I", 0, ""},  // 119
    {"NEG_L", 0, ""},  // 120
    {"NEG_F", 0, ""},  // 121
    {"NEG_D", 0, ""},  // 122
    {"NEG_N", 0, ""},  // 123
    {"AND", 0, ""},  // 124
    {"OR", 0, ""},  // 125
    {"NOT", 0, ""},  // 126
    {"CMPGI", 0, ""},  // 127
    {"CMPGL", 0, ""},  // 128
    {"CMPGF", 0, ""},  // 129
    {"CMPGD", 0, ""},  // 130
    {"CMPGN", 0, ""},  // 131
    {"CMPGS", 0, ""},  // 132
    {"CMPGBIT", 0, ""},  // 133
    {"CMPLI", 0, ""},  // 134
    {"CMPLL", 0, ""},  // 135
    {"CMPLF", 0, ""},  // 136
    {"CMPLD", 0, ""},  // 137
    {"CMPLN", 0, ""},  // 138
    {"CMPLS", 0, ""},  // 139
    {"CMPLBIT", 0, ""},  // 140
    {"CMPEI", 0, ""},  // 141
    {"CMPEL", 0, ""},  // 142
    {"CMPEF", 0, ""},  // 143
    {"CMPED", 0, ""},  // 144
    {"CMPEN", 0, ""},  // 145
    {"CMPES", 0, ""},  // 146
    {"CMPEBIT", 0, ""},  // 147
    {"CMPNEI", 0, ""},  // 148
    {"CMPNEL", 0, ""},  // 149
    {"CMPNEF", 0, ""},  // 150
    {"CMPNED", 0, ""},  // 151
    {"CMPNEN", 0, ""},  // 152
    {"CMPNES", 0, ""},  // 153
    {"CMPNEBIT", 0, ""},  // 154
    {"CMPGEI", 0, ""},  // 155
    {"CMPGEL", 0, ""},  // 156
    {"CMPGEF", 0, ""},  // 157
    {"CMPGED", 0, ""},  // 158
    {"CMPGEN", 0, ""},  // 159
    {"CMPGES", 0, ""},  // 160
    {"CMPGEBIT", 0, ""},  // 161
    {"CMPLEI", 0, ""},  // 162
    {"CMPLEL", 0, ""},  // 163
    {"CMPLEF", 0, ""},  // 164
    {"CMPLED", 0, ""},  // 165
    {"CMPLEN", 0, ""},  // 166
    {"CMPLES", 0, ""},  // 167
    {"CMPLEBIT", 0, ""},  // 168
    {"JTRUE", 2, "then,else"},  // 169
    {"CMPJGI1", 2, "then,else"},  // 170
    {"CMPJGI2", 2, "then,else"},  // 171
    {"CMPJGI", 2, "then,else"},  // 172
    {"CMPJGL", 2, "then,else"},  // 173
    {"CMPJGF", 2, "then,else"},  // 174
    {"CMPJGD", 2, "then,else"},  // 175
    {"CMPJGN", 2, "then,else"},  // 176
    {"CMPJGS", 2, "then,else"},  // 177
    {"CMPJGBIT", 2, "then,else"},  // 178
    {"CMPJGTZ", 2, "then,else"},  // 179
    {"CMPJGDTZ", 2, "then,else"},  // 180
    {"CMPJLI1", 2, "then,else"},  // 181
    {"CMPJLI2", 2, "then,else"},  // 182
    {"CMPJLI", 2, "then,else"},  // 183
    {"CMPJLL", 2, "then,else"},  // 184
    {"CMPJLF", 2, "then,else"},  // 185
    {"CMPJLD", 2, "then,else"},  // 186
    {"CMPJLN", 2, "then,else"},  // 187
    {"CMPJLS", 2, "then,else"},  // 188
    {"CMPJLBIT", 2, "then,else"},  // 189
    {"CMPJLTZ", 2, "then,else"},  // 190
    {"CMPJLDTZ", 2, "then,else"},  // 191
    {"CMPJEB", 2, "then,else"},  // 192
    {"CMPJEI1", 2, "then,else"},  // 193
    {"CMPJEI2", 2, "then,else"},  // 194
    {"CMPJEI", 2, "then,else"},  // 195
    {"CMPJEL", 2, "then,else"},  // 196
    {"CMPJEF", 2, "then,else"},  // 197
    {"CMPJED", 2, "then,else"},  // 198
    {"CMPJEN", 2, "then,else"},  // 199
    {"CMPJES", 2, "then,else"},  // 200
    {"CMPJEBIT", 2, "then,else"},  // 201
    {"CMPJETZ", 2, "then,else"},  // 202
    {"CMPJEDTZ", 2, "then,else"},  // 203
    {"CMPJELOB", 2, "then,else"},  // 204
    {"CMPJEGUID", 2, "then,else"},  // 205
    {"CMPJEUDT", 2, "then,else"},  // 206
    {"CMPJNEB", 2, "then,else"},  // 207
    {"CMPJNEI1", 2, "then,else"},  // 208
    {"CMPJNEI2", 2, "then,else"},  // 209
    {"CMPJNEI", 2, "then,else"},  // 210
    {"CMPJNEL", 2, "then,else"},  // 211
    {"CMPJNEF", 2, "then,else"},  // 212
    {"CMPJNED", 2, "then,else"},  // 213
    {"CMPJNEN", 2, "then,else"},  // 214
    {"CMPJNES", 2, "then,else"},  // 215
    {"CMPJNEBIT", 2, "then,else"},  // 216
    {"CMPJNETZ", 2, "then,else"},  // 217
    {"CMPJNEDTZ", 2, "then,else"},  // 218
    {"CMPJNELOB", 2, "then,else"},  // 219
    {"CMPJNEGUID", 2, "then,else"},  // 220
    {"CMPJNEUDT", 2, "then,else"},  // 221
    {"CMPJGEI1", 2, "then,else"},  // 222
    {"CMPJGEI2", 2, "then,else"},  // 223
    {"CMPJGEI", 2, "then,else"},  // 224
    {"CMPJGEL", 2, "then,else"},  // 225
    {"CMPJGEF", 2, "then,else"},  // 226
    {"CMPJGED", 2, "then,else"},  // 227
    {"CMPJGEN", 2, "then,else"},  // 228
    {"CMPJGES", 2, "then,else"},  // 229
    {"CMPJGEBIT", 2, "then,else"},  // 230
    {"CMPJGETZ", 2, "then,else"},  // 231
    {"CMPJGEDTZ", 2, "then,else"},  // 232
    {"CMPJLEI1", 2, "then,else"},  // 233
    {"CMPJLEI2", 2, "then,else"},  // 234
    {"CMPJLEI", 2, "then,else"},  // 235
    {"CMPJLEL", 2, "then,else"},  // 236
    {"CMPJLEF", 2, "then,else"},  // 237
    {"CMPJLED", 2, "then,else"},  // 238
    {"CMPJLEN", 2, "then,else"},  // 239
    {"CMPJLES", 2, "then,else"},  // 240
    {"CMPJLEBIT", 2, "then,else"},  // 241
    {"CMPJLETZ", 2, "then,else"},  // 242
    {"CMPJLEDTZ", 2, "then,else"},  // 243
    {"JZ", 1, "target"},  // 244
    {nullptr, 0, nullptr},  // 245
    {nullptr, 0, nullptr},  // 246
    {nullptr, 0, nullptr},  // 247
    {nullptr, 0, nullptr},  // 248
    {nullptr, 0, nullptr},  // 249
    {nullptr, 0, nullptr},  // 250
    {nullptr, 0, nullptr},  // 251
    {"JNULL2", 1, "target"},  // 252
    {"JMP", 1, "target"},  // 253
    {"CONST_DML", 2, "sql,slot"},  // 254
    {"DYNA_DML", 1, "slot"},  // 255
    {"FREE_DML", 1, "slot"},  // 256
    {"EXE_DML", 2, "slot,pn"},  // 257
    {"EXE_DML_INTO", 3, "slot,fn,pn"},  // 258
    {"EXE_DML_REC", 3, "slot,fn,pn"},  // 259
    {"EXE_DML_BULK", 3, "slot,fn,pn"},  // 260
    {"EXE_DML_BULK_REC", 3, "slot,fn,pn"},  // 261
    {nullptr, 0, nullptr},  // 262
    {"DYNA_SQL", 1, "pn"},  // 263
    {nullptr, 0, nullptr},  // 264
    {"DYNA_UTFSQL", 0, ""},  // 265
    {"DYNSQL_INTO", 2, "fn,pn"},  // 266
    {nullptr, 0, nullptr},  // 267
    {"DYNSQL_INTO_REC", 2, "fn,pn"},  // 268
    {"DYNSQL_BULK", 3, "fn,limit,pn"},  // 269
    {"DYNSQL_BULK_REC", 3, "fn,limit,pn"},  // 270
    {"PACK_CALL", 2, "proc:2"},  // 271
    {"CALL", 2, "proc:2"},  // 272
    {nullptr, 0, nullptr},  // 273
    {"LCALL", 2, "addr,proc_no"},  // 274
    {"SYS_ARG_TIDS", 1, "types"},  // 275
    {"SYS_CALL", 4, "fn:2,pn,type"},  // 276
    {nullptr, 0, nullptr},  // 277
    {"POP", 0, ""},  // 278
    {"GOTO", 2, "target,frames"},  // 279
    {"REP", 1, "target"},  // 280
    {"IF NULL", 2, "then,else"},  // 281
    {"IF NULL (NO POP)", 2, "then,else"},  // 282
    {"IF NOTNULL", 2, "then,else"},  // 283
    {"IF_TEST", 3, "kind,then,else"},  // 284
    {"ADJ_SP", 2, "locals,args"},  // 285
    {"INC_I", 1, "addr"},  // 286
    {"DEC_I", 1, "addr"},  // 287
    {"INC_L", 1, "addr"},  // 288
    {"DEC_L", 1, "addr"},  // 289
    {"SUB_LINK", 5, "ptr:2,type,pn,work"},  // 290
    {"TEST IN", 2, "type,n"},  // 291
    {"TEST_NOT_IN", 2, "type,n"},  // 292
    {"TEST_BETWEEN", 2, "type,n"},  // 293
    {"TEST_NOT_BETWEEN", 2, "type,n"},  // 294
    {nullptr, 0, nullptr},  // 295
    {"JSON_VALUE", 0, ""},  // 296
    {"JSON_MEMBER_OF", 0, ""},  // 297
    {"PIPE_ROW", 1, "end"},  // 298
    {"INIT_TAB", 2, "addr,type"},  // 299
    {"INIT_ITAB", 3, "addr,member,key"},  // 300
    {"INIT_REC", 2, "addr,fn"},  // 301
    {"INIT_OBJECT", 2, "addr,fn"},  // 302
    {"INIT_VARRAY", 3, "addr,size,member"},  // 303
    {"BUILD_TAB", 2, "num,member"},  // 304
    {"BUILD_ITAB", 3, "num,member,key"},  // 305
    {"BUILD_REC", 1, "fn"},  // 306
    {"BUILD_OBJCET", 1, "fn"},  // 307
    {"BUILD_VARRAY", 3, "size,num,member"},  // 308
    {"NEW_REC", 1, "fn"},  // 309
    {"NEW_OBJ", 1, "fn"},  // 310
    {"TAB_COUNT", 0, ""},  // 311
    {"TAB_FIRST", 0, ""},  // 312
    {"TAB_FIRST_AT", 0, ""},  // 313
    {"TAB_LAST", 0, ""},  // 314
    {"TAB_NEXT", 0, ""},  // 315
    {"TAB_PREV", 0, ""},  // 316
    {"ITAB_COUNT", 0, ""},  // 317
    {"ITAB_FIRST", 0, ""},  // 318
    {"ITAB_FIRST_AT", 0, ""},  // 319
    {"ITAB_LAST", 0, ""},  // 320
    {"ITAB_NEXT", 0, ""},  // 321
    {"ITAB_PREV", 0, ""},  // 322
    {"VARRAY_COUNT", 0, ""},  // 323
    {"VARRAY_FIRST", 0, ""},  // 324
    {"VARRAY_FIRST_AT", 0, ""},  // 325
    {"VARRAY_LAST", 0, ""},  // 326
    {"VARRAY_NEXT", 0, ""},  // 327
    {"VARRAY_PREV", 0, ""},  // 328
    {"GET_VAR_PTR", 1, "addr"},  // 329
    {"GET_TAB_MEMBER_PTR", 0, ""},  // 330
    {"GET_ITAB_MEMBER_PTR", 0, ""},  // 331
    {"GET_VARRAY_MEMBER_PTR", 0, ""},  // 332
    {"GET_REC_MEMBER_PTR", 1, "fno"},  // 333
    {"GET_OBJ_MEMBER_PTR", 1, "fno"},  // 334
    {"GET_TAB_MEMBER", 0, ""},  // 335
    {"SET_TAB_MEMBER", 1, "len"},  // 336
    {"GET_ITAB_MEMBER", 0, ""},  // 337
    {"GET_ITAB_REC_MEMBER", 1, "fn"},  // 338
    {"GET_ITAB_OBJ_MEMBER", 1, "fn"},  // 339
    {"GET_ITAB_VARRAY_MEMBER", 2, "size,member"},  // 340
    {"GET_ITAB_TAB_MEMBER", 1, "type"},  // 341
    {"GET_ITAB_ITAB_MEMBER", 2, "member,key"},  // 342
    {"GET_ITAB_UDT_MEMBER", 0, ""},  // 343
    {"SET_ITAB_MEMBER", 0, ""},  // 344
    {"GET_UDT_ITAB_MEMBER", 2, "member,key"},  // 345
    {"GET_VARRAY_MEMBER", 0, ""},  // 346
    {"SET_VARRAY_MEMBER", 1, "len"},  // 347
    {"GET_REC_MEMBER", 1, "fno"},  // 348
    {"SET_REC_MEMBER", 1, "fno"},  // 349
    {"GET_OBJ_MEMBER", 1, "fno"},  // 350
    {"SET_OBJ_MEMBER", 2, "fno,len"},  // 351
    {nullptr, 0, nullptr},  // 352
    {nullptr, 0, nullptr},  // 353
    {"SET_PARAM", 2, "n,type"},  // 354
    {"DEL_TAB_MEMBER", 0, ""},  // 355
    {"DEL_TAB_MEMBER1", 0, ""},  // 356
    {"DEL_TAB_MEMBER2", 0, ""},  // 357
    {"TAB_MEMBER_EXIST", 0, ""},  // 358
    {"APPEND_TAB", 0, ""},  // 359
    {"APPEND_TAB_R", 1, "fn"},  // 360
    {"APPEND_TAB_N", 0, ""},  // 361
    {"APPEND_TAB_N_COPY", 0, ""},  // 362
    {"APPEND_TAB_NR", 1, "fn"},  // 363
    {"APPEND_TAB_NR_COPY", 1, "fn"},  // 364
    {"APPEND_TAB_OBJ", 1, "fn"},  // 365
    {"APPEND_TAB_NOBJ", 1, "fn"},  // 366
    {"APPEND_TAB_NOBJ_COPY", 1, "fn"},  // 367
    {"TAB_LIMIT", 0, ""},  // 368
    {"ITAB_LIMIT", 0, ""},  // 369
    {"TRIM_TAB", 0, ""},  // 370
    {"TRIM_TAB_N", 0, ""},  // 371
    {"DEL_ITAB_MEMBER", 0, ""},  // 372
    {"DEL_ITAB_MEMBER1", 0, ""},  // 373
    {"DEL_ITAB_MEMBER2", 0, ""},  // 374
    {"ITAB_MEMBER_EXIST", 0, ""},  // 375
    {"DEL_VARRAY_MEMBER", 0, ""},  // 376
    {"VARRAY_MEMBER_EXIST", 0, ""},  // 377
    {"APPEND_VARRAY", 0, ""},  // 378
    {"APPEND_VARRAY_R", 1, "fn"},  // 379
    {"APPEND_VARRAY_N", 0, ""},  // 380
    {"APPEND_VARRAY_N_COPY", 0, ""},  // 381
    {"APPEND_VARRAY_NR", 1, "fn"},  // 382
    {"APPEND_VARRAY_NR_COPY", 1, "fn"},  // 383
    {"APPEND_VARRAY_OBJ", 1, "fn"},  // 384
    {"APPEND_VARRAY_NOBJ", 1, "fn"},  // 385
    {"APPEND_VARRAY_NOBJ_COPY", 1, "fn"},  // 386
    {"VARRAY_LIMIT", 0, ""},  // 387
    {"TRIM_VARRAY", 0, ""},  // 388
    {"TRIM_VARRAY_N", 0, ""},  // 389
    {"SET_SESS_VAR", 0, ""},  // 390
    {"GET_SESS_VAR", 0, ""},  // 391
    {"BUILD_ARRAY", 9, "n,dims,member,d1,d2,d3,d4,d5,d6"},  // 392
    {"CONST_ARRAY", 1, "const"},  // 393
    {"ARRAY_MEMBER_TYPE_CONVERT", 6, "from,from_len,to,to_len,index,count"},  // 394
    {"THROW", 1, "code"},  // 395
    {nullptr, 0, nullptr},  // 396
    {nullptr, 0, nullptr},  // 397
    {"END_CODE_SEGMENT", 0, ""},  // 398
};

// The row of an opcode; null for a word outside 0..398 or a number without
// an instruction.
inline const PlOpInfo *pl_op_info(uint32_t op) {
  // The range test has to come before the index. As op is unsigned, a negative code word such as
  // -1 turns into 4294967295 and is refused by the same test. The pointer leads into the constant
  // table, so the caller does not free it.
  return op < static_cast<uint32_t>(PL_OPCODE_COUNT) && pl_op_tab[op].name ? &pl_op_tab[op] : nullptr;
}

// The words an instruction takes, opcode word included; 0 for an opcode
// without an instruction.
inline constexpr int pl_op_words(uint32_t op) {
  // Adding the result to an instruction's index gives the next one: CALL takes 1 + 2 = 3 words. A
  // loop that steps through code this way must stop on 0, or it would stay on the same word
  // forever.
  return op < static_cast<uint32_t>(PL_OPCODE_COUNT) && pl_op_tab[op].name ? 1 + pl_op_tab[op].operand_words : 0;
}
