// A SHA-256 digest, or an HMAC-SHA-256 under a key, computed over data that
// arrives in pieces (the check values of backup files), through the
// crypto library's EVP digest interface.
#pragma once

#include <cstddef>
#include <cstdint>

enum { MAC_STREAM_LEN = 32 };

// One running digest. A key of 0 bytes gives the plain SHA-256 of the data;
// otherwise the HMAC-SHA-256 (RFC 2104) under the key. The library contexts
// are freed by the destructor however the caller ends.
class MacStream {
 public:
  MacStream(const void *key, int key_len);
  ~MacStream();
  MacStream(const MacStream &) = delete;
  MacStream &operator=(const MacStream &) = delete;
  void update(const void *data, size_t len);
  // The 32-byte result; the stream is used up.
  void final(uint8_t out[MAC_STREAM_LEN]);

 private:
  void *inner_;
  uint8_t opad_[64];
  bool keyed_;
};
