// Conversion speed between UTF-8 and GBK against the C library's iconv on
// the same text (mostly Chinese with some ASCII, as in ordinary documents).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/memctx.h"

namespace {

// About 1 MB of UTF-8: runs of GBK ideographs separated by ASCII words.
const std::string &utf8_text() {
  // Built on first call and kept for the process; the callers pass it as an argument, so this cost
  // falls before their timed loops.
  static const std::string text = [] {
    std::string s;
    uint32_t cp = 0x4E00;
    const CharSet *gbk = &zp_charset_gbk_chinese_ci;
    // Size is tested once per round of 12 ideographs (36 bytes) and 9 ASCII bytes, so the text
    // ends on a whole character: 23302 rounds give 1048590 bytes.
    while (s.size() < (1u << 20)) {
      for (int i = 0; i < 12; i++) {
        // Only a probe buffer: a code point GBK cannot encode is skipped, and after 0x9FA5 the
        // walk restarts at 0x4E00.
        uchar tmp[4];
        while (gbk->charset_ops->wc_mb(gbk, cp, tmp, tmp + 4) <= 0) cp = cp >= 0x9FA5 ? 0x4E00 : cp + 1;
        // Three-byte UTF-8 form, enough for this range: 0x4E00 becomes E4 B8 80.
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
        cp = cp >= 0x9FA5 ? 0x4E00 : cp + 1;
      }
      s += " SQL 42, ";
    }
    return s;
  }();
  return text;
}

const std::string &gbk_text() {
  static const std::string text = [] {
    int len = 0;
    const std::string &u = utf8_text();
    char *r = strconv(curr_mem(), &zp_charset_utf8_general_ci, &zp_charset_gbk_chinese_ci, u.data(),
                      int(u.size()), &len);
    // This strconv overload returns a buffer from the memory context, so the bytes are copied
    // before it is freed.
    std::string s(r, size_t(len));
    mc_free(r);
    return s;
  }();
  return text;
}

void run_strconv(benchmark::State &state, const CharSet *from, const CharSet *to,
                 const std::string &in) {
  // Allocated once outside the loop, so the timing covers conversion alone.
  std::string out(strconv_bound(from, to, in.size()), '\0');
  for (auto _ : state) {
    int len = 0;
    char *r = strconv(from, to, in.data(), int(in.size()), out.data(), int(out.size()), &len);
    benchmark::DoNotOptimize(r);
  }
  // Counts input bytes, so rates compare within one direction: a round is 45 bytes in UTF-8 but 33
  // in GBK.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// Takes the target before the source, as iconv_open does and unlike run_strconv.
void run_iconv(benchmark::State &state, const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  // Twice the input is enough, since a two-byte GBK character grows to three bytes at most.
  std::string out(in.size() * 2 + 16, '\0');
  for (auto _ : state) {
    // Returns the descriptor to its initial state before each pass.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv advances these pointers and decrements the counts, so each pass sets them anew.
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    benchmark::DoNotOptimize(r);
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Strconv_Utf8ToGbk(benchmark::State &state) {
  run_strconv(state, &zp_charset_utf8_general_ci, &zp_charset_gbk_chinese_ci, utf8_text());
}
void BM_Iconv_Utf8ToGbk(benchmark::State &state) { run_iconv(state, "GBK", "UTF-8", utf8_text()); }
void BM_Strconv_GbkToUtf8(benchmark::State &state) {
  run_strconv(state, &zp_charset_gbk_chinese_ci, &zp_charset_utf8_general_ci, gbk_text());
}
void BM_Iconv_GbkToUtf8(benchmark::State &state) { run_iconv(state, "UTF-8", "GBK", gbk_text()); }

BENCHMARK(BM_Strconv_Utf8ToGbk);
BENCHMARK(BM_Iconv_Utf8ToGbk);
BENCHMARK(BM_Strconv_GbkToUtf8);
BENCHMARK(BM_Iconv_GbkToUtf8);

}  // namespace
