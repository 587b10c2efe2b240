// The SM4 kind of encryptor: the same slots, count rules and table file as
// the other kinds (storage/encryptor.h), with an SM4 context as the prepared
// state. Its key is derived from the installation's random base (the key
// file) and the key text, so equal key texts of two installations give
// different keys.
#pragma once

#include <cstdint>

#include "crypto/sm4.h"

// The prepared state of an SM4 slot: the derived key and its context. The
// derived key is the installation's base with byte i of the key text added
// (mod 256) to byte i mod 16.
struct Sm4EncState {
  uint8_t key[SM4_KEY_LEN];
  Sm4Ctx ctx;
};

// Next-id form: id count + 1, count raised, slot filled, table saved;
// returns the id. Given-id form: that slot, count raised to the id when
// higher, table saved. Load form: fills the slot only. Callers of the
// creating forms hold encry_op_lock, as for the other kinds. All three
// raise 179 when the installation's base is not loaded; a failed creation
// leaves the slot and the count as they were.
int sm4_create_encryptor(const char *name, int name_len, const char *key, int key_len);
void sm4_create_encryptor(int id, const char *name, int name_len, const char *key, int key_len);
void sm4_load_encryptor(int id, int name_len, const char *name, int key_len, const char *key);
