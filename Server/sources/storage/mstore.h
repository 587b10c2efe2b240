// The in-memory image of a store's first chunk built by bulk loading.
#pragma once

#include <cstdint>
#include <pthread.h>

// The image: the last block number (-1 none), the row count, the change
// number and the contiguous block images (blocks per chunk of them). Its
// owner watches the two counters of finished copy tasks (one per copy of
// the gstore), which the tasks change under mutex.
struct MStore {
  int16_t last_blk;
  int32_t row_num;
  uint64_t chg_no;
  char *blks;
  pthread_mutex_t mutex;
  int32_t sync_done;
  int32_t sync_failed;
};
