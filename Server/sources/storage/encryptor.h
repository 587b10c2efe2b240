// The encryptor table of the node: named key texts numbered 1 to 255 (0 is
// "not enciphered"), kept in memory in `cryptors` and on disk in the table
// file ZEPT.ENC of the catalog directory.
//
// The table file is sealed with AES-256-GCM of the crypto library under a
// wrapping key derived from the key file, with a fresh nonce at each save,
// so a changed or cut file is refused rather than read as keys. A file of
// the former form, combined with a keystream made from a file key only, is
// read once and written again sealed. The file key, the key text of
// encryptor 1 "SYS_ENCRYPTOR" and the base value of the SM4 kind's derived
// key are random per installation and live in the key file
// SETUP/encryptor.key (mode 0600), made at the first start. A table file
// without its key file, or a damaged one, stops the start: making up new
// keys would lose every enciphered block.
//
// Slots are filled once and never released while the process runs, so block
// encryption reads a slot's key text without the table's mutex.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "frame/containers.h"
#include "frame/memctx.h"

enum {
  ENCRY_MAX_ID = 255,   // the highest encryptor id
  ENCRY_TEXT_MAX = 64,  // the longest name and key text a statement may give
  ENCRY_STATE_LEN = 340,  // the prepared state of the stream-cipher kind
  ENCRY_FILE_KEY_LEN = 12,
  ENCRY_SYS_KEY_LEN = 16,
  ENCRY_SM4_BASE_LEN = 16,
};

// The kinds of encryptor: they differ only in the prepared state that their
// constructors leave in the slot. Every path that defines or loads an
// encryptor uses the stream-cipher kind; the kind is not recorded.
enum EncryKind {
  ENCRY_KIND_TURING = 1,  // the first 340-byte keystream block of the key text
  ENCRY_KIND_SM4 = 2,     // an SM4 context made from the key text
  ENCRY_KIND_PLAIN = 3,   // none
};

// One slot of the table, index = id. name and key are blocks of encry_mem
// holding the bytes followed by two zero bytes; null in an empty slot.
struct Encryptor {
  uint16_t id;
  uint16_t name_len;
  char *name;
  uint16_t key_len;
  char *key;
  void *state;  // prepared state of the kind (a block of encry_mem); nothing reads it
};

extern Encryptor cryptors[ENCRY_MAX_ID + 1];
extern uint16_t cryptor_cnt;          // the count, also the highest id in use
extern pthread_mutex_t encry_op_lock;  // the table's mutex
extern BinMem encry_mem;              // owns every name, key text and state
extern uint16_t sys_encry_id;         // encryptor of the system's own stores: 0

// Where the table file and the key file are. The table file's path is a
// database path mapped through the mount table; tests may point both at a
// directory of their own (an operating-system path for the table file then).
extern const char *encry_file_db_path;  // "/CATA/ZEPT.ENC"
extern const char *encry_key_path;      // "./SETUP/encryptor.key"
extern const char *encry_file_os_path;  // when set, used instead of mapping the db path

// Boot: makes encry_mem, reads (or, at the first start, makes) the key file,
// prepares the file keystream, then loads the table. A damaged table file or
// key file, or a table file without its key file, ends the process with
// status 3.
void init_encryptor_mgr();
// The same without ending the process: raises the error instead (tests).
void init_encryptor_mgr_or_raise();

// Combines len bytes with the file keystream (byte i with keystream byte
// i mod 340); the same call deciphers. Reads the former form of the table
// file.
void encrypt_fbuff(uint8_t *buf, size_t len);
// Writes the whole table sealed to a new file, syncs it and renames it over
// ZEPT.ENC. False when the file could not be sealed or written (the old
// file stays).
bool save_encryptors();
// Reads ZEPT.ENC into the table, or defines "SYS_ENCRYPTOR" alone and saves
// when there is no file; a file of the former form is saved again sealed.
// Raises error 179 for a damaged, changed or cut file.
void load_encryptors();

// Error 1171 with the id when the id is above the count; 0 passes.
void exist_encryptor(int id);
// True when a slot 1..count has exactly this name (bytes and length). Takes
// no lock: callers hold encry_op_lock.
bool exist_encryptor(const char *name, int len);
// The id of the encryptor of this name, or 0.
int get_encryptor_id(const char *name, int len);
// The name of a defined encryptor (no lock); null for an empty slot.
const char *get_encryptor_name(int id);

// CREATE ENCRYPTOR: 1173 when a length is outside 1 to 64, then on the
// active master (this node: a single node is always the master)
// sys_create_encryptor. Returns the new id.
int create_encryptor(const char *name, uint16_t name_len, const char *key, uint16_t key_len);
// Under the mutex: 1169 when 255 encryptors exist, 1174 when the name is
// taken (the count is checked first), else the next slot is filled and the
// table saved. Returns the new id.
int sys_create_encryptor(const char *name, uint16_t name_len, const char *key, uint16_t key_len);
// A broadcast creation: fills the given id under the mutex and saves.
void create_encryptor(int id, const char *name, uint16_t name_len, const char *key, uint16_t key_len);

// ---- slot filling, shared by the kinds ----------------------------------------
// Fills slot id with copies of name and key text and the given prepared
// state (a block of encry_mem or null; the slot takes it). Leaves the count
// and the file alone, takes no lock. Old blocks of the slot are kept.
void encry_fill_slot(int id, const char *name, int name_len, const char *key, int key_len, void *state);
// Next-id form: id count + 1 (1169 when the table is full), count raised,
// slot filled, table saved; when the save fails the slot and the count are
// put back and error 179 is raised. Returns the id. Callers hold the mutex.
int encry_create_next(const char *name, int name_len, const char *key, int key_len, void *state);
// Given-id form: slot filled, count raised to the id when higher, table
// saved (179 and the old slot and count back when the save fails).
void encry_create_at(int id, const char *name, int name_len, const char *key, int key_len, void *state);

// The stream-cipher kind.
int turing_create_encryptor(const char *name, int name_len, const char *key, int key_len);
void turing_create_encryptor(int id, const char *name, int name_len, const char *key, int key_len);
void turing_load_encryptor(int id, int name_len, const char *name, int key_len, const char *key);
// The plain kind (no prepared state).
int gp_create_encryptor(const char *name, int name_len, const char *key, int key_len);
void gp_create_encryptor(int id, const char *name, int name_len, const char *key, int key_len);
void gp_load_encryptor(int id, int name_len, const char *name, int key_len, const char *key);
// Forwards to turing_load_encryptor.
void load_encryptor(int id, int name_len, const char *name, int key_len, const char *key);

// The key text of encryptor id (1 to 255) for block encryption, and its
// length; null when the slot is empty. Read without the lock: a slot's text
// stays valid while the process runs.
const char *encryptor_key_text(int id, int *len);
// Test hook: a function that answers encryptor_key_text instead of the table
// (null: the table answers).
using EncryptorKeyFn = const char *(*)(int id, int *len);
void set_encryptor_key_source(EncryptorKeyFn fn);

// The installation's 16-byte base of the SM4 kind's derived key.
const uint8_t *sm4_key_base();

struct SessionState;
struct SRow;
// SHOW ENCRYPTORS: the result set (the caller checks database and right).
void send_encryptor_info(SessionState *dbc);
// SYS_ENCRYPTORS: one row per encryptor from id 2, into ctx.
void sys_encryptor_maker(MemCtx *ctx, XVector<SRow *> &rows);

// Forgets the table and the keys (tests: before a fresh init).
void encry_reset_for_test();
