// The byte-code listing (disassemble_proc): a walk over a unit's code that
// records one text line per instruction address in a line table, then the
// text assembled from the variable descriptions and the recorded lines.
//
// The walk runs on linearly from the unit's entry and from every handler
// and nested procedure its tables name; only JMP is followed (it has no
// line of its own). An address is walked once, so a handler table reached
// from two blocks is shown once and a jump cycle ends. Operands that are
// pointers are shown by name: a called routine's name, a built-in
// function's or operator's name; a listing never shows a server address.
#include "pl/disasm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/memctx.h"
#include "pl/opcodes.h"
#include "pl/pl_unit.h"
#include "sql/ddl_recompile.h"
#include "types/numeric/decimal.h"
#include "types/registry.h"

namespace {

// Opcodes that print their mnemonic alone, their mnemonic and their one
// operand, and the compare-and-jump form "<mnemonic> <then> ELSE <else>".
constexpr int16_t kAlone[][2] = {{0, 3},     {7, 8},     {10, 11},   {13, 13},   {35, 35},   {74, 81},
                                 {83, 90},   {94, 168},  {265, 265}, {278, 278}, {311, 328}, {330, 332},
                                 {335, 337}, {343, 344}, {346, 347}, {355, 359}, {361, 362}, {368, 378},
                                 {380, 381}, {387, 389}};
// Each pair is an inclusive first and last opcode, so a single opcode stands as the same number
// twice, as in {54, 54}.
constexpr int16_t kOneOperand[][2] = {{15, 17},   {32, 34},   {37, 38},   {40, 41},   {44, 45},
                                      {48, 49},   {54, 54},   {60, 60},   {244, 244}, {252, 252},
                                      {280, 280}, {286, 289}, {379, 379}, {382, 382}, {384, 385}};
// Opcodes listed here must carry at least two operand words, because text_of reads w[0] and w[1]
// for them without looking at the operand count.
constexpr int16_t kCompareJump[][2] = {{169, 178}, {181, 189}, {192, 201}, {204, 216},
                                       {219, 230}, {233, 241}, {281, 281}, {283, 283}};

// Scans the pairs in turn with both ends included; N is deduced from the table, so a pair can be
// added without changing a count elsewhere.
template <size_t N>
bool in_ranges(const int16_t (&r)[N][2], uint32_t op) {
  for (const auto &x : r)
    if (op >= static_cast<uint32_t>(x[0]) && op <= static_cast<uint32_t>(x[1])) return true;
  return false;
}

// Instructions whose operands are all shown as decimal words, in order,
// one per %d of the format.
struct NumForm {
  int16_t op;
  // May hold %d conversions only: fill_ints copies any other character, a different conversion
  // included, straight into the listing.
  const char *fmt;
};
// The texts reach the listing character for character, doubled and trailing blanks included, so an
// edit here changes the output.
constexpr NumForm kNumForms[] = {
    {42, "STO_N %d PRECI(%d)"},
    {43, "STO_STR TO(%d) PRECI(%d)"},
    {51, "TYPE_CONVERT FROM %d(%d) TO %d(%d)"},
    {55, "FETCH FNO(%d) TYPE(%d) PREC(%d)"},
    {56, "FETCH_REC TO %d FN(%d)"},
    {57, "FETCH_BULK CURSOR(%d) FN(%d) LIMIT(%d)"},
    {58, "FETCH_BULK_REC CURSOR(%d) FN(%d) LIMIT(%d)"},
    {59, "GET_CUR_ATTR %d %d"},
    {255, "DYNA_DML %d "},
    {256, "FREE_DML %d "},
    {257, "EXE_DML %d PN(%d)"},
    {258, "EXE_DML_INTO %d FN(%d) PN(%d)"},
    {259, "EXE_DML_REC DML ADDR(%d) FN(%d) PN(%d)"},
    {260, "EXE_DML_BULK DML ADDR(%d) FN(%d) PN(%d)"},
    {261, "EXE_DML_BULK_REC %d FN(%d) PN(%d)"},
    {263, "DYNA_SQL PN(%d)"},
    {266, "DYNSQL_INTO FN(%d) PN(%d)"},
    {268, "DYNSQL_INTO_REC FN(%d) PN(%d)"},
    {269, "DYNSQL_BULK FN(%d) LIMIT %d PN(%d)"},
    {270, "DYNSQL_BULK_REC FN(%d) LIMIT %d PN(%d)"},
    {274, "LCALL  ADDR[%d]  PROC_NO[%d]"},
    {279, "GOTO %d %d"},
    {282, "IF NULL %d ELSE %d(NO POP)"},
    {285, "ADJ_SP LVAR_NUM(%d) ARG_NUM(%d)"},
    {291, "TEST IN TID=%d VAL_NUM=%d "},
    {299, "INIT_TAB ADDR(%d) TYPE_ID(%d)"},
    {300, "INIT_ITAB ADDR(%d) MEMBER_TID(%d) KEY_TID(%d)"},
    {301, "INIT_REC ADDR(%d) FN(%d)"},
    {302, "INIT_OBJECT ADDR(%d) FN(%d)"},
    {303, "INIT_VARRAY ADDR(%d) SIZE(%d) MEMBER_TID(%d)"},
    {304, "BUILD_TAB NUM(%d) MEMBER_TID(%d)"},
    {305, "BUILD_ITAB NUM(%d) MEMBER_TID(%d) KEY_TID(%d)"},
    {306, "BUILD_REC FN(%d)"},
    {307, "BUILD_OBJCET FN(%d)"},
    {308, "BUILD_VARRAY SIZE(%d) NUM(%d) MEMBER_TID(%d)"},
    {309, "NEW_REC FN(%d)"},
    {329, "GET_VAR_PTR ADDR(%d)"},
    {333, "GET_REC_MEMBER_PTR FNO(%d)"},
    {334, "GET_OBJ_MEMBER_PTR FNO(%d)"},
    {338, "GET_ITAB_REC_MEMBER FN(%d)"},
    {339, "GET_ITAB_OBJ_MEMBER FN(%d)"},
    {340, "GET_ITAB_VARRAY_MEMBER  SIZE(%d) MEMBER_TID(%d)"},
    {341, "GET_ITAB_TAB_MEMBER TYPE_ID(%d)"},
    {342, "GET_ITAB_ITAB_MEMBER MEMBER_TID(%d) KEY_TID(%d)"},
    {345, "GET_UDT_ITAB_MEMBER MEMBER_TID(%d) KEY_TID(%d)"},
    {348, "GET_REC_MEMBER FNO(%d)"},
    {349, "SET_REC_MEMBER FNO(%d)"},
    {350, "GET_OBJ_MEMBER FNO(%d)"},
    {351, "SET_OBJ_MEMBER FNO(%d)"},
    {354, "SET_PARAM PNO(%d) TID(%d)"},
    {360, "APPEND_TAB_R  FN(%d)"},
    {363, "APPEND_TAB_NR  FN(%d)"},
    {364, "APPEND_TAB_NR_COPY  FN(%d)"},
    {365, "APPEND_TAB_R  FN(%d)"},
    {366, "APPEND_TAB_NOBJ  FN(%d)"},
    {367, "APPEND_TAB_NOBJ_COPY  FN(%d)"},
    {383, "APPEND_VARRAY_NR_COPY  FN(%d)"},
    {386, "APPEND_VARRAY_NOBJ_COPY  FN(%d)"},
    {394, "ARRAY_MEMBER_TYPE_CONVERT FROM %d(%d) TO %d(%d) ON INDEX [%d]"},
    {395, "THROW %d "},
};

// Null means the opcode has no all-decimal form, and text_of then goes on to its switch.
const NumForm *num_form(uint32_t op) {
  for (const NumForm &f : kNumForms)
    if (static_cast<uint32_t>(f.op) == op) return &f;
  return nullptr;
}

// A format with %d conversions only, filled from the operand words in order.
std::string fill_ints(const char *fmt, const int32_t *w, int n) {
  // Words 5 and 2 with "FETCH_REC TO %d FN(%d)" give "FETCH_REC TO 5 FN(2)".
  std::string out;
  int k = 0;
  for (const char *p = fmt; *p; p++) {
    if (p[0] == '%' && p[1] == 'd') {
      // A conversion beyond the n operand words prints 0, so a format with more %d than the
      // instruction has operands never reads past them.
      out += std::to_string(k < n ? w[k] : 0);
      k++;
      // Steps over the 'd'; the loop's own increment steps over the '%'.
      p++;
    } else {
      out += *p;
    }
  }
  return out;
}

// The attribute makes the compiler check the arguments against the format, which a plain variadic
// function would not get.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  // Formats into a stack buffer first and goes to the heap only for longer text, such as a line
  // with a long SQL statement in it.
  char buf[256];
  va_list ap;
  va_start(ap, f);
  int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  // vsnprintf returns the full length without the terminator, so 255 still fits the buffer while
  // 256 means the text was cut. A negative result, a formatting error, gives an empty string.
  if (n < static_cast<int>(sizeof buf)) return std::string(buf, n < 0 ? 0 : static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first pass used up the argument list, so it has to be started again before the second.
  va_start(ap, f);
  std::vsnprintf(big.data(), big.size(), f, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

// The names of built-in functions and operators by handler, for SYS_CALL.
const char *sys_func_name(SysFuncFn fn) {
  // Compares handler addresses, methods before operators, and the first match wins when several
  // entries share one handler. An unknown handler becomes the word "FUNCTION" and not its address.
  for (int i = 0; i < buildin_mthd_num; i++)
    if (buildin_mthds[i] != nullptr && buildin_mthds[i]->func == fn) return buildin_mthds[i]->name;
  for (int i = 0; i < buildin_op_num; i++)
    if (buildin_ops[i] != nullptr && buildin_ops[i]->func == fn) return buildin_ops[i]->symbol;
  return "FUNCTION";
}

// Collects the listing in tables indexed by code address. walk, table, headers and subproc call
// each other recursively as they find new code; the marks in has_ and seen_ are what ends that
// recursion. Call walk and headers first, then listing.
class Walker {
 public:
  // Needs a position table with at least one row, which disassemble_proc checks beforehand. The
  // line table reaches 100 words past the last statement's end but not past the code: with a last
  // end of 40 it has 140 entries, or 90 when the code is 90 words long.
  explicit Walker(const Procedure *p) : p_(p) {
    const int32_t last_end = p->positions[p->pos_count - 1].end;
    int64_t size = static_cast<int64_t>(last_end) + 100;
    if (size > p->code_len) size = p->code_len;
    if (size < 0) size = 0;
    lines_.assign(static_cast<size_t>(size), std::string());
    has_.assign(static_cast<size_t>(size), false);
    seen_.assign(static_cast<size_t>(size), false);
  }

  // The instructions from address on, until END_CODE_SEGMENT, the table's
  // end, an address already walked, or an instruction that would run past
  // the code.
  void walk(int32_t a) {
    while (in_table(a) && !seen_[static_cast<size_t>(a)]) {
      // Marked before decoding, so that a JMP to its own address ends the loop at the next test.
      seen_[static_cast<size_t>(a)] = true;
      const uint32_t op = static_cast<uint32_t>(p_->code[a]);
      int words = pl_op_words(op);
      if (words == 0) {
        a += 1;  // no instruction: one word
        continue;
      }
      // From here on all operand words are known to lie inside the code, so text_of can index them
      // freely up to the instruction's word count.
      if (a + words > p_->code_len) return;
      const int32_t *w = &p_->code[a + 1];
      if (op == PLOP_END_CODE_SEGMENT) {
        set(a, "END_CODE_SEGMENT\r\n");
        return;
      }
      if (op == PLOP_JMP) {
        // The target needs no check here: the loop condition rejects one outside the line table or
        // already walked.
        a = w[0];
        continue;
      }
      if (op == PLOP_PUSH_FRAME) {
        set(a, fmt("PUSH_FRAME XP(%d)", w[0]));
        // Zero stands for a block without an exception table. The handlers are walked before the
        // block's own body continues.
        if (w[0] != 0) table(w[0]);
        a += words;
        continue;
      }
      std::string line;
      // An instruction without a text form leaves no line, but its words are still skipped so that
      // the next one is decoded at the right address.
      if (text_of(op, w, words - 1, line)) set(a, line);
      a += words;
    }
  }

  // An exception table at x: its size line, one line per pair, and the walk
  // of every handler it names.
  void table(int32_t x) {
    // The line set just below also guards the recursion: a handler whose own block names this same
    // table comes back here and returns at once.
    if (!in_table(x) || has_[static_cast<size_t>(x)]) return;
    const int32_t n = p_->code[x];
    set(x, fmt("EXTAB: SIZE(%d)", n));
    // Pair k occupies words x+1+2k and x+2+2k, and the test is on the second. For a table at 200,
    // pair 1 is at 203 and 204. A size larger than the code can hold just ends the loop early.
    for (int32_t k = 0; k < n && x + 2 + 2 * k < p_->code_len; k++) {
      const int32_t id = p_->code[x + 1 + 2 * k];
      const int32_t h = p_->code[x + 2 + 2 * k];
      set(x + 1 + 2 * k, fmt("WHEN EX %d THEN %d", id, h));
      if (h > 0) walk(h);
    }
  }

  // The header words of a unit at entry: its exception table and its
  // nested procedures.
  void headers(int32_t entry) {
    // Both header words must be readable: the first is the address of the exception table, the
    // second that of the nested-procedure table, and zero or less means there is none.
    if (entry < 0 || entry + 1 >= p_->code_len) return;
    if (p_->code[entry] > 0) table(p_->code[entry]);
    const int32_t t = p_->code[entry + 1];
    if (t <= 0 || !in_table(t) || has_[static_cast<size_t>(t)]) return;
    const int32_t n = p_->code[t];
    set(t, fmt("SUBPROC_TAB: SIZE(%d)", n));
    // Each entry takes three words: the number, the constant offset of the name, and the address
    // of the procedure's header.
    for (int32_t k = 0; k < n && t + 3 + 3 * k < p_->code_len; k++) {
      const int32_t number = p_->code[t + 1 + 3 * k];
      const std::string name = const_text(p_->code[t + 2 + 3 * k]);
      const int32_t addr = p_->code[t + 3 + 3 * k];
      set(t + 1 + 3 * k, fmt("SUBPROC[%d]:%d %s", number, addr, name.c_str()));
      subproc(number, addr, name);
    }
    // The end marker sits on the last word of the last entry. With t = 300 and two entries, the
    // entries start at 301 and 304 and the marker is at 306, an address no entry line uses.
    if (n > 0) set(t + 3 * n, "SUBPROC_TAB: END\r\n");
  }

  std::string listing() const {
    std::string out;
    // The index is the code address, so lines come out in address order whatever order the walk
    // found them in.
    for (size_t a = 0; a < lines_.size(); a++)
      if (has_[a]) out += fmt("\t%d\t%s\r\n", static_cast<int>(a), lines_[a].c_str());
    return out;
  }

 private:
  // The table is never longer than the code, so an address that passes is also a valid index into
  // the code. The sign is tested before the cast, which would turn a negative value into a huge
  // one.
  bool in_table(int32_t a) const { return a >= 0 && static_cast<size_t>(a) < lines_.size(); }

  void set(int32_t a, std::string text) {
    // The first text recorded for an address stays; later ones are dropped.
    if (!in_table(a) || has_[static_cast<size_t>(a)]) return;
    has_[static_cast<size_t>(a)] = true;
    lines_[static_cast<size_t>(a)] = std::move(text);
  }

  void subproc(int32_t number, int32_t address, const std::string &name) {
    // A procedure that already has its line is not entered again, which ends the recursion when
    // nested tables lead back to it.
    if (!in_table(address) || has_[static_cast<size_t>(address)]) return;
    set(address, fmt("SUBPROC[%d]:%s", number, name.c_str()));
    // The body starts after the two header words, as it does for the unit itself.
    walk(address + 2);
    headers(address);
  }

  // The text stored after the 4-byte length at constant offset off.
  std::string const_text(int32_t off) const {
    // The sum is taken in 64 bits so that a large offset cannot wrap round and pass the test.
    if (off < 0 || p_->consts == nullptr || static_cast<uint64_t>(off) + 4 > p_->const_len) return std::string();
    int32_t len;
    // Copied bytewise because the offset need not be aligned for an int32_t.
    std::memcpy(&len, p_->consts + off, 4);
    const uint64_t room = p_->const_len - static_cast<uint64_t>(off) - 4;
    if (len < 0) len = 0;
    // A stored length beyond the constant area is cut to what is left: 50 with 10 bytes remaining
    // gives 10.
    if (static_cast<uint64_t>(len) > room) len = static_cast<int32_t>(room);
    return std::string(p_->consts + off + 4, static_cast<size_t>(len));
  }

  // The statement text of an embedded-SQL record at off (length at 24, the
  // text from 29).
  std::string sql_text(int32_t off) const {
    // The 29 bytes before the text must be present as a whole, which also covers the length read
    // at 24.
    if (off < 0 || p_->consts == nullptr || static_cast<uint64_t>(off) + 29 > p_->const_len) return std::string();
    int32_t len;
    std::memcpy(&len, p_->consts + off + 24, 4);
    const uint64_t room = p_->const_len - static_cast<uint64_t>(off) - 29;
    if (len < 0) len = 0;
    if (static_cast<uint64_t>(len) > room) len = static_cast<int32_t>(room);
    return std::string(p_->consts + off + 29, static_cast<size_t>(len));
  }

  // Unlike const_text, a length that does not fit gives an empty text and is not cut, since a
  // number missing some of its bytes would show as a different value.
  std::string numeric_text(int32_t off) const {
    if (off < 0 || p_->consts == nullptr || static_cast<uint64_t>(off) + 4 > p_->const_len) return std::string();
    int32_t len;
    std::memcpy(&len, p_->consts + off, 4);
    if (len <= 0 || static_cast<uint64_t>(len) > p_->const_len - static_cast<uint64_t>(off) - 4 ||
        static_cast<size_t>(len) > sizeof(Decimal))
      return std::string();
    Decimal d;
    // The stored number may be shorter than a Decimal, so the bytes the copy does not reach are
    // zeroed first.
    std::memset(&d, 0, sizeof d);
    std::memcpy(&d, p_->consts + off + 4, static_cast<size_t>(len));
    char buf[DEC_STR_SIZE];
    const int n = numeric2str(&d, len, buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }

  // The low word comes first: words 1 and 2 give 0x200000001. The inner casts to uint32_t prevent
  // sign extension, without which a low word of -1 would set the whole upper half.
  static uint64_t two_words(const int32_t *w) {
    return static_cast<uint64_t>(static_cast<uint32_t>(w[0])) | static_cast<uint64_t>(static_cast<uint32_t>(w[1])) << 32;
  }

  // The line of instruction op with its n operand words w; false for an
  // instruction without a text form.
  bool text_of(uint32_t op, const int32_t *w, int n, std::string &out) const {
    // The shared tables are tried before the switch, so a case below has no effect for an opcode
    // that one of them also lists.
    const PlOpInfo *info = pl_op_info(op);
    if (info == nullptr) return false;
    if (in_ranges(kAlone, op)) {
      out = info->name;
      return true;
    }
    if (in_ranges(kOneOperand, op)) {
      out = fmt("%s %d", info->name, n > 0 ? w[0] : 0);
      return true;
    }
    if (in_ranges(kCompareJump, op)) {
      out = fmt("%s %d ELSE %d", info->name, w[0], w[1]);
      return true;
    }
    if (const NumForm *f = num_form(op)) {
      out = fill_ints(f->fmt, w, n);
      return true;
    }
    switch (op) {
      case PLOP_RET: out = fmt("RET(%d)", w[0]); return true;
      case PLOP_RET_SELF: out = fmt("RET_SELF(%d)", w[0]); return true;
      case PLOP_RET_NULL: out = fmt("RET_NULL(%d)", w[0]); return true;
      case PLOP_TRANS_RB_TO: out = "TRANS_RB_TO " + const_text(w[0]); return true;
      case PLOP_TRANS_SAVEPOINT: out = "TRANS_SAVEPOINT " + const_text(w[0]); return true;
      case PLOP_TRANS_RELEASE: out = "TRANS_RELEASE " + const_text(w[0]); return true;
      // Three-valued: 1 and above is true, 0 is false and a negative word is unknown.
      case PLOP_CONST_BOOL: out = std::string("CONST_BOOL ") + (w[0] >= 1 ? "TRUE" : w[0] == 0 ? "FALSE" : "UNKNOW"); return true;
      case PLOP_CONST_L: out = fmt("CONST_L %lld", static_cast<long long>(static_cast<int64_t>(two_words(w)))); return true;
      case PLOP_CONST_F: {
        float f;
        // The word holds the float's bit pattern, so it is copied and not converted; a cast would
        // print the pattern as an integer value.
        std::memcpy(&f, &w[0], 4);
        out = "CONST_F " + fmt("%.6g", static_cast<double>(f));
        return true;
      }
      case PLOP_CONST_D: {
        const uint64_t bits = two_words(w);
        double d;
        std::memcpy(&d, &bits, 8);
        out = "CONST_D " + fmt("%.16g", d);
        return true;
      }
      case PLOP_CONST_N: out = "CONST_N " + numeric_text(w[0]); return true;
      case PLOP_CONST_STR: out = "CONST_STR '" + const_text(w[0]) + "'"; return true;
      case PLOP_CONST_UTFSTR: out = "CONST_UTFSTR '" + const_text(w[0]) + "'"; return true;
      case PLOP_CONST_CLOB: out = "CONST_CLOB '" + const_text(w[0]) + "'"; return true;
      case PLOP_CONST_JSON: out = "CONST_JSON '" + const_text(w[0]) + "'"; return true;
      case PLOP_CONST_XML: out = "CONST_XML '" + const_text(w[0]) + "'"; return true;
      case PLOP_CONST_CURSOR:
        // The first two operands are both constant offsets but of different layouts: a
        // length-prefixed text and an embedded-SQL record.
        out = fmt("CONST_CURSOR (%s) (%s) ADDR(%d) PN(%d)", const_text(w[0]).c_str(), sql_text(w[1]).c_str(), w[2], w[3]);
        return true;
      case PLOP_DYNA_CURSOR: out = fmt("DYNA_CURSOR (%s) ADDR(%d)  PN(%d)", const_text(w[0]).c_str(), w[1], w[2]); return true;
      case PLOP_CONST_DML: out = fmt("CONST_DML(%s,%d)", sql_text(w[0]).c_str(), w[1]); return true;
      case PLOP_PACK_CALL:
      case PLOP_CALL: {
        // The two words are the callee's address and are dereferenced here, so the called
        // Procedure must still exist when the listing is made.
        const auto *callee = reinterpret_cast<const Procedure *>(two_words(w));
        const char *name = callee != nullptr && callee->name != nullptr ? callee->name : "";
        out = fmt(op == PLOP_CALL ? "CALL  %s" : "PACK_CALL  %s", name);
        return true;
      }
      case PLOP_SYS_CALL: {
        // Used for comparison only; the function is not called.
        const auto fn = reinterpret_cast<SysFuncFn>(two_words(w));
        out = fmt("SYS_CALL %s PN(%d) TYPE(%d)", sys_func_name(fn), w[2], w[3]);
        return true;
      }
      case PLOP_SUB_LINK: out = fmt("SUB_LINK SUBQUERY TYPE(%d) PN(%d)", w[2], w[3]); return true;
      default: return false;
    }
  }

  // Borrowed, not owned: the unit must outlive the walker.
  const Procedure *p_;
  std::vector<std::string> lines_;
  // Set where an address has a line, which includes table words that are not instructions.
  std::vector<bool> has_;
  // Set where walk has decoded an address, including a JMP or an instruction that leaves no line.
  // It is kept apart from has_ because neither mark implies the other.
  std::vector<bool> seen_;
};

// The copy belongs to the current memory context and lives as long as that context keeps it; the
// extra byte is for the terminator.
char *copy_out(const std::string &s) {
  char *t = static_cast<char *>(mc_alloc(curr_mem(), s.size() + 1));
  std::memcpy(t, s.data(), s.size());
  t[s.size()] = 0;
  return t;
}

}  // namespace

int disassemble_proc(const Procedure *p, char **text) {
  const char *name = p->name != nullptr ? p->name : "";
  std::string out;
  if (!p->valid) {
    out = fmt("\r\nProcedure %s: Invalid\r\n", name);
  } else if (p->code == nullptr || p->code_len <= 0 || p->positions == nullptr || p->pos_count <= 0) {
    // Taking this branch for a missing or empty position table is what keeps the Walker
    // constructor from indexing row pos_count - 1 of nothing.
    out = fmt("\r\nProcedure %s: No code\r\n", name);
  } else {
    Walker w(p);
    // The first two words at the entry are header addresses, not instructions, so decoding starts
    // behind them; headers then follows what those words point to.
    w.walk(p->entry + 2);
    w.headers(p->entry);
    out = fmt("\r\nProcedure %s \r\nVarriables:\r\n", name);
    for (int32_t i = 0; i < p->var_info_count && p->var_infos != nullptr; i++) {
      const ProcVarInfo &v = p->var_infos[i];
      out += fmt("\taddr:[%d,%d] tid:[%d] name:[%s]\r\n", v.proc_no, v.slot, v.type_id, v.name != nullptr ? v.name : "");
    }
    out += "Codes:\r\n";
    out += w.listing();
  }
  *text = copy_out(out);
  // The length leaves out the terminating NUL.
  return static_cast<int>(out.size());
}

int disassemble_named(const Procedure *p, const char *name, char **text) {
  // With a unit at hand the name argument is ignored and the unit's own name is shown.
  if (p != nullptr) return disassemble_proc(p, text);
  const std::string out = fmt("\r\nProcedure %s: Invalid\r\n", name != nullptr ? name : "");
  *text = copy_out(out);
  return static_cast<int>(out.size());
}

// Fills one slot of the service table, through which the SQL side reaches the listing without
// calling this module by name.
void install_pl_code_calls() { pl_code_calls.disassemble_proc = disassemble_named; }
