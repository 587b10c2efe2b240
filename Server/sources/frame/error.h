// Raising errors by number against the error table.
//
// zp_raise(level, number, args...) formats the row's message, records level,
// number, external code and message in the calling thread's error slot,
// writes an ERROR.LOG row, and throws: ZPEx1 for levels 2 and 3, ZPEx2 above
// 3; level 0 rethrows the error already recorded in the slot. It never
// returns. A level-1 notice, which is recorded and logged and then returns,
// is zp_notice(number, args...).
//
// The numbers are the ZPErrNo constants of the error list (frame/errors.def).
// A call that names its row by a constant has its arguments checked against
// the row's format when it is compiled: one argument per conversion, a
// character pointer for %s, a 32-bit integer for %d (and %u %x %c), a 64-bit
// integer for %ld. A number known only at run time is checked when raised.
#pragma once

#include <cstdint>

struct CharSet;
struct SessionState;

enum ZPErrLevel {
  ZP_NOTICE = 1,
  ZP_USEREX = 2,
  ZP_ERROR = 3,
  ZP_ABORT = 4,
  ZP_DLOCK = 5,
  ZP_SYSEX = 7,
  ZP_NETER = 8,
  ZP_MEMER = 9,
};

// Error numbers: the constants of the error list.
enum ZPErrNo {
#define ZP_ERR(number, name, code, text) name = number,
#define ZP_ERR_LOCAL(number, name, code, text) name = number,
#define ZP_ERR_ROW(number, name, code, text)
#include "frame/errors.def"
};

// The thrown object: 8 bytes, level then number; no virtual functions.
struct ZPEx {
  int32_t level;
  int32_t number;
};
struct ZPEx1 : ZPEx {};
struct ZPEx2 : ZPEx {};
static_assert(sizeof(ZPEx1) == 8 && sizeof(ZPEx2) == 8, "the thrown object is 8 bytes");

// One row of the error table. A null msg marks a row whose text has not been
// assigned yet (see err_row_msg); an empty msg is a row without a text.
struct ErrInfo {
  int32_t number;
  const char *name;
  int32_t code;
  const char *msg;
};

enum { ERR_INFO_NUM = 1451, ERR_INFO4ORCL_NUM = 5, ERR_MSG_MAX = 256 };

extern const ErrInfo err_info_tab[ERR_INFO_NUM];
extern const ErrInfo err_info_tab4orcl[ERR_INFO4ORCL_NUM];
// The table's texts are kept in err_cset (UTF-8, general collation; declared
// with the character-set records).
// Muted error numbers: bit n % 8 of byte n / 8 set means error n is not
// written to ERROR.LOG (numbers 1 to 1279 only).
extern uint8_t g_ex_errno_tab[160];

// A position in a statement text, as the thread's error slot and the
// parse-error entries keep it: line << 16 | column, both counted from 0; 0
// when there is none. Line 0, column 0 (an error at the text's first byte)
// is kept as ZP_POS_ORIGIN, so that it still reaches the client.
enum : int32_t { ZP_POS_ORIGIN = -1 };
inline int zp_pos_line(int32_t pos) { return pos == ZP_POS_ORIGIN ? 0 : static_cast<int>(static_cast<uint32_t>(pos) >> 16); }
inline int zp_pos_col(int32_t pos) { return pos == ZP_POS_ORIGIN ? 0 : static_cast<int>(pos & 0xFFFF); }

// An entry of the thread's list of collected parse and compile errors.
struct ParseErr {
  ParseErr *next;
  int32_t code;
  int32_t pos;  // a position as above (ZP_POS_ORIGIN, 0 when none)
  char *text;
};

// ---- argument checks ---------------------------------------------------------
namespace zp_err {

// The formats of the list, by number, for the checks made at compile time.
inline constexpr const char *row_fmt[ERR_INFO_NUM] = {
#define ZP_ERR(number, name, code, text) text,
#define ZP_ERR_LOCAL(number, name, code, text) text,
#define ZP_ERR_ROW(number, name, code, text) text,
#include "frame/errors.def"
};

// The argument kinds a format takes, one letter each, written to out (at
// most cap - 1 letters and a zero): 's' a text, 'd' a 32-bit integer (%d %u
// %x %c and a "*" width or precision), 'l' a 64-bit integer (%l. and %q),
// 'p' a pointer (%p). Conversions follow zp_vsnprintf; one it does not know
// takes no argument. Returns the number of kinds, or -1 when out is too small.
constexpr int fmt_kinds(const char *f, char *out, int cap) {
  int n = 0;
  auto put = [&](char k) {
    if (n + 1 >= cap) return false;
    out[n++] = k;
    return true;
  };
  for (; f && *f; f++) {
    if (*f != '%') continue;
    f++;
    if (*f == '-') f++;
    if (*f == '*') {
      if (!put('d')) return -1;
      f++;
    } else {
      while (*f >= '0' && *f <= '9') f++;
    }
    if (*f == '.') {
      f++;
      if (*f == '*') {
        if (!put('d')) return -1;
        f++;
      } else {
        while (*f >= '0' && *f <= '9') f++;
      }
    }
    bool is_long = false;
    if (*f == 'l') {
      is_long = true;
      f++;
    }
    char c = *f;
    if (!c) break;
    char k = 0;
    if (is_long || c == 'q')
      k = 'l';
    else if (c == 'd' || c == 'u' || c == 'x' || c == 'c')
      k = 'd';
    else if (c == 's')
      k = 's';
    else if (c == 'p')
      k = 'p';
    if (k && !put(k)) return -1;
  }
  out[n] = 0;
  return n;
}

// The kind of one argument (its type after the by-value deduction of the
// calls below, so without top-level const): 's' a character pointer, 'n' a
// null pointer constant, 'p' another pointer, 'd' an integer or enumeration
// of at most 32 bits, 'l' a 64-bit one, '?' anything else (floating point,
// objects). Written without <type_traits> to keep this header light.
template <class T>
struct Kind {
  static constexpr char value = __is_enum(T) ? (sizeof(T) <= 4 ? 'd' : 'l') : '?';
};
template <class P>
struct Kind<P *> {
  static constexpr char value = 'p';
};
#define ZP_ERR_KIND(T, k)              \
  template <>                          \
  struct Kind<T> {                     \
    static constexpr char value = k;   \
  };
ZP_ERR_KIND(char *, 's')
ZP_ERR_KIND(const char *, 's')
ZP_ERR_KIND(unsigned char *, 's')
ZP_ERR_KIND(const unsigned char *, 's')
ZP_ERR_KIND(decltype(nullptr), 'n')
ZP_ERR_KIND(bool, 'd')
ZP_ERR_KIND(char, 'd')
ZP_ERR_KIND(signed char, 'd')
ZP_ERR_KIND(unsigned char, 'd')
ZP_ERR_KIND(short, 'd')
ZP_ERR_KIND(unsigned short, 'd')
ZP_ERR_KIND(int, 'd')
ZP_ERR_KIND(unsigned, 'd')
ZP_ERR_KIND(long, 'l')
ZP_ERR_KIND(unsigned long, 'l')
ZP_ERR_KIND(long long, 'l')
ZP_ERR_KIND(unsigned long long, 'l')
#undef ZP_ERR_KIND
template <class T>
constexpr char arg_kind() {
  return Kind<T>::value;
}

// True when arguments of the kinds sig (zero-terminated) fit the format fmt.
// A row without a text yet (fmt null) never reads its arguments, so any fit.
constexpr bool args_fit(const char *fmt, const char *sig) {
  if (!fmt) return true;
  char want[32] = {};
  if (fmt_kinds(fmt, want, 32) < 0) return false;
  int i = 0;
  for (; want[i] && sig[i]; i++) {
    char w = want[i], g = sig[i];
    bool ok = w == g || (g == 'n' && (w == 's' || w == 'p')) || (w == 'p' && g == 's');
    if (!ok) return false;
  }
  return !want[i] && !sig[i];
}

template <class... A>
inline constexpr char sig[] = {arg_kind<A>()..., 0};

// Reached only when a check below fails: its name is the compiler's message.
void arguments_do_not_fit_the_rows_format();
void a_notice_goes_through_zp_notice();

// The number argument of the raising calls. A ZPErrNo constant is checked
// against its row's format while compiling; a plain int (a number computed
// at run time, a user code at level 2) is checked when raised.
template <class... A>
struct Num {
  int value;
  consteval Num(ZPErrNo n) : value(n) {
    if (int(n) < 0 || int(n) >= int(ERR_INFO_NUM) || !args_fit(row_fmt[n], sig<A...>)) arguments_do_not_fit_the_rows_format();
  }
  constexpr Num(int n) : value(n) {}
};

// The level argument of zp_raise: ZP_NOTICE as a constant does not compile.
struct RaiseLevel {
  int value;
  consteval RaiseLevel(ZPErrLevel l) : value(l) {
    if (l == ZP_NOTICE) a_notice_goes_through_zp_notice();
  }
  constexpr RaiseLevel(int l) : value(l) {}
};

template <class T>
struct same {
  using type = T;
};
template <class... A>
using NumOf = typename same<Num<A...>>::type;

}  // namespace zp_err

// The workers behind the calls below: sig is the kinds of the arguments that
// follow (see zp_err::arg_kind). An argument list that does not fit the row's
// format stops a debug build; a release build records the row's text with its
// conversions removed rather than read arguments that are not there.
[[noreturn]] void zp_raise_v(int level, int number, const char *sig, ...);
void zp_notice_v(int number, const char *sig, ...);
void set_error_v(int level, int number, const char *sig, ...);
ParseErr *add_parse_error_v(int number, const char *sig, ...);

// Raises error number at level (0 and 2 to 9; see the header comment).
// Level 1 is a notice: use zp_notice. A level-1 zp_raise stops a debug build
// and is raised as an ordinary error (level 3) by a release build.
template <class... A>
[[noreturn]] inline void zp_raise(zp_err::RaiseLevel level, zp_err::NumOf<A...> number, A... args) {
  zp_raise_v(level.value, number.value, zp_err::sig<A...>, args...);
}

// Records and logs a level-1 notice and returns; the client gets it as a
// warning when send_warning is on.
template <class... A>
inline void zp_notice(zp_err::NumOf<A...> number, A... args) {
  zp_notice_v(number.value, zp_err::sig<A...>, args...);
}

[[noreturn]] void zp_raise0();
// Raises a table row by number without arguments (errors relayed from another
// node): the row's format with its conversion specifiers removed. Numbers
// outside the table are reported as an unknown relayed error.
void zp_raise2(int level, int number);
// Records a table row by number as zp_raise2 does, but neither logs nor
// throws (a notice relayed from a worker thread to the query's thread).
void set_error2(int level, int number);
// Records an error like zp_raise but neither logs nor throws.
template <class... A>
inline void set_error(int level, zp_err::NumOf<A...> number, A... args) {
  set_error_v(level, number.value, zp_err::sig<A...>, args...);
}
// Appends a positioned entry with row number's formatted message to the
// thread's parse-error list (one entry per position and text).
template <class... A>
inline ParseErr *add_parse_error(zp_err::NumOf<A...> number, A... args) {
  return add_parse_error_v(number.value, zp_err::sig<A...>, args...);
}
ParseErr *add_compile_error(int number, const char *text);
// Forgets the thread's collected parse errors (their memory is the arena's).
void clear_parse_errors();

const ErrInfo *get_sys_err_info(const char *name);
const ErrInfo *get_sys_err_info4orcl(const char *name);
const ErrInfo *get_sys_err_info_by_code(int code);
// The row of a number, or null when the number lies outside the table.
const ErrInfo *err_row(int number);

// Sends the recorded error and the collected parse errors to the client.
void send_err_info(SessionState *dbc);
// Mutes or un-mutes an error number for ERROR.LOG (1 to 1279; others
// ignored). Each change is one atomic or/and of its byte, so changes made at
// once by several threads lose no bit.
void set_err_muted(int number, bool muted);
// Un-mutes every error number.
void clear_err_muted();
bool err_is_muted(int number);

