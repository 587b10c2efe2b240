// Block check values and block encryption of data blocks.
//
// A data block is checked and enciphered on its way between the data buffer
// pool and its file; the pool always holds the clear image. Bytes 0 to 11
// of a block (change number, check field, kind, encryptor id) stay in clear
// on disk; bytes 12 to the end are enciphered with a keystream derived from
// the encryptor's key text, the block's address and its check field.
//
// The check value is CRC-16/XMODEM (polynomial 0x1021, initial value 0, no
// reflection, no final exclusive-or) over the regions of the block that its
// kind says are in use, computed with the check field set to zero.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/XMODEM of len bytes continued from crc (0 for a fresh value).
uint16_t blk_crc16(uint16_t crc, const void *data, size_t len);
// The same with the portable table routine only (the reference of the
// accelerated one).
uint16_t blk_crc16_tab(uint16_t crc, const void *data, size_t len);

// Writes the block's check value into bytes 8 and 9 (host byte order). The
// block is g_blk_size bytes long.
void block_crc(char *blk);
// True when the check value in bytes 8 and 9 matches the block and the
// block's kind header describes regions inside the block. Leaves bytes 8 and
// 9 zero.
bool check_blk(char *blk);
// The same two for a block of size bytes (2048 to 16384).
void block_crc_sized(char *blk, int size);
bool check_blk_sized(char *blk, int size);

// Enciphers bytes 12 to size - 1 of a block in place with the encryptor
// named by byte 11, for the block blk_sn of tablespace space_id as it is
// stored with its present check field. Zero bytes, and bytes equal to their
// keystream byte, are left as they are, so the same call deciphers. False
// (block untouched) when the encryptor has no key text.
bool encrypt_blk(char *blk, int size, int32_t space_id, int32_t blk_sn);
bool decrypt_blk(char *blk, int size, int32_t space_id, int32_t blk_sn);
