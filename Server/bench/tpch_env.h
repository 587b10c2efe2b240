// The TPC-H tables of Server/tools/tpch for the benchmarks that load them:
// the scale factor (ZP_TPCH_SF, 1 when unset), the generator's command and
// its statements read into memory, one a line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tpch_env {

inline double tpch_sf() {
  const char *e = std::getenv("ZP_TPCH_SF");
  const double v = e ? std::atof(e) : 0;
  return v > 0 ? v : 1;
}

inline std::string tpch_dir() { return std::string(ZP_SOURCE_DIR) + "/Server/tools/tpch"; }

// The output lines of a command ("" lines dropped); false when it fails.
inline bool command_lines(const std::string &cmd, std::vector<std::string> *out) {
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return false;
  std::string cur;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    for (size_t i = 0; i < n; i++) {
      if (buf[i] != '\n') {
        cur += buf[i];
      } else if (!cur.empty()) {
        out->push_back(std::move(cur));
        cur.clear();
      }
    }
  if (!cur.empty()) out->push_back(std::move(cur));
  return pclose(f) == 0;
}

inline std::string tpch_gen(const std::string &args) {
  char sf[32];
  std::snprintf(sf, sizeof sf, "%g", tpch_sf());
  return "python3 '" + tpch_dir() + "/tpch_gen.py' --sf " + sf + " --seed 1 " + args;
}

// Statements of the generator's output, one a line (--target pg ends each
// with ";", which is dropped).
inline bool tpch_statements(const std::string &args, std::vector<std::string> *out, std::string *why) {
  std::vector<std::string> ls;
  if (!command_lines(tpch_gen(args + " --target pg"), &ls)) {
    *why = "tpch_gen.py " + args + " failed";
    return false;
  }
  for (std::string &l : ls) {
    if (l.back() == ';') l.pop_back();
    out->push_back(std::move(l));
  }
  return true;
}

// The keys and secondary indexes of one side (pg_side: PostgreSQL's text),
// each statement without its ";".
inline bool tpch_keys(bool pg_side, std::vector<std::string> *out) {
  std::vector<std::string> ls;
  if (!command_lines(tpch_gen(std::string("--part keys --target ") + (pg_side ? "pg" : "zept")) + " | grep -v '^;$'",
                     &ls))
    return false;
  for (std::string &l : ls) {
    if (!l.empty() && l.back() == ';') l.pop_back();
    out->push_back(std::move(l));
  }
  return true;
}

// The rows of the data batches: one per "), (" of each statement and one
// more per statement.
inline long tpch_rows_of(const std::vector<std::string> &data) {
  long rows = static_cast<long>(data.size());
  for (const std::string &sql : data)
    for (size_t p = sql.find("), ("); p != std::string::npos; p = sql.find("), (", p + 4)) rows++;
  return rows;
}

}  // namespace tpch_env
