// XML columns over a table of 100,000 orders of about 1 KB, this server
// beside PostgreSQL 15's xml type (both in temporary directories on free
// loopback ports, the same documents and statements):
// - the table: id INT, x XML, loaded by 100 INSERTs of 1,000 rows; the
//   load's rows per second of each side is printed as it ends;
// - EXTRACTVALUE(x, '/order/customer/name') beside (xpath('.../text()',
//   x))[1] and XMLEXISTS('/order/item[@qty > 5]' PASSING x) beside
//   xmlexists (both sides parse every row);
// - XMLTABLE('/order/item' PASSING x COLUMNS ...) over every order (eight
//   rows each, two columns) beside PostgreSQL's XMLTABLE;
// - XMLELEMENT and XMLFOREST over a table of 1,000,000 integers, and
//   XMLAGG(XMLELEMENT(...)) in 1,000 groups, beside xmlelement, xmlforest
//   and xmlagg (answered as the sum of the texts' lengths, which both sides
//   give alike).
//
// The server program is found beside the bench directory (<build>/Server/
// zeptdb) or through ZP_SERVER_BIN; ZP_BENCH_RUNS sets the runs of each
// query (3). Never run by the tests.
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pair_queries.h"

namespace {

const char kPassword[] = "Bench#Xml150";
constexpr long kOrders = 100000;
constexpr long kInts = 1000000;
constexpr int kBatch = 1000;

bool load_side(bool pg_side, std::string *why);

// An order of about 1 KB: a customer and eight items.
std::string order(long i) {
  std::string d = "<order id=\"" + std::to_string(i) + "\"><customer><name>customer-" + std::to_string(i) +
                  "</name><city>c" + std::to_string(i % 100) + "</city><street>" + std::to_string(i % 977) +
                  " Long Street Name Avenue</street></customer>";
  for (int k = 0; k < 8; k++)
    d += "<item sku=\"sku-" + std::to_string((i * 7 + k) % 10007) + "\" qty=\"" + std::to_string((i + k) % 10) +
         "\"><title>an item title of some width " + std::to_string(k) + "</title><price>" +
         std::to_string((i + k) % 500) + ".25</price></item>";
  return d + "<note>filler text for width</note></order>";
}

std::string order_row(long i) { return "(" + std::to_string(i) + ", '" + order(i) + "')"; }
std::string int_row(long i) { return "(" + std::to_string(i) + ")"; }

const pair_queries::Case kCases[] = {
    {"EXTRACTVALUE name", "SUM(LENGTH(EXTRACTVALUE(x, '/order/customer/name'))) FROM bx_t",
     "sum(length((xpath('/order/customer/name/text()', x))[1]::text)) FROM bx_t"},
    {"XMLEXISTS item[@qty > 5]", "COUNT(*) FROM bx_t WHERE XMLEXISTS('/order/item[@qty > 5]' PASSING x)",
     "count(*) FROM bx_t WHERE xmlexists('/order/item[@qty > 5]' PASSING BY REF x)"},
    {"XMLTABLE 8 items x 100k",
     "SUM(LENGTH(t.s) + LENGTH(t.p)) FROM bx_t, XMLTABLE('/order/item' PASSING bx_t.x COLUMNS s VARCHAR PATH "
     "'@sku', p VARCHAR PATH 'price') t",
     "sum(length(t.s) + length(t.p)) FROM bx_t, XMLTABLE('/order/item' PASSING bx_t.x COLUMNS s varchar PATH "
     "'@sku', p varchar PATH 'price') t"},
    {"XMLELEMENT 1M", "SUM(LENGTH(XMLELEMENT(\"e\", XMLATTRIBUTES(id AS \"k\"), id))) FROM bx_n",
     "sum(length(xmlelement(name \"e\", xmlattributes(id AS \"k\"), id)::text)) FROM bx_n"},
    {"XMLFOREST 1M", "SUM(LENGTH(XMLFOREST(id AS \"a\", id AS \"b\"))) FROM bx_n",
     "sum(length(xmlforest(id AS \"a\", id AS \"b\")::text)) FROM bx_n"},
    {"XMLAGG 1000 groups",
     "SUM(LENGTH(a)) FROM (SELECT XMLAGG(XMLELEMENT(\"i\", id)) a FROM bx_n GROUP BY id % 1000)",
     "sum(length(a::text)) FROM (SELECT xmlagg(xmlelement(name \"i\", id)) a FROM bx_n GROUP BY id % 1000) s"},
};
pair_queries::Bench g_bench(pair_queries::Config{kCases, sizeof kCases / sizeof kCases[0], kOrders, "xml", kPassword,
                                                 pair_queries::kBigTableSettings,
                                                 "-c shared_buffers=1GB -c max_parallel_workers_per_gather=0",
                                                 "query", load_side});

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool load_side(bool pg_side, std::string *why) {
  pair_env::Client c;
  if (!c.open(pg_side, g_bench.pair.pg, g_bench.pair.zept, kPassword)) {
    *why = c.why;
    return false;
  }
  const char *side = pg_side ? "PostgreSQL 15" : "this server";
  bool ok = c.exec(pg_side ? "CREATE TABLE bx_t (id INT, x xml)" : "CREATE TABLE bx_t (id INT, x XML)");
  auto t0 = std::chrono::steady_clock::now();
  ok = pair_env::insert_seed(c, "bx_t", kOrders, kBatch, order_row, ok);
  if (ok) std::printf("load %s: %.3g rows/s\n", side, kOrders / since(t0));
  std::fflush(stdout);
  ok = ok && c.exec("CREATE TABLE bx_n (id INT)");
  ok = pair_env::insert_seed(c, "bx_n", kInts, kBatch, int_row, ok);
  ok = pair_env::finish_table(c, pg_side, "bx_n", kInts, ok, why);
  return pair_env::finish_table(c, pg_side, "bx_t", kOrders, ok, why);
}

}  // namespace

int main(int argc, char **argv) { return pair_queries::run_main(g_bench, argc, argv); }
