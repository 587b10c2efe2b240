// Spill files (VFile): private temporary byte files of one thread over a
// chain of temporary stores (type 5), one chunk per store, read and written
// through the temporary-file pool in blocks of TMP_BLK_SIZE bytes. Position
// p lies in store p / K of the chain (K the chunk size), temporary block
// (p mod K) / T of its chunk and byte (p mod K) mod T of that block.
//
// Records: a u16 length in host order and the row bytes (single framing),
// or the same followed by the length again (double framing, which can be
// walked backwards). A length of 0 marks the end of the records.
#pragma once

#include <cstdint>

#include "frame/thd.h"

struct Buffer;
struct Row;
struct SRow;
struct Store;
struct ZPVar;

struct VFile {
  ThdCleanup link;  // in the creating thread's clean-up ring; cleanup deletes
  int64_t capacity;  // bytes of the chunks of the chain
  int64_t pos;       // 0 <= pos <= length
  int64_t length;    // highest position ever written
  uint32_t first_sto;
  Store *cur_sto;     // the store of chunk index cur_idx
  int64_t cur_idx;
  Buffer *cur_buf;    // the block holding pos while it stays locked
  bool cur_x;         // cur_buf is locked exclusively
  bool keep_buf;      // cur_buf stays locked between calls
};

// A new empty file (capacity one chunk) linked at the head of the calling
// thread's clean-up ring, so that the end of the request deletes it.
VFile *create_vfile(bool keep_buffer);
// Unlinks the file, releases its block, drops its stores and frees it.
void delete_vfile(VFile *file);
// Hands the file over to another thread: releases the block it holds (the
// lock belongs to the calling thread) and takes it out of the calling
// thread's clean-up ring, so that the end of this request no longer
// deletes it. The new owner must delete it.
void vf_detach(VFile *file);
// whence 0: offset; 1: position + offset; 2: length + offset; another
// whence keeps the position. Clamped to 0 .. length; the new position.
int64_t vf_seek(VFile *file, int64_t offset, int whence);
// Copies up to n bytes from the position; the number copied (0 at the end).
int64_t vf_read(VFile *file, void *dst, int64_t n);
// Writes n bytes at the position (overwriting or extending); n.
int64_t vf_write(VFile *file, const void *src, int64_t n);
// Append one record at the position; the position of its length field.
int64_t vf_write_srow1(VFile *file, const SRow *row);
int64_t vf_write_row1(VFile *file, const Row *row);
int64_t vf_write_srow(VFile *file, const SRow *row);
int64_t vf_write_row(VFile *file, const Row *row);
// Reads the record at the position into out (inline up to 8 bytes, else in
// its owned buffer); false at the end (length 0). vf_read_row reads a
// double-framed record and is false, out left unmarked, when its two
// lengths differ.
bool vf_read_row1(VFile *file, ZPVar *out);
bool vf_read_row(VFile *file, ZPVar *out);
// The record that starts at position (its trailing length is not read).
bool vf_pread_row(VFile *file, int64_t position, ZPVar *out);
// The double-framed record that ends at the position; the position moves to
// its start. False when no record ends there.
bool vf_back_read_row(VFile *file, ZPVar *out);
// Double framing: direction > 0 the position after the record at position,
// else the start of the record that ends at position; -1 at the file's
// ends. The result is also the new position.
int64_t vf_skip_row(VFile *file, int64_t position, int direction);
// Single framing, forward only (a backward step has no trailing length to
// read and gives -1).
int64_t vf_skip_row1(VFile *file, int64_t position, int direction);
// Releases the held block (a null file is ignored).
void vf_release_buff(VFile *file);
