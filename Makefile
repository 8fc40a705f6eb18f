# The front door: `make demo` shows the agent's main job, `make check` runs
# every test. Both install what they need on Debian first (as root).
BUILD ?= build
PREFIX ?= /usr
DESTDIR ?=
VERSION := $(shell cat VERSION)
DEBS := $(abspath $(BUILD))/debs
CONFIGURE = cmake -G Ninja -DXM_DEBS=$(DEBS) -DXM_PACKAGES=$(abspath $(BUILD))/packages

.PHONY: all build deps check test test-release sanitize build-asan test-asan build-tsan test-tsan fuzz-build \
	fuzz fuzz-smoke lint demo bench soak install package vm-check clean

all: build

deps:
	@tools/install-deps

build: deps
	$(CONFIGURE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
	cmake --build $(BUILD)

# Every test: the release agent's, the same again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the service run under ThreadSanitizer, short
# fuzz runs, and lint.
check: build package
	tools/fetch-test-debs $(DEBS)
	$(MAKE) --no-print-directory test-release build-asan test-asan build-tsan fuzz-smoke lint test-tsan

# The system tests run wider than the two cores, for the same reason.
CTEST = ctest --output-on-failure -j6 --timeout 300

test: build package
	tools/fetch-test-debs $(DEBS)
	$(MAKE) --no-print-directory test-release

test-release:
	cd $(BUILD) && $(CTEST)

sanitize: build package
	tools/fetch-test-debs $(DEBS)
	$(MAKE) --no-print-directory build-asan build-tsan
	$(MAKE) --no-print-directory test-asan test-tsan

build-asan:
	$(CONFIGURE) -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_SANITIZE=address,undefined
	cmake --build $(BUILD)-asan

test-asan:
	cd $(BUILD)-asan && $(CTEST)

# Only the agent has two tasks: the thread-sanitized agent is run by the
# release build's tests.
build-tsan:
	$(CONFIGURE) -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_SANITIZE=thread -DXM_TESTS=OFF
	cmake --build $(BUILD)-tsan --target xmService

test-tsan:
	cd $(BUILD) && XM_TEST_AGENT=$(abspath $(BUILD)-tsan)/xmService $(CTEST) -R 'ServiceRun|Faults|SysvScript'

fuzz-build: deps
	CXX=clang++ $(CONFIGURE) -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_FUZZ=ON -DXM_TESTS=OFF
	cmake --build $(BUILD)-fuzz --target fuzz_markers fuzz_hostname fuzz_upstart

fuzz-smoke: fuzz-build
	tools/fuzz $(BUILD)-fuzz 5

fuzz: fuzz-build
	tools/fuzz $(BUILD)-fuzz 300

lint: build
	tools/lint $(BUILD)

demo: build
	tools/demo $(BUILD)/xmService

bench: deps
	$(CONFIGURE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DXM_BENCH=ON
	cmake --build $(BUILD)
	bench/run $(BUILD)

soak: build
	tools/soak $(BUILD)/xmService $(or $(MINUTES),5)

install: build
	install -D -s -m 0755 $(BUILD)/xmService $(DESTDIR)$(PREFIX)/sbin/xmService
	mkdir -p $(DESTDIR)$(PREFIX)/share/man/man8
	sed 's/@VERSION@/$(VERSION)/' man/xmService.8.in > $(DESTDIR)$(PREFIX)/share/man/man8/xmService.8
	chmod 0644 $(DESTDIR)$(PREFIX)/share/man/man8/xmService.8

# xmservice_VERSION_amd64.deb and xmservice-VERSION-1.x86_64.rpm in $(BUILD)/packages.
package: build
	tools/package $(BUILD)

# The packaged agent on real Debian 12 guests under QEMU: root, about 4 GB
# under /var/tmp, see the README.
vm-check: package
	tools/vm/install-deps
	tools/vm/check $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
