// Stand-in of the encryptor table (see the header): no id has a key text
// unless a test installed a key source.
#include "storage/encryptor_iface.h"

#include <atomic>

namespace {
std::atomic<EncryptorKeyFn> key_source{nullptr};
}  // namespace

const char *encryptor_key_text(int id, int *len) {
  *len = 0;
  EncryptorKeyFn fn = key_source.load(std::memory_order_acquire);
  if (!fn || id < 1 || id > 255) return nullptr;
  const char *key = fn(id, len);
  if (!key || *len <= 0) {
    *len = 0;
    return nullptr;
  }
  return key;
}

void set_encryptor_key_source(EncryptorKeyFn fn) { key_source.store(fn, std::memory_order_release); }
