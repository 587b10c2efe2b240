// The SM4 kind of encryptor over the slot filling of the encryptor table.
#include "storage/encryptor_sm4.h"

#include <cstring>
#include <string.h>

#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/encryptor.h"

namespace encryptor_sm4_impl {

// Contract: the base comes from the installation's key file only; before
// the table's manager has read it (all zero), no key is derived, since a
// zero base would make every installation's keys the same.
const uint8_t *loaded_base() {
  const uint8_t *base = sm4_key_base();
  uint8_t any = 0;
  for (int i = 0; base && i < ENCRY_SM4_BASE_LEN; i++) any |= base[i];
  if (!any) zp_raise(ZP_ERROR, ERR_ENCRYPTOR_ERR);
  return base;
}

// A new state block of encry_mem for a key text.
Sm4EncState *make_state(const char *key, int key_len) {
  const uint8_t *base = loaded_base();
  auto *st = static_cast<Sm4EncState *>(mc_alloc0(&encry_mem.head, sizeof(Sm4EncState)));
  // Unsigned bytes: the sums wrap modulo 256.
  std::memcpy(st->key, base, SM4_KEY_LEN);
  for (int i = 0; i < key_len; i++) st->key[i % SM4_KEY_LEN] += static_cast<uint8_t>(key[i]);
  sm4_set_key(&st->ctx, st->key);
  return st;
}

// A state the slot did not take is key material: wiped before it is freed.
void drop_state(Sm4EncState *st) {
  explicit_bzero(st, sizeof *st);
  mc_free(st);
}

}  // namespace encryptor_sm4_impl

int sm4_create_encryptor(const char *name, int name_len, const char *key, int key_len) {
  Sm4EncState *st = encryptor_sm4_impl::make_state(key, key_len);
  try {
    return encry_create_next(name, name_len, key, key_len, st);
  } catch (ZPEx &) {
    encryptor_sm4_impl::drop_state(st);
    throw;
  }
}

void sm4_create_encryptor(int id, const char *name, int name_len, const char *key, int key_len) {
  Sm4EncState *st = encryptor_sm4_impl::make_state(key, key_len);
  try {
    encry_create_at(id, name, name_len, key, key_len, st);
  } catch (ZPEx &) {
    encryptor_sm4_impl::drop_state(st);
    throw;
  }
}

void sm4_load_encryptor(int id, int name_len, const char *name, int key_len, const char *key) {
  if (id < 1 || id > ENCRY_MAX_ID) zp_raise(ZP_ERROR, ERR_ENCRYPTOR_ID, id);
  encry_fill_slot(id, name, name_len, key, key_len, encryptor_sm4_impl::make_state(key, key_len));
}
