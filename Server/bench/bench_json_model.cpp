// The JSON model beside the reader library it is built on, over the same
// bytes: parsing into a tree (against the library's own document), the
// validity check (against its reader with the do-nothing handler), the
// compact text (against its writer) and a parse plus the look-up of
// $.addr.city (against a parse plus the same member and cell look-ups; in
// the big and the deep input, of the city of one document inside), and a parse
// followed at once by the print of the fresh tree. Three inputs:
// 1,000,000 documents of about 250 bytes (ten members, a nested object, an
// array of strings), visited one per iteration in turn; one array of
// 250,000 such documents (64 MB); and a document nested 100 deep.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "types/json/json_path.h"
#include "types/json/json_rj.h"
#include "types/json/json_wrapper.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

std::string make_doc(int i) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf,
                        "{\"id\":%d,\"name\":\"user%06d\",\"email\":\"user%06d@example.com\",\"active\":%s,"
                        "\"score\":%d.%02d,\"age\":%d,\"balance\":-%d.5,\"created\":\"2024-01-%02dT03:04:05Z\","
                        "\"addr\":{\"city\":\"City%d\",\"street\":\"%d Main Street\",\"zip\":\"%05d\"},"
                        "\"tags\":[\"alpha\",\"beta%d\",\"gamma\",\"delta\"]}",
                        i, i, i, i % 2 ? "true" : "false", i % 100, i % 97, 18 + i % 60, i % 100000,
                        1 + i % 28, i % 1000, i % 9999, i % 100000, i % 10);
  return std::string(buf, static_cast<size_t>(n));
}

// The small documents, back to back, with their starts.
struct Docs {
  std::string bytes;
  std::vector<size_t> start;
  Docs() {
    const int n = 1000000;
    bytes.reserve(static_cast<size_t>(n) * 260);
    start.reserve(n + 1);
    for (int i = 0; i < n; i++) {
      start.push_back(bytes.size());
      bytes += make_doc(i);
    }
    start.push_back(bytes.size());
  }
  size_t count() const { return start.size() - 1; }
};

const Docs &docs() {
  static Docs d;
  return d;
}

const std::string &big_array() {
  static std::string s = [] {
    std::string a = "[";
    for (int i = 0; i < 250000; i++) {
      if (i) a += ',';
      a += make_doc(i);
    }
    return a + "]";
  }();
  return s;
}

const std::string &deep_doc() {
  static std::string s = [] {
    std::string a;
    // 98 levels around a document two deep: 100 in all, the limit.
    for (int i = 0; i < 98; i++) a += i % 2 ? "{\"k\":" : "[1,";
    a += make_doc(7);
    for (int i = 97; i >= 0; i--) a += i % 2 ? "}" : "]";
    return a;
  }();
  return s;
}

// The page faults of the calling thread so far; a benchmark reports those of
// its timed loop per iteration, as the memory a pass touches afresh.
long thread_faults() {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}
void report_faults(benchmark::State &st, long before) {
  st.counters["faults"] =
      benchmark::Counter(static_cast<double>(thread_faults() - before), benchmark::Counter::kAvgIterations);
}

const JsonErrorHandler eh = [](const char *, size_t) { std::abort(); };
const JsonDepthHandler dh = [] { std::abort(); };

// The input of a benchmark: range 0 the small documents in turn, 1 the big
// array, 2 the deep document.
struct Input {
  const char *p;
  size_t n;
};
template <class F>
void over_input(benchmark::State &st, F f) {
  int which = static_cast<int>(st.range(0));
  size_t i = 0, bytes = 0;
  // Every input is made before the clock runs, and only the one in use.
  const Docs *d = which == 0 ? &docs() : nullptr;
  const std::string *whole = which == 0 ? nullptr : which == 1 ? &big_array() : &deep_doc();
  long faults = thread_faults();
  for (auto _ : st) {
    Input in;
    if (which == 0) {
      in = {d->bytes.data() + d->start[i], d->start[i + 1] - d->start[i]};
      if (++i == d->count()) i = 0;
    } else {
      in = {whole->data(), whole->size()};
    }
    f(in);
    bytes += in.n;
  }
  report_faults(st, faults);
  st.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ParseModel(benchmark::State &st) {
  over_input(st, [](Input in) {
    auto t = JsonDom::parse(in.p, in.n, eh, dh);
    benchmark::DoNotOptimize(t.get());
  });
}

void BM_ParseLib(benchmark::State &st) {
  over_input(st, [](Input in) {
    rapidjson::Document d;
    d.Parse<0>(in.p, in.n);
    if (d.HasParseError()) std::abort();
    benchmark::DoNotOptimize(&d);
  });
}

void BM_ValidModel(benchmark::State &st) {
  over_input(st, [](Input in) { is_valid_json(in.p, static_cast<uint32_t>(in.n), eh, dh); });
}

void BM_ValidLib(benchmark::State &st) {
  over_input(st, [](Input in) {
    rapidjson::Reader r;
    rapidjson::BaseReaderHandler<> h;
    rapidjson::MemoryStream ms(in.p, in.n);
    if (r.Parse<0>(ms, h).IsError()) std::abort();
  });
}

// Printing works on trees made before the clock runs: the first 10,000
// small documents in turn, the big array, the deep document.
constexpr size_t PRINT_DOCS = 10000;

void BM_PrintModel(benchmark::State &st) {
  int which = static_cast<int>(st.range(0));
  std::vector<ZPStdUniquePtr<JsonDom>> trees;
  const Docs &d = docs();
  if (which == 0) {
    for (size_t i = 0; i < PRINT_DOCS; i++)
      trees.push_back(JsonDom::parse(d.bytes.data() + d.start[i], d.start[i + 1] - d.start[i], eh, dh));
  } else {
    const std::string &s = which == 1 ? big_array() : deep_doc();
    trees.push_back(JsonDom::parse(s.data(), s.size(), eh, dh));
  }
  size_t i = 0, bytes = 0;
  long faults = thread_faults();
  for (auto _ : st) {
    ZPStdString buf;
    JsonWrapper w(trees[i].get(), true);
    if (w.to_string(&buf, true, dh)) std::abort();
    bytes += buf.size();
    if (++i == trees.size()) i = 0;
  }
  report_faults(st, faults);
  st.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_PrintLib(benchmark::State &st) {
  int which = static_cast<int>(st.range(0));
  std::vector<std::unique_ptr<rapidjson::Document>> trees;
  const Docs &d = docs();
  auto add = [&](const char *p, size_t n) {
    trees.emplace_back(new rapidjson::Document());
    trees.back()->Parse<0>(p, n);
  };
  if (which == 0) {
    for (size_t i = 0; i < PRINT_DOCS; i++) add(d.bytes.data() + d.start[i], d.start[i + 1] - d.start[i]);
  } else {
    const std::string &s = which == 1 ? big_array() : deep_doc();
    add(s.data(), s.size());
  }
  size_t i = 0, bytes = 0;
  long faults = thread_faults();
  for (auto _ : st) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    trees[i]->Accept(w);
    bytes += sb.GetSize();
    if (++i == trees.size()) i = 0;
  }
  report_faults(st, faults);
  st.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// A text parsed and printed back at once, as a JSON function that reads a
// value and returns its text does: the tree is printed while it is fresh
// in the cache, unlike the trees printed above.
void BM_ParsePrintModel(benchmark::State &st) {
  over_input(st, [](Input in) {
    auto t = JsonDom::parse(in.p, in.n, eh, dh);
    ZPStdString buf;
    JsonWrapper w(t.get(), true);
    if (w.to_string(&buf, true, dh)) std::abort();
    benchmark::DoNotOptimize(buf.data());
  });
}

void BM_ParsePrintLib(benchmark::State &st) {
  over_input(st, [](Input in) {
    rapidjson::Document d;
    d.Parse<0>(in.p, in.n);
    if (d.HasParseError()) std::abort();
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    d.Accept(w);
    benchmark::DoNotOptimize(sb.GetString());
  });
}

// The member looked up: $.addr.city of each small document, of the middle
// document of the big array, and of the document at the bottom of the deep
// one (the path through its 98 levels: [1] of each array, .k of each object).
std::string seek_path(int which) {
  std::string p = "$";
  if (which == 1) p += "[125000]";
  if (which == 2)
    for (int i = 0; i < 98; i++) p += i % 2 ? ".k" : "[1]";
  return p + ".addr.city";
}

void BM_ParseSeekModel(benchmark::State &st) {
  int which = static_cast<int>(st.range(0));
  JsonPath path;
  size_t bad = 0;
  std::string ptext = seek_path(which);
  if (parse_path(ptext.size(), ptext.data(), &path, &bad, dh)) std::abort();
  over_input(st, [&path](Input in) {
    auto t = JsonDom::parse(in.p, in.n, eh, dh);
    ZPStdVector<JsonDom *> res;
    t->seek(path, path.leg_count(), &res, false, true);
    if (res.size() != 1) std::abort();
    benchmark::DoNotOptimize(res[0]);
  });
}

void BM_ParseSeekLib(benchmark::State &st) {
  int which = static_cast<int>(st.range(0));
  over_input(st, [which](Input in) {
    rapidjson::Document doc;
    doc.Parse<0>(in.p, in.n);
    const rapidjson::Value *v = &doc;
    if (which == 1) v = &(*v)[125000];
    if (which == 2)
      for (int i = 0; i < 98; i++) v = i % 2 ? &v->FindMember("k")->value : &(*v)[1];
    auto c = v->FindMember("addr")->value.FindMember("city");
    benchmark::DoNotOptimize(&c->value);
  });
}

}  // namespace

BENCHMARK(BM_ParseModel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseLib)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidModel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidLib)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrintModel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrintLib)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsePrintModel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsePrintLib)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseSeekModel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseSeekLib)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
