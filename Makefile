# Top-level entry points. `make run` builds the server and zsql (nothing
# else) and starts a single-node server on a default home directory; `make
# test` builds and runs every test (a release build and a sanitizer build)
# with warnings as errors, and prints the wall and CPU time of each of its two
# builds (compile and test run) and the wall time of the whole at its end;
# `make install` puts the server,
# zsql, the client library and its headers under PREFIX.
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
# ctest runs twice as many tests as there are cores: most tests spend much of
# their time waiting on a server, a socket or a child process, and at one test
# per core the cores idle through those waits.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
# The sanitizer tests run two more. The release tests have the sanitizer
# build beside them, which takes what they leave of the cores; the sanitizer
# tests run beside nothing, and at two per core a two-core machine took
# 861 s for them where their processor time (a third of it in the kernel)
# would fill about 700 s: their servers' starts wait on real syncs.
ASAN_TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 + 2 )))
BUILD ?= build/release
ASAN  ?= build/asan
HOME_DIR ?= $(CURDIR)/home

.PHONY: all deps build build-asan run install test test-release test-asan test-release-build test-release-run \
	test-asan-build test-asan-run bench bench-sql clean crashtest crashtest-churn

# `make test` configures with warnings as errors; plain builds keep them as
# warnings. TIMES collects the figures printed at the end of `make test`.
WERROR ?= OFF
TIMES := $(CURDIR)/build/.test-times
TIMEFMT = %e s wall, %U s user, %S s system
# The test runs preload libzp_nosync.so (Server/tools/nosync), which makes
# fsync and its kin succeed without forcing data onto the disk: the tests
# kill processes, never the machine, and their hundreds of throw-away homes
# need not reach the disk. The sanitizer runtime then is not the first
# library loaded, which it accepts when told so.
NOSYNC = env LD_PRELOAD=$(CURDIR)/$(1)/Server/tools/nosync/libzp_nosync.so
# The builds let the C library's malloc back the compilers' heaps with
# transparent huge pages (where the system grants them on request, as
# Debian's default "madvise" setting does): a compiler run allocates some
# hundreds of megabytes, and on a virtual machine each 4 KiB page fault
# costs some 10 us of kernel time. On four cores a cold release build took
# 944 processor seconds with it against 1,001 without. The test runs keep
# small pages: where free memory is short the kernel compacts memory inside
# the page fault to make a huge page (a stall the servers' own deadline
# checks would see), and some tests bound a server's resident size finer
# than a huge page.
HUGEPAGES = GLIBC_TUNABLES=$${GLIBC_TUNABLES:+$$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1

# ctest starts the longest tests first when it knows their costs; a fresh
# build directory has none and would start the long end-to-end tests last,
# where they alone keep the run going. Server/tests/ctest_costs.txt seeds
# them (copy a build's Testing/Temporary/CTestCostData.txt over it to
# refresh; only the order matters). ctest keeps its own figures afterwards.
SEED_COSTS = mkdir -p $(1)/Testing/Temporary && { [ -s $(1)/Testing/Temporary/CTestCostData.txt ] || \
	  cp Server/tests/ctest_costs.txt $(1)/Testing/Temporary/CTestCostData.txt; }

# After a failed test run the failed tests run once more, alone, with their
# output last, so that the end of a long log shows why they failed (and
# whether they fail again). The step fails either way.
RERUN = echo "---- failed tests, run again alone ----"; $(call NOSYNC,$(1)) ctest --rerun-failed --output-on-failure 2>&1 | tail -n 120; exit 1

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZP_WERROR=$(WERROR)

$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZP_SANITIZE=ON -DZP_BENCH=OFF -DZP_WERROR=$(WERROR)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

# The programs `make run` needs; `make build` and `make test` build all.
RUN_TARGETS = zeptdb zsql
# Settings for the home's zept.ini, "name=value" separated by blanks, e.g.
# make run ZEPT_INI="listen_port=6000 def_timezone=GMT+00:00". They apply at
# this start (before a new home's database is made) and stay in zept.ini.
ZEPT_INI ?=

run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)
	@bash scripts/run-server.sh $(BUILD) $(HOME_DIR) "$(ZEPT_INI)"

# `make install` copies into $(DESTDIR)$(PREFIX): bin/zeptdb, bin/zsql,
# lib/libzsqlclient.a (the C client library with the server code it uses, in
# one archive) and the headers named in INSTALL_HEADERS (those of
# Server/tools/zsql/ that exist). Adding a header is one word here.
PREFIX ?= /usr/local
INSTALL_HEADERS = zeptdb_client.h zclient.h
install: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target zeptdb zsql zsqlclient
	@bash scripts/install.sh $(BUILD) "$(DESTDIR)$(PREFIX)" $(INSTALL_HEADERS)

# Each tree's half of `make test` is two steps, its build and its test run;
# test-release and test-asan run both steps of one tree.
test-release-build: deps $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DZP_WERROR=ON >/dev/null
	@mkdir -p build
	/usr/bin/time -a -o $(TIMES) -f "release build: $(TIMEFMT)" env $(HUGEPAGES) cmake --build $(BUILD) -j $(JOBS)

test-release-run:
	$(call SEED_COSTS,$(BUILD))
	cd $(BUILD) && /usr/bin/time -a -o $(TIMES) -f "release tests: $(TIMEFMT)" $(call NOSYNC,$(BUILD)) ctest -j $(TEST_JOBS) --output-on-failure \
	  || { $(call RERUN,$(BUILD)); }

test-asan-build: deps $(ASAN)/build.ninja
	cmake -S . -B $(ASAN) -DZP_WERROR=ON >/dev/null
	@mkdir -p build
	/usr/bin/time -a -o $(TIMES) -f "asan build: $(TIMEFMT)" env $(HUGEPAGES) cmake --build $(ASAN) -j $(JOBS)

test-asan-run:
	$(call SEED_COSTS,$(ASAN))
	cd $(ASAN) && export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 && \
	  /usr/bin/time -a -o $(TIMES) -f "asan tests: $(TIMEFMT)" $(call NOSYNC,$(ASAN)) ctest -j $(ASAN_TEST_JOBS) --output-on-failure \
	  || { $(call RERUN,$(ASAN)); }

test-release:
	@$(MAKE) --no-print-directory test-release-build
	@$(MAKE) --no-print-directory test-release-run

test-asan:
	@$(MAKE) --no-print-directory test-asan-build
	@$(MAKE) --no-print-directory test-asan-run

# Both builds and their tests; the times are printed even when a step fails.
# The release tests leave a quarter of the cores idle (their tests wait on
# servers, sockets and child processes), so the sanitizer build runs beside
# them at the lowest priority, on what the tests leave; its output follows
# theirs (ASAN_LOG). It runs in a process group of its own (job control,
# set -m), so that a failure of the release tests ends it with everything it
# started; not in a session of its own, which the kernel would schedule as a
# group of its own beside the tests (autogroup), whatever its priority.
ASAN_LOG := $(CURDIR)/build/.asan-build.log
test:
	@mkdir -p build && rm -f $(TIMES) $(ASAN_LOG)
	@start=$$(date +%s); rc=0; $(MAKE) --no-print-directory test-release-build || rc=$$?; \
	  if [ $$rc -eq 0 ]; then \
	    set -m; nice -n 19 $(MAKE) --no-print-directory test-asan-build >$(ASAN_LOG) 2>&1 </dev/null & bpid=$$!; set +m; \
	    $(MAKE) --no-print-directory test-release-run || rc=$$?; \
	    [ $$rc -eq 0 ] || kill -TERM -- -$$bpid 2>/dev/null; \
	    brc=0; wait $$bpid || brc=$$?; \
	    if [ $$rc -eq 0 ]; then \
	      echo "---- asan build (beside the release tests) ----"; cat $(ASAN_LOG); rc=$$brc; \
	    fi; \
	  fi; \
	  [ $$rc -eq 0 ] && { $(MAKE) --no-print-directory test-asan-run || rc=$$?; }; \
	  echo "---- make test times ----"; cat $(TIMES) 2>/dev/null; \
	  echo "make test: $$(( $$(date +%s) - start )) s wall"; exit $$rc

# 200 kill cycles of the crash-test harness (make test runs 10 through ctest,
# 4 in the sanitizer build).
crashtest: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target crashtest_work
	bash Server/tools/crashtest/crashtest.sh $(BUILD)/Server/tools/crashtest/crashtest_work 200

# 300 kill cycles of DDL statements under a writer, with the check that the
# allocated stores are those the catalog reaches (make test runs 6 through
# ctest, 2 in the sanitizer build).
crashtest-churn: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target crashtest_ddl_work
	bash Server/tools/crashtest/crashtest_churn.sh $(BUILD)/Server/tools/crashtest/crashtest_ddl_work 300

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benches
	@for b in $(BUILD)/Server/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# This server beside PostgreSQL 15 on the same SQL work (point queries,
# durable single-row INSERTs, bulk load, aggregation, join, logins, the
# TPC-H load and queries at scale factor 1, ZP_TPCH_SF in the environment
# sets another), with the ratio of each figure; the TPC-C kit's tpmC at
# TPCC_W warehouses with 8, 32 and 64 terminals, this server as set up and
# with its PL statements' plans kept (proc_reuse_cnt=0) (Server/tools/tpcc,
# TPCC_W=0 skips it); then the random query
# checker runs RQC_COUNT generated queries (Server/tests/sql/gen/rqc_live.py)
# on both servers and prints every query whose rows differ (RQC_COUNT=0
# skips it; 100,000 take about 35 minutes). Informative only: it never fails
# the make.
RQC_COUNT ?= 100000
TPCC_W ?= 10
bench-sql: deps $(BUILD)/build.ninja
	-cmake --build $(BUILD) -j $(JOBS) --target bench_sql_vs_pg zeptdb zsql zsql_e2e
	-cd $(BUILD)/Server/bench && nice ./bench_sql_vs_pg
	-[ "$(TPCC_W)" = 0 ] || nice python3 Server/tools/tpcc/tpcc_bench.py --build $(BUILD) -w $(TPCC_W) --terminals 8,32,64 \
	  --zept-ini "" --zept-ini proc_reuse_cnt=0
	-[ "$(RQC_COUNT)" = 0 ] || nice python3 Server/tests/sql/gen/rqc_live.py --build $(BUILD) --count $(RQC_COUNT)

clean:
	rm -rf build
