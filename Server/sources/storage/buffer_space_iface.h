// Block addressing, syncing and per-block encryption of the tablespaces, as
// the buffer pools use them. The tablespace subsystem is not built yet: the
// stand-ins here resolve blocks through the tablespace table (all_spaces)
// and the data-file chain of each tablespace, and no encryptor exists until
// one is installed.
#pragma once

#include <cstdint>

// Reads size bytes at the block's offset; false (traced, tablespace error
// reported) when the tablespace or block is absent or the read is short.
bool read_blk(int32_t space_id, int32_t blk_sn, void *buf, int size);
// Writes size bytes at the block's offset; false as above.
bool write_blk(int32_t space_id, int32_t blk_sn, const void *data, int size);
// File offset of the block; *fd -1 when the block lies in no open file.
int64_t get_blk_fpos(int32_t space_id, int32_t blk_sn, int *fd);
// Syncs every data file of every tablespace; false when a sync failed.
bool flush_all_spaces();
// Syncs the data files of one tablespace.
bool sync_space_files(int32_t space_id);
// Number of blocks in the data files of a tablespace (0 when absent).
int64_t space_blk_count(int32_t space_id);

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
