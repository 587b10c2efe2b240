// Stand-ins of the tablespace services the buffer pools call (see the
// header). Blocks are located in the data-file chain of the tablespace, in
// file order, each file holding size / g_blk_size blocks.
#include "storage/buffer_space_iface.h"

#include <unistd.h>

#include <atomic>

#include "frame/logfile.h"
#include "storage/block.h"
#include "storage/datafile.h"
#include "storage/tablespace_iface.h"

namespace {

std::atomic<const BlkCipher *> blk_cipher{nullptr};
std::atomic<uint64_t> space_err_n{0};

Tablespace *space_of(int32_t space_id) {
  if (space_id < 0 || space_id >= all_space_num || !all_spaces) return nullptr;
  return all_spaces[space_id];
}

// The file holding the block and the block's offset in it.
DataFile *locate(int32_t space_id, int32_t blk_sn, int64_t *off) {
  Tablespace *ts = space_of(space_id);
  if (!ts || ts->media_err || blk_sn < 0) return nullptr;
  int64_t blk = blk_sn;
  for (DataFile *f = ts->files; f; f = f->next) {
    int64_t n = f->size / g_blk_size;
    if (blk < n) {
      *off = blk * g_blk_size;
      return f;
    }
    blk -= n;
  }
  return nullptr;
}

}  // namespace

int64_t get_blk_fpos(int32_t space_id, int32_t blk_sn, int *fd) {
  int64_t off = 0;
  DataFile *f = locate(space_id, blk_sn, &off);
  *fd = f ? f->fd : -1;
  return f ? off : 0;
}

bool read_blk(int32_t space_id, int32_t blk_sn, void *buf, int size) {
  int64_t off = 0;
  DataFile *f = locate(space_id, blk_sn, &off);
  if (!f) {
    reg_sys_trace("IO_ERR", "read error(size:%ld,ret:%d)space:%d,blk:%d,file:%s,off:%ld", static_cast<long>(size), -1,
                  space_id, blk_sn, "", 0L);
    report_space_error(space_id, blk_sn);
    return false;
  }
  int64_t r = read_full_at(f->fd, buf, static_cast<size_t>(size), off);
  if (r == size) return true;
  reg_sys_trace("IO_ERR", "read error(size:%ld,ret:%d)space:%d,blk:%d,file:%s,off:%ld", static_cast<long>(size),
                static_cast<int>(r), space_id, blk_sn, f->path ? f->path : "", static_cast<long>(off));
  report_space_error(space_id, blk_sn);
  return false;
}

bool write_blk(int32_t space_id, int32_t blk_sn, const void *data, int size) {
  int64_t off = 0;
  DataFile *f = locate(space_id, blk_sn, &off);
  if (f && write_full_at(f->fd, data, static_cast<size_t>(size), off)) return true;
  reg_sys_trace("IO_ERR", "write error(size:%ld)space:%d,blk:%d,file:%s,off:%ld", static_cast<long>(size), space_id,
                blk_sn, f && f->path ? f->path : "", static_cast<long>(off));
  report_space_error(space_id, blk_sn);
  return false;
}

bool sync_space_files(int32_t space_id) {
  Tablespace *ts = space_of(space_id);
  if (!ts) return true;
  bool ok = true;
  for (DataFile *f = ts->files; f; f = f->next)
    if (f->fd > 0 && fdatasync(f->fd) != 0) ok = false;
  return ok;
}

bool flush_all_spaces() {
  bool ok = true;
  for (int i = 0; i < all_space_num; i++)
    if (!sync_space_files(i)) ok = false;
  return ok;
}

int64_t space_blk_count(int32_t space_id) {
  Tablespace *ts = space_of(space_id);
  int64_t n = 0;
  if (ts)
    for (DataFile *f = ts->files; f; f = f->next) n += f->size / g_blk_size;
  return n;
}

void set_blk_cipher(const BlkCipher *cipher) { blk_cipher.store(cipher); }

bool encrypt_blk(char *image, int size, int32_t space_id, int32_t blk_sn) {
  const BlkCipher *c = blk_cipher.load();
  return c && c->encrypt(blk_encryptor(image), image, size, space_id, blk_sn);
}

bool decrypt_blk(char *image, int size, int32_t space_id, int32_t blk_sn) {
  const BlkCipher *c = blk_cipher.load();
  return c && c->decrypt(blk_encryptor(image), image, size, space_id, blk_sn);
}

void report_space_error(int32_t space_id, int32_t blk_sn) {
  space_err_n.fetch_add(1);
  reg_sys_trace("SPACE_ERR", "tablespace %d media error at block %d", space_id, blk_sn);
}

uint64_t space_error_count() { return space_err_n.load(); }
