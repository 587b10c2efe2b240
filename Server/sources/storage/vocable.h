// Vocabularies of full-text indexes and the words that splitting a text
// yields.
//
// A vocabulary is a word list compiled from "<name>.TXT" into "<name>.VOC"
// in the vocabulary directory ("./ZVOCA"): the sorted distinct words and a
// byte trie over them, loaded once per name into voc_tab_list and never
// changed afterwards (vocable.cpp). The splitters (wordseg.cpp) cut a text
// into Word records by longest match against a loaded vocabulary, or into
// character grams of a fixed length.
#pragma once

#include <cstdint>

struct List;

// The directory of the vocabulary files, relative to the work directory.
extern const char *g_voc_dir;

struct VocWord {
  const char *text;  // into VocableTable::bytes
  int32_t len;
};
struct VocNode {
  int32_t value;  // index of the word equal to the node's prefix, or -1
  int32_t num;    // child entries
  int32_t first;  // index of the first child entry in VocableTable::entries
};
// One loaded vocabulary (catalog memory, never moved).
struct VocableTable {
  char *name;
  int32_t word_num;
  char *bytes;  // the word bytes, then two NUL bytes
  VocWord *words;
  int32_t node_num;
  VocNode *nodes;
  int32_t entry_num;
  uint32_t *entries;  // next byte in the low 8 bits, child node number above
  // The same trie packed for the splitters, nodes in depth-first order so
  // that a walk down one word mostly reads forward: per node at offset o,
  // trie[o] its entry count k, k child words (the child's offset, bit 31
  // set when the child spells a word), the k bytes packed four to a word,
  // and for k > VOC_NARROW_MAX a 256-byte index (entry number + 1 by byte,
  // 0 for none). The root is at 0; 16 spare bytes follow the last node.
  uint32_t *trie;
  uint32_t trie_len;  // in 32-bit words
};
// The most entries of a node searched byte by byte.
enum { VOC_NARROW_MAX = 15 };

// The loaded vocabularies, in load order.
extern List *voc_tab_list;

// One word of a split text (caller's memory context); the splitters return
// a singly linked list of them.
struct Word {
  Word *next;
  const char *text;  // into the split text unless owns_text
  uint16_t len;
  uint16_t count;    // occurrences in the text, up to 0xFFFF
  uint8_t owns_text; // text is a private upper-cased copy freed with the Word
};

// Whether name may name a vocabulary: 1 to 128 ASCII letters, digits, '_'
// and '$' (a name becomes a file name).
bool voc_name_ok(const char *name);
// The local lock id of a name's load: 0x90 in the top byte, the name's hash.
uint64_t voc_lock_key(const char *name);
// The path of a vocabulary's file: g_voc_dir, "/" unless it ends in one,
// the name (cut at 128 bytes) and ext, in the current memory context.
char *voc_file_path(const char *name, const char *ext);
// Makes sure g_voc_dir exists, creating missing components; false when it
// cannot.
bool voc_make_dir();

// Compiles "<name>.TXT" into "<name>.VOC"; then loads it when load_after.
// Raises on failure (a name voc_name_ok refuses: 1062).
void compile_vocable_table(const char *name, bool load_after);
// The loaded vocabulary of that name, loading it on first use; null after
// recording the error in the thread's error slot (null or empty name: no
// error; a name voc_name_ok refuses: 1064). The flag has no effect.
VocableTable *load_vocable_table(const char *name, bool force = false);
// Takes the vocabulary out of voc_tab_list and frees it; the caller makes
// sure nothing uses it.
void unload_vocable_table(VocableTable *t);

// Filters and lexers named by a full-text index have no implementation:
// the loaders give no handle and the release does nothing.
struct Filter;
struct Lexer;
Filter *load_filter(const char *name);
void free_filter(Filter *f);
Lexer *load_lexer(const char *name);
void free_lexer(Lexer *l);

// Splitting (wordseg.cpp). Mode bits of split_text_by_voc_tab.
enum {
  VOC_SPLIT_SHORTEST = 0x01,  // multi-byte matching stops at the first word
  VOC_SPLIT_BOTH = 0x02,      // the shortest and the longest match
  VOC_SPLIT_LONGEST = 0x04,   // the longest match, resume after the shortest
  VOC_SPLIT_ASCII_RUN = 0x08, // ASCII word runs whole
  VOC_SPLIT_NUM_RUN = 0x10,   // digit and '.' runs whole
};
Word *split_text_by_voc_tab(const char *text, int len, VocableTable *voc, int mode, bool collect);
Word *split_text_by_len(const char *text, int len, int gram, bool collect);
