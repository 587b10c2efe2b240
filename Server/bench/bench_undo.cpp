// Row images and the undo log, each measured against an anchor in the same
// run.
//
// Row images:
//   BM_RowMakeSrow16 / BM_RowAppendAnchor16: make_srow of 16 mixed values
//     against appending the same value bytes to a reserved std::vector<char>
//     (goal: within 2x).
//   BM_RowCompress1000 / BM_RowLz4Anchor1000: row_compress of a 1000-byte
//     heap row against LZ4_compress_default on the same bytes (goal: within
//     1.2x). Each row_compress call takes a fresh copy of the row, since it
//     frees the image it does not return.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/memctx.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"

namespace {

// ---- row images --------------------------------------------------------------

// 16 mixed cells: integers, big integers, doubles, short and longer texts
// held by pointer, and two NULLs.
struct MixedValues {
  std::vector<std::string> texts = {"abc", "hello world", "ZeptDB row image", "x", "a somewhat longer text value"};
  ZPVar cells[16] = {};
  MixedValues() {
    int t = 0;
    for (int i = 0; i < 16; i++) {
      ZPVar &v = cells[i];
      switch (i % 5) {
        case 0:
          v.len = 4;
          v.flags = VAR_NOTNULL;
          v.val.i8 = 1000 + i;
          break;
        case 1:
          v.len = 8;
          v.flags = VAR_NOTNULL;
          v.val.i8 = 0x123456789LL * i;
          break;
        case 2:
          v.len = 8;
          v.flags = VAR_NOTNULL;
          v.val.f8 = 3.25 * i;
          break;
        default: {
          const std::string &s = texts[static_cast<size_t>(t++) % texts.size()];
          v.len = static_cast<uint32_t>(s.size());
          v.flags = VAR_NOTNULL | VAR_BYPTR;
          v.val.ptr = const_cast<char *>(s.data());
        }
      }
    }
    cells[6] = ZPVar{};
    cells[13] = ZPVar{};
  }
};

void BM_RowMakeSrow16(benchmark::State &st) {
  MixedValues mv;
  for (auto _ : st) {
    int len = 0;
    SRow *r = make_srow(mv.cells, 16, len);
    benchmark::DoNotOptimize(r);
    mc_free(r);
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_RowAppendAnchor16(benchmark::State &st) {
  MixedValues mv;
  std::vector<char> out;
  out.reserve(4096);
  for (auto _ : st) {
    out.clear();
    for (const ZPVar &v : mv.cells) {
      const char *p = var_data(&v);
      out.insert(out.end(), p, p + v.len);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations());
}

// A 1000-byte heap row of one value: 678 pseudo-random bytes then zeros,
// which LZ4 packs into a 700-byte block, so the row is stored compressed.
struct Row1000 {
  std::string value = std::string(977, '\0');
  Row *row;
  int len;
  Row1000() {
    uint32_t x = 12345;
    for (int i = 0; i < 678; i++) {
      x = x * 1103515245u + 12345u;
      value[static_cast<size_t>(i)] = static_cast<char>(x >> 16);
    }
    Record *rec = make_record(curr_mem(), 1);
    rec->cols[0].len = static_cast<uint32_t>(value.size());
    rec->cols[0].flags = VAR_NOTNULL | VAR_BYPTR;
    rec->cols[0].val.ptr = value.data();
    row = make_heap_row(curr_mem(), rec, false);
    len = row_len(row);
    mc_free(rec);
  }
  ~Row1000() { mc_free(row); }
};

void BM_RowCompress1000(benchmark::State &st) {
  Row1000 r;
  MemCtx *ctx = curr_mem();
  bool compressed = false;
  for (auto _ : st) {
    Row *copy = static_cast<Row *>(mc_alloc(ctx, static_cast<size_t>(r.len) + ROW_SPARE_LEN));
    std::memcpy(copy, r.row, static_cast<size_t>(r.len));
    Row *out = row_compress(ctx, copy, r.len);
    benchmark::DoNotOptimize(out);
    compressed = row_is_compressed(out);
    mc_free(out);
  }
  if (!compressed) st.SkipWithError("the row was not stored compressed");
  st.SetBytesProcessed(st.iterations() * r.len);
}

void BM_RowLz4Anchor1000(benchmark::State &st) {
  Row1000 r;
  std::vector<char> dst(static_cast<size_t>(LZ4_compressBound(r.len - 20)));
  for (auto _ : st) {
    int c = LZ4_compress_default(row_bytes(r.row) + 20, dst.data(), r.len - 20, static_cast<int>(dst.size()));
    benchmark::DoNotOptimize(c);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(st.iterations() * r.len);
}

BENCHMARK(BM_RowMakeSrow16);
BENCHMARK(BM_RowAppendAnchor16);
BENCHMARK(BM_RowCompress1000);
BENCHMARK(BM_RowLz4Anchor1000);

}  // namespace
