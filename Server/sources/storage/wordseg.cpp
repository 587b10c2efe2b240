// Splitting texts into words: by longest match against a loaded vocabulary
// (split_text_by_voc_tab) and by character grams (split_text_by_len); see
// vocable.h.
//
// The text is taken in the calling thread's working character set (that of
// the data, work_cset; UTF-8 when it has none). The vocabulary's words are
// UTF-8, so a multi-byte character of another set is matched through its
// UTF-8 form. Bytes below 0x80 are single characters in every supported set,
// so the character set is asked only about the others.
#include <cstring>
#include <emmintrin.h>

#include "charset/charset.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/vocable.h"

namespace {

constexpr int kMaxWordBytes = 0xFFFF;  // a Word's length field

// Byte classes: ASCII letters, digits and '.' (number bytes), '_'.
enum : uint8_t { BC_ALPHA = 1, BC_NUM = 2, BC_UNDER = 4, BC_WORD = BC_ALPHA | BC_NUM | BC_UNDER };

struct ByteClasses {
  uint8_t cls[256] = {};
  constexpr ByteClasses() {
    for (int c = 'a'; c <= 'z'; c++) cls[c] = cls[c - 32] = BC_ALPHA;
    for (int c = '0'; c <= '9'; c++) cls[c] = BC_NUM;
    cls['.'] = BC_NUM;
    cls['_'] = BC_UNDER;
  }
};
constexpr ByteClasses kClasses;

inline bool is_alpha(unsigned char c) { return kClasses.cls[c] & BC_ALPHA; }
inline bool is_num_byte(unsigned char c) { return kClasses.cls[c] & BC_NUM; }
inline bool is_word_byte(unsigned char c) { return kClasses.cls[c] & BC_WORD; }
inline unsigned char up(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

const CharSet *work_cset() {
  const CharSet *cs = curr_thd()->work_cset;
  return cs ? cs : &zp_charset_utf8_general_ci;
}

// The byte length of the multi-byte character at p, or 0 (a single byte).
inline unsigned mb_len(const CharSet *cs, const char *p, const char *e) {
  if (static_cast<unsigned char>(*p) < 0x80) return 0;
  unsigned l = cs->charset_ops->ismbchar(cs, p, e);
  return l >= 2 && l <= static_cast<unsigned>(e - p) ? l : 0;
}

// ---- the result lists ----------------------------------------------------------

Word *new_word(const char *text, int len, bool owns) {
  auto *w = static_cast<Word *>(mc_alloc0(curr_mem(), sizeof(Word)));
  w->text = text;
  w->len = static_cast<uint16_t>(len);
  w->count = 1;
  w->owns_text = owns ? 1 : 0;
  return w;
}

// Collects words either in text order or counted in a hash table of
// max(2, len / 4) buckets.
struct WordSink {
  bool collect;
  Word *head = nullptr, *tail = nullptr;  // in text order
  Word **buckets = nullptr;
  uint32_t nb = 0;

  WordSink(bool c, int len) : collect(c) {
    if (!collect) return;
    nb = static_cast<uint32_t>(len / 4 > 2 ? len / 4 : 2);
    buckets = static_cast<Word **>(mc_alloc0(curr_mem(), static_cast<size_t>(nb) * sizeof(Word *)));
  }
  ~WordSink() { mc_free(buckets); }
  WordSink(const WordSink &) = delete;
  WordSink &operator=(const WordSink &) = delete;

  static uint32_t hash(const char *s, int len) {
    uint32_t h = 0;
    for (int i = 0; i < len; i++) {
      auto c = static_cast<int8_t>(s[i]);
      if (c != 0) h = h * 37u ^ static_cast<uint32_t>(c);
    }
    return static_cast<uint32_t>(static_cast<int32_t>(h) % 1048583);
  }

  Word *find(uint32_t b, const char *s, int len) const {
    for (Word *w = buckets[b]; w; w = w->next)
      if (w->len == len && std::memcmp(w->text, s, static_cast<size_t>(len)) == 0) return w;
    return nullptr;
  }

  static void count_one(Word *w) {
    if (w->count != 0xFFFF) w->count++;
  }

  // A word pointing into the text.
  void add_new_word(const char *s, int len) {
    if (len <= 0 || len > kMaxWordBytes) return;
    if (!collect) {
      Word *w = new_word(s, len, false);
      if (tail)
        tail->next = w;
      else
        head = w;
      tail = w;
      return;
    }
    uint32_t b = hash(s, len) % nb;
    if (Word *w = find(b, s, len)) return count_one(w);
    Word *w = new_word(s, len, false);
    w->next = buckets[b];
    buckets[b] = w;
  }

  // A word upper-cased with the character set's rule: a private copy,
  // owned by its new Word, or freed when the word is there already. A run
  // of ASCII word bytes (ascii set) is upper-cased in ASCII, which is what
  // every character set does to those bytes. Short words are upper-cased on
  // the stack first, so that a repeated word costs no copy.
  void add_new_word_upper(const CharSet *cs, const char *s, int len, bool ascii) {
    if (len <= 0 || len > kMaxWordBytes) return;
    char stack_buf[256];
    bool on_stack = len + 2 <= static_cast<int>(sizeof stack_buf);
    char *copy = on_stack ? stack_buf : static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len) + 2));
    std::memcpy(copy, s, static_cast<size_t>(len));
    copy[len] = copy[len + 1] = 0;
    int n = len;
    if (ascii) {
      for (int i = 0; i < len; i++) copy[i] = static_cast<char>(up(static_cast<unsigned char>(copy[i])));
    } else {
      cs->charset_ops->caseup_str(cs, copy);
      n = static_cast<int>(strnlen(copy, static_cast<size_t>(len)));
    }
    uint32_t b = hash(copy, n) % nb;
    if (Word *w = find(b, copy, n)) {
      if (!on_stack) mc_free(copy);
      return count_one(w);
    }
    if (on_stack) {
      char *own = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len) + 2));
      std::memcpy(own, copy, static_cast<size_t>(len) + 2);
      copy = own;
    }
    Word *w = new_word(copy, n, true);
    w->next = buckets[b];
    buckets[b] = w;
  }

  // The text-order list, or the bucket chains from the last bucket to the
  // first, each from its most recent word.
  Word *result() {
    if (!collect) return head;
    Word *out = nullptr;
    for (uint32_t b = 0; b < nb; b++) {
      Word *chain = buckets[b];
      if (!chain) continue;
      Word *last = chain;
      while (last->next) last = last->next;
      last->next = out;
      out = chain;
    }
    return out;
  }
};

// ---- the vocabulary trie ---------------------------------------------------------

// A step of a walk is a child word of the packed trie
// (VocableTable::trie): the node's offset, bit 31 set when the node spells
// a vocabulary word; kNone is no child.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kWordBit = 0x80000000u;

inline bool is_word_node(uint32_t step) { return (step & kWordBit) != 0; }

// The child of the node at offset n along byte c, or kNone. A node of up to
// 15 entries has its bytes compared all at once; a wider one is looked up in
// its byte index.
inline uint32_t child_of(const VocableTable *v, uint32_t n, unsigned char c) {
  const uint32_t *r = v->trie + (n & ~kWordBit);
  auto num = static_cast<int>(r[0]);
  const auto *b = reinterpret_cast<const unsigned char *>(r + 1 + num);
  if (num > VOC_NARROW_MAX) {
    unsigned i = b[(num + 3) / 4 * 4 + c];
    return i ? r[i] : kNone;
  }
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
  auto hit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(c)))));
  hit &= (1u << num) - 1;
  return hit ? r[1 + __builtin_ctz(hit)] : kNone;
}

// The multi-byte path of split_text_by_voc_tab at p, whose first character
// is L bytes long; returns the next position.
const char *match_chars(const CharSet *cs, bool utf8, const VocableTable *v, const char *p, unsigned L,
                        const char *end, int mode, WordSink &sink) {
  uint32_t node = 0;
  const char *q = p;
  int longest = 0, shortest = 0;
  while (q < end) {
    unsigned cl = mb_len(cs, q, end);
    if (cl == 0) cl = 1;
    uchar u8[8];
    const uchar *bytes;
    int n;
    if (utf8) {
      bytes = reinterpret_cast<const uchar *>(q);
      n = static_cast<int>(cl);
    } else {
      uint64_t wc = 0;
      const auto *b = reinterpret_cast<const uchar *>(q);
      if (cs->charset_ops->mb_wc(cs, &wc, b, b + cl) <= 0) break;
      n = zp_charset_utf8_general_ci.charset_ops->wc_mb(&zp_charset_utf8_general_ci, wc, u8, u8 + sizeof u8);
      if (n <= 0) break;
      bytes = u8;
    }
    bool walked = true;
    for (int i = 0; i < n && walked; i++) {
      uint32_t c = child_of(v, node, bytes[i]);
      if (c == kNone)
        walked = false;
      else
        node = c;
    }
    if (!walked) break;
    q += cl;
    if (is_word_node(node)) {
      longest = static_cast<int>(q - p);
      if (shortest == 0) {
        shortest = longest;
        if (mode & VOC_SPLIT_BOTH) sink.add_new_word(p, shortest);
      }
      if (mode & VOC_SPLIT_SHORTEST) break;
    }
  }
  if (longest == 0) return p + L;
  if (!((mode & VOC_SPLIT_BOTH) && longest == shortest)) sink.add_new_word(p, longest);
  return p + ((mode & (VOC_SPLIT_BOTH | VOC_SPLIT_LONGEST)) ? shortest : longest);
}

// The ASCII path at p (a letter or '_'); returns the next position.
const char *match_ascii(const VocableTable *v, const char *p, const char *end, int mode, WordSink &sink) {
  const auto *u = reinterpret_cast<const unsigned char *>(p);
  const auto *e = reinterpret_cast<const unsigned char *>(end);
  if (mode & VOC_SPLIT_ASCII_RUN) {
    const unsigned char *q = u;
    while (q < e && is_word_byte(*q)) q++;
    sink.add_new_word(p, static_cast<int>(q - u));
    return reinterpret_cast<const char *>(q);
  }
  uint32_t node = 0;
  int longest = 0;
  const unsigned char *q = u;
  while (q < e && is_word_byte(*q)) {
    uint32_t c = child_of(v, node, up(*q));
    if (c == kNone) {
      q++;  // the byte the walk failed on is passed over
      break;
    }
    node = c;
    q++;
    if (is_word_node(node) && (q == e || !is_alpha(*q))) longest = static_cast<int>(q - u);
  }
  if (longest > 0) {
    sink.add_new_word(p, longest);
    return p + longest;
  }
  while (q < e && is_alpha(*q)) q++;
  return reinterpret_cast<const char *>(q);
}

// The number path at p (a digit or '.'); returns the next position.
const char *match_number(const VocableTable *v, const char *p, const char *end, int mode, WordSink &sink) {
  const auto *u = reinterpret_cast<const unsigned char *>(p);
  const auto *e = reinterpret_cast<const unsigned char *>(end);
  const unsigned char *run = u;
  while (run < e && is_num_byte(*run)) run++;
  if (mode & VOC_SPLIT_NUM_RUN) {
    sink.add_new_word(p, static_cast<int>(run - u));
    return reinterpret_cast<const char *>(run);
  }
  uint32_t node = 0;
  int longest = 0;
  for (const unsigned char *q = u; q < run;) {
    uint32_t c = child_of(v, node, *q);
    if (c == kNone) break;
    node = c;
    q++;
    if (is_word_node(node) && (q == e || !is_num_byte(*q))) longest = static_cast<int>(q - u);
  }
  if (longest > 0) {
    sink.add_new_word(p, longest);
    return p + longest;
  }
  return reinterpret_cast<const char *>(run);
}

// ---- grams ------------------------------------------------------------------------

enum { GRAM_CHAR, GRAM_SEP, GRAM_OTHER };

int gram_class(uint64_t wc) {
  if ((wc >= 0x4E00 && wc <= 0x9FCF) || (wc >= 0xFF10 && wc <= 0xFF19) || (wc >= 0xFF21 && wc <= 0xFF3A) ||
      (wc >= 0xFF41 && wc <= 0xFF5A))
    return GRAM_CHAR;
  if ((wc >= 0x2000 && wc <= 0x206F) || (wc >= 0x3000 && wc <= 0x303F) || (wc >= 0xFF00 && wc <= 0xFF0F) ||
      (wc >= 0xFF1A && wc <= 0xFF20) || (wc >= 0xFF3B && wc <= 0xFF40) || (wc >= 0xFF5B && wc <= 0xFFEF))
    return GRAM_SEP;
  return GRAM_OTHER;
}

// The class of the multi-byte character of L bytes at p; an undecodable one
// counts as a separator.
int mb_class(const CharSet *cs, const char *p, unsigned L) {
  uint64_t wc = 0;
  const auto *b = reinterpret_cast<const uchar *>(p);
  if (cs->charset_ops->mb_wc(cs, &wc, b, b + L) <= 0) return GRAM_SEP;
  return gram_class(wc);
}

}  // namespace

// Contract: at each position a multi-byte character starts a character
// match through the vocabulary trie in UTF-8 form; otherwise a letter or
// '_' starts an ASCII match (letters upper-cased, a match must not be
// followed by a letter), a digit or '.' a number match (not followed by a
// number byte), NUL ends the text and any other byte is skipped. The mode
// bits choose which matches are emitted and where matching resumes; the
// emitted words keep the text's bytes. With collect the words are counted
// in a hash table; otherwise every occurrence is listed in text order.
Word *split_text_by_voc_tab(const char *text, int len, VocableTable *voc, int mode, bool collect) {
  if (text == nullptr || len <= 0 || voc == nullptr || voc->trie == nullptr) return nullptr;
  const CharSet *cs = work_cset();
  bool utf8 = cs == &zp_charset_utf8_general_ci;
  WordSink sink(collect, len);
  const char *p = text, *end = text + len;
  while (p < end) {
    unsigned L = mb_len(cs, p, end);
    if (L >= 2) {
      p = match_chars(cs, utf8, voc, p, L, end, mode, sink);
      continue;
    }
    auto c = static_cast<unsigned char>(*p);
    if (is_alpha(c) || c == '_')
      p = match_ascii(voc, p, end, mode, sink);
    else if (is_num_byte(c))
      p = match_number(voc, p, end, mode, sink);
    else if (c == 0)
      break;
    else
      p++;
  }
  return sink.result();
}

// Contract: the result is always collected. A multi-byte gram character
// (CJK ideographs, full-width digits and letters) starts a word of up to
// gram such characters and matching resumes at the next character, so the
// grams overlap; a multi-byte separator is skipped; any other multi-byte
// character starts a run of multi-byte characters taken whole and
// upper-cased. A letter or '_' starts a run of word bytes, a digit or '.' a
// run of number bytes, both upper-cased; NUL ends the text; any other byte
// is skipped. gram 0 (or less) gives no words.
Word *split_text_by_len(const char *text, int len, int gram, bool) {
  if (text == nullptr || len <= 0 || gram <= 0) return nullptr;
  const CharSet *cs = work_cset();
  WordSink sink(true, len);
  const char *p = text, *end = text + len;
  while (p < end) {
    unsigned L = mb_len(cs, p, end);
    if (L >= 2) {
      int cls = mb_class(cs, p, L);
      if (cls == GRAM_CHAR) {
        const char *q = p + L;
        for (int k = 1; k < gram && q < end; k++) {
          unsigned l2 = mb_len(cs, q, end);
          if (l2 < 2 || mb_class(cs, q, l2) != GRAM_CHAR) break;
          q += l2;
        }
        sink.add_new_word(p, static_cast<int>(q - p));
        p += L;
      } else if (cls == GRAM_SEP) {
        p += L;
      } else {
        const char *q = p + L;
        for (unsigned l2; q < end && (l2 = mb_len(cs, q, end)) >= 2;) q += l2;
        sink.add_new_word_upper(cs, p, static_cast<int>(q - p), false);
        p = q;
      }
      continue;
    }
    auto c = static_cast<unsigned char>(*p);
    if (is_alpha(c) || c == '_' || is_num_byte(c)) {
      bool word = !is_num_byte(c);
      const char *q = p + 1;
      while (q < end && (word ? is_word_byte(static_cast<unsigned char>(*q)) : is_num_byte(static_cast<unsigned char>(*q))))
        q++;
      sink.add_new_word_upper(cs, p, static_cast<int>(q - p), true);
      p = q;
    } else if (c == 0) {
      break;
    } else {
      p++;
    }
  }
  return sink.result();
}
