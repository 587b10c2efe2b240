// Adding and removing the system's block-cipher padding.
#include "crypto/cipher_pad.h"

#include <cstring>

#include "frame/error.h"

// The 0 for an unknown kind lets pad_data and unpad_data refuse it before pad_data divides by the
// block size.
int32_t cipher_block_size(int32_t cipher_kind) {
  switch (cipher_kind) {
    case ZP_CIPHER_DES:
    case ZP_CIPHER_DES3_2KEY:
    case ZP_CIPHER_DES3:
    case ZP_CIPHER_PBE_MD5DES: return 8;
    case ZP_CIPHER_AES128:
    case ZP_CIPHER_AES192:
    case ZP_CIPHER_AES256: return 16;
    default: return 0;
  }
}

int pad_data(const uint8_t *data, int32_t length, uint8_t *out, uint32_t *out_length, int32_t cipher_kind,
             int32_t padding) {
  const int32_t block = cipher_block_size(cipher_kind);
  if (block == 0 || !data || !out || !out_length || length < 0) return 0;
  // Whole blocks still gain a full block, so the final byte can carry the count: with 16-byte
  // blocks, length 20 gives n 12 and length 32 gives n 16.
  const int32_t n = block - length % block;  // 1 to block
  switch (padding) {
    case ZP_PAD_PKCS:
      std::memcpy(out, data, (size_t)length);
      std::memset(out + length, n, (size_t)n);
      break;
    case ZP_PAD_NONE:
      if (length % block != 0) zp_raise(ZP_ERROR, ERR_BAD_ARGS);
      std::memcpy(out, data, (size_t)length);
      *out_length = (uint32_t)length;
      // Returns here because the shared exit below would add n to the length, though nothing was
      // appended.
      return 1;
    case ZP_PAD_ZERO:
      std::memcpy(out, data, (size_t)length);
      std::memset(out + length, 0, (size_t)n);
      break;
    case ZP_PAD_FF:
      std::memcpy(out, data, (size_t)length);
      std::memset(out + length, 0xFF, (size_t)(n - 1));
      out[length + n - 1] = (uint8_t)n;
      break;
    default: return 0;
  }
  *out_length = (uint32_t)(length + n);
  return 1;
}

int unpad_data(const uint8_t *data, int32_t length, uint32_t *out_length, int32_t cipher_kind, int32_t padding) {
  const int32_t block = cipher_block_size(cipher_kind);
  if (block == 0 || !data || !out_length || length < 0) return 0;
  switch (padding) {
    case ZP_PAD_PKCS:
    case ZP_PAD_FF: {
      // Checked first, since the count is read from data[length - 1].
      if (length == 0) return 0;
      const int32_t n = data[length - 1];
      // Bounding n by length keeps the loop's start from going negative.
      if (n < 1 || n > block || n > length) return 0;
      const uint8_t fill = padding == ZP_PAD_PKCS ? (uint8_t)n : 0xFF;
      for (int32_t i = length - n; i < length - 1; i++)
        if (data[i] != fill) return 0;
      *out_length = (uint32_t)(length - n);
      return 1;
    }
    case ZP_PAD_NONE: *out_length = (uint32_t)length; return 1;
    case ZP_PAD_ZERO: {
      // No count is stored in this mode, so the scan also drops zeros that belonged to the data,
      // and all-zero input ends at length 0.
      int32_t k = length;
      while (k > 0 && data[k - 1] == 0) k--;
      *out_length = (uint32_t)k;
      return 1;
    }
    default: return 0;
  }
}
