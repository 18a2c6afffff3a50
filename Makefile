# The README's commands. Each target does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
SANITIZE ?= OFF
WERROR ?= OFF
BENCH ?= ON
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

CMAKE_FLAGS = -DQUARRIX_SANITIZE=$(SANITIZE) -DQUARRIX_WERROR=$(WERROR) -DQUARRIX_BENCH=$(BENCH)

.PHONY: deps configure build test run bench format clean install uninstall package screenshot fuzz \
	tsan

deps:
	@tools/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@tools/run-window.sh $(BUILD)/ui/quarrix

# The list of what was installed is kept apart: the tests install into a folder of their own.
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)
	@cp $(BUILD)/install_manifest.txt $(BUILD)/installed-files.txt

# Removes what the last install put in place, as its list says.
uninstall:
	@test -f $(BUILD)/installed-files.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	@xargs -d '\n' rm -v < $(BUILD)/installed-files.txt
	@rm $(BUILD)/installed-files.txt

# A Debian package of a release build, without the tests: build-package/quarrix_*.deb.
package: deps
	@cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build-package -j $(JOBS)
	@cd build-package && cpack

# The README's picture of the window, taken on a virtual display.
screenshot: build
	@xvfb-run -a -s "-screen 0 1280x800x24" $(BUILD)/ui/quarrix-screenshot docs/window.png
	@echo "wrote docs/window.png"

# Every fuzz target for FUZZ_SECONDS each, from its seeds in fuzz/corpus; findings fail it.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQUARRIX_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_response_parser fuzz_line_resolution \
		fuzz_body_decoder fuzz_cookie_store fuzz_matcher fuzz_judge_echo fuzz_socks_reply \
		fuzz_tunnel_reply fuzz_check_list fuzz_command_line fuzz_judge_url fuzz_file_scan \
		fuzz_judge_request fuzz_socks_greeting fuzz_proxy_request fuzz_answer_framing \
		fuzz_script_writes
	@tools/run-fuzz.sh build-fuzz $(FUZZ_SECONDS)

# ThreadSanitizer where it can see: the threads that are all our own. In-process, the HTTP
# tests (the client's cancel from another thread, the harvest loops over lists without a
# window) but those that make certificates: QProcess's fork leaves the sanitizer with a false
# picture of the parent. And quarrix-harvest itself (its signal thread, the loop of several
# fetches) under the sanitizer, run by the ordinary build's command-line tests: a report
# changes its exit status and its output, and fails them. Qt's own threads stay out of it:
# Debian's Qt is not built for the sanitizer, which cannot see their synchronisation.
tsan: build
	@cmake -S . -B build-tsan -DQUARRIX_TSAN=ON -DQUARRIX_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target test_http quarrix-harvest
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" QT_QPA_PLATFORM=offscreen \
		build-tsan/tests/test_http --gtest_filter='-TlsFetch.*' --gtest_brief=1
	@TSAN_OPTIONS="halt_on_error=1 exitcode=66" QUARRIX_HARVEST_BIN=$(CURDIR)/build-tsan/cli/quarrix-harvest \
		$(BUILD)/tests/test_cli --gtest_brief=1

bench:
	@tools/deps.sh --bench
	@cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bench/run.sh build-bench

format:
	@git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | xargs -r clang-format -i

clean:
	rm -rf build build-asan build-bench build-package build-fuzz build-tsan
