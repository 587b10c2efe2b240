// Buffer-lock calls used by the thread clean-up path.
//
// The buffer manager is not part of the server yet: these entry points exist
// so that callers compile and link, and they raise "not supported" until the
// buffer manager replaces them. No buffer can be held before then.
#pragma once

struct Buffer;

// Gives back n locks of a buffer of the data buffer pool without consulting
// the thread's held-resource stack (used while unwinding).
void nochk_unlock_buff(Buffer *buf, int n);
// The same for a buffer of the temporary-file (local) buffer pool.
void nochk_unlock_lbuff(Buffer *buf, int n);
// Whether the buffer record is marked as belonging to the temporary-file pool.
bool buff_in_tmp_pool(const Buffer *buf);
