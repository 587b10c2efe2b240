// Per-block encryption and media-error reporting as the buffer pools use
// them. Block addressing and I/O are the tablespace manager's
// (storage/tablespace.h). The encryption subsystem and the system
// maintenance thread's event queue are not built yet: no encryptor exists
// until one is installed, and a reported error is traced and counted.
#pragma once

#include <cstdint>

#include "storage/tablespace.h"

// Per-block encryption with the encryptor named in byte 11, bytes 0-11 kept
// in clear. False when the encryptor is unknown.
bool encrypt_blk(char *image, int size, int32_t space_id, int32_t blk_sn);
bool decrypt_blk(char *image, int size, int32_t space_id, int32_t blk_sn);

// A block cipher installed by the encryption subsystem.
struct BlkCipher {
  bool (*encrypt)(int encryptor_id, char *image, int size, int32_t space_id, int32_t blk_sn);
  bool (*decrypt)(int encryptor_id, char *image, int size, int32_t space_id, int32_t blk_sn);
};
void set_blk_cipher(const BlkCipher *cipher);

// Queues a tablespace media-error event; the stand-in traces it and counts.
void report_space_error(int32_t space_id, int32_t blk_sn);
uint64_t space_error_count();
// Queues a store block error (store number, block index within its chunk);
// the stand-in traces it and counts.
void report_store_error(uint32_t store_no, int32_t blk_idx);
