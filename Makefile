# The front door: `make demo` shows the agent's main job, `make check` runs
# every test. Each target first installs, on Debian as root, what it needs
# (tools/install-deps GROUP...); `make install` installs no package.
# ARCH=arm64 builds the agent for arm64 (cmake/toolchain-ARCH.cmake) into
# build-arm64, without the tests: those stay this machine's programs, and
# test-arm64 runs them on the arm64 agent under qemu-user.
ARCH ?= x86_64
NATIVE := $(filter x86_64,$(ARCH))
BUILD ?= build$(if $(NATIVE),,-$(ARCH))
ARCH_DEPS := $(if $(NATIVE),,$(ARCH))
PREFIX ?= /usr
DESTDIR ?=
VERSION := $(shell cat VERSION)
DEBS := $(abspath $(BUILD))/debs
NEXT_PACKAGES := $(abspath $(BUILD))/packages-next
RELEASE_PACKAGES := $(abspath $(BUILD))/packages-release
DEPS = tools/install-deps
CONFIGURE = cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-$(ARCH).cmake \
	-DXM_DEBS=$(DEBS) -DXM_PACKAGES=$(abspath $(BUILD))/packages -DXM_NEXT_PACKAGES=$(NEXT_PACKAGES) \
	-DXM_RELEASE_PACKAGES=$(RELEASE_PACKAGES)
CONFIGURE_RELEASE = $(CONFIGURE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	-DXM_TESTS=$(if $(NATIVE),ON,OFF) -DXM_BENCH=OFF
# JOBS: the cores that every build and test run takes (JOBS=3 make check),
# since Ninja ignores make's -j and ctest has its own. Unset,
# CMAKE_BUILD_PARALLEL_LEVEL's, else every core of the machine.
JOBS ?= $(or $(CMAKE_BUILD_PARALLEL_LEVEL),$(shell nproc 2>/dev/null || echo 2))
JOBS := $(JOBS)
export JOBS
ifeq ($(shell [ "$(JOBS)" -ge 1 ] 2>/dev/null && echo ok),)
$(error JOBS=$(JOBS): give a number of cores, 1 or more)
endif
BUILD_JOBS = --parallel $(JOBS)
RELEASE = $(CONFIGURE_RELEASE) && cmake --build $(BUILD) $(BUILD_JOBS)
# The system tests mostly wait on the agents they start, so ctest runs them
# wider than the cores: two slots a core, of which tests/CMakeLists.txt
# gives each test its share (PROCESSORS), and its time limit.
CTEST = ctest --output-on-failure -j$(shell expr $(JOBS) \* 2)

.PHONY: all build deps preflight unit check check-parts test test-release test-debs sanitize build-asan test-asan \
	build-tsan test-tsan test-arm64 fuzz-build fuzz fuzz-smoke lint demo bench soak install package test-packages \
	release-packages arm64-packages image vm-check vm-bench vm-matrix piuparts clean

all: build

# What every target needs, for a machine that is to do everything.
deps:
	@$(DEPS) check

build:
	@$(DEPS) build $(ARCH_DEPS)
	$(RELEASE)

preflight:
	@tools/preflight

# The tests of pure logic and of the host helpers, in-process: no root, no
# machine root, no agent build; seconds once built.
unit:
	@$(DEPS) build
	$(CONFIGURE_RELEASE)
	cmake --build $(BUILD) $(BUILD_JOBS) --target xm_unit
	cd $(BUILD) && $(CTEST) -L unit

# Every test: the release agent's, the same again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the service run under ThreadSanitizer, short
# fuzz runs, and lint. The machine is checked and every package installed
# first; the parts' prerequisites keep any -j in order, and without -j
# they run one after another in the order below.
# Each part's output is also kept in $(CHECK_LOGS)/PART.log, and the last
# line names every part with its count, and the verdict, even when one
# failed (tools/check-summary).
CHECK_LOGS = $(abspath $(BUILD))/check
PART = $(CURDIR)/tools/check-summary part $(CHECK_LOGS)

check:
	@tools/preflight
	@$(DEPS) check
	@rm -rf $(CHECK_LOGS)
	@status=0; $(MAKE) --no-print-directory check-parts || status=$$?; \
		tools/check-summary verdict $(CHECK_LOGS) release asan tsan arm64 fuzz lint || status=1; exit $$status

check-parts: test-release test-asan fuzz-smoke lint test-tsan test-arm64

test: test-release

test-release: preflight build package test-packages release-packages test-debs
	@$(DEPS) test
	cd $(BUILD) && $(PART) release $(CTEST)

# The Debian packages whose real programs the tests run inside a root.
test-debs:
	tools/fetch-test-debs $(DEBS)

sanitize: test-asan test-tsan

build-asan:
	@$(DEPS) build
	$(CONFIGURE) -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_SANITIZE=address,undefined
	cmake --build $(BUILD)-asan $(BUILD_JOBS)

# The package tests read the release build's packages: once is enough.
# So does the check of the C library that the packages name: the
# sanitized build makes no packages.
test-asan: preflight build-asan test-debs
	@$(DEPS) test
	cd $(BUILD)-asan && $(PART) asan $(CTEST) -LE package -E '^CLibrary\.'

# Only the agent has two tasks: the thread-sanitized agent is run by the
# release build's tests.
build-tsan:
	@$(DEPS) build
	$(CONFIGURE) -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_SANITIZE=thread -DXM_TESTS=OFF
	cmake --build $(BUILD)-tsan $(BUILD_JOBS) --target xmService

# From the tests' own folder, so that CTest's records do not mix with those
# of a release run beside it.
test-tsan: preflight build build-tsan package test-debs
	@$(DEPS) test
	cd $(BUILD)/tests && XM_TEST_AGENT=$(abspath $(BUILD)-tsan)/xmService $(PART) tsan $(CTEST) -R 'ServiceRun|Faults|SysvScript'

# The tests (this machine's programs) against the arm64 agent under
# qemu-user: the machine-root set. Left out: the unit set, which runs no
# agent; the packages' set, which reads the x86-64 packages;
# the old-kernel launcher, since a filter on the emulator proves nothing;
# memcheck, which runs the x86-64 dynamic agent.
test-arm64: preflight build test-debs
	@$(MAKE) --no-print-directory ARCH=arm64 BUILD=$(BUILD)-arm64 build package test-packages
	@$(DEPS) test arm64
	tools/binfmt-register
	cd $(BUILD)/tests && XM_TEST_AGENT=$(abspath $(BUILD)-arm64)/xmService \
		$(PART) arm64 $(CTEST) -L machine-root -E 'OldKernel|^Memcheck\.'

fuzz-build:
	@$(DEPS) build fuzz
	CXX=clang++ $(CONFIGURE) -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXM_FUZZ=ON -DXM_TESTS=OFF
	cmake --build $(BUILD)-fuzz $(BUILD_JOBS) --target fuzz_markers fuzz_hostname fuzz_upstart

fuzz-smoke: fuzz-build
	$(PART) fuzz tools/fuzz $(BUILD)-fuzz 5

fuzz: fuzz-build
	tools/fuzz $(BUILD)-fuzz 300

lint: package
	@$(DEPS) lint
	$(PART) lint tools/lint $(BUILD)

# Only the agent: the demo needs no test, GoogleTest or libseccomp.
demo:
	@tools/preflight 'the demo'
	@$(DEPS) agent demo
	@[ -f $(BUILD)/build.ninja ] || $(CONFIGURE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DXM_TESTS=OFF
	cmake --build $(BUILD) $(BUILD_JOBS) --target xmService
	tools/demo $(BUILD)/xmService

# A build of its own, with the benchmarks and without the tests.
bench:
	@tools/preflight 'the benchmarks'
	@$(DEPS) agent bench
	$(CONFIGURE) -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DXM_BENCH=ON -DXM_TESTS=OFF
	cmake --build $(BUILD)-bench $(BUILD_JOBS)
	bench/run $(BUILD)-bench

soak:
	@tools/preflight 'the soak run'
	@$(DEPS) agent demo
	@[ -f $(BUILD)/build.ninja ] || $(CONFIGURE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DXM_TESTS=OFF
	cmake --build $(BUILD) $(BUILD_JOBS) --target xmService
	tools/soak $(BUILD)/xmService $(or $(MINUTES),5)

# Builds the agent with the tools at hand if need be; installs no package.
install:
	@[ -f $(BUILD)/build.ninja ] || $(CONFIGURE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DXM_TESTS=OFF
	cmake --build $(BUILD) $(BUILD_JOBS) --target xmService
	install -D -s -m 0755 $(BUILD)/xmService $(DESTDIR)$(PREFIX)/sbin/xmService
	mkdir -p $(DESTDIR)$(PREFIX)/share/man/man8
	sed 's/@VERSION@/$(VERSION)/' man/xmService.8.in > $(DESTDIR)$(PREFIX)/share/man/man8/xmService.8
	chmod 0644 $(DESTDIR)$(PREFIX)/share/man/man8/xmService.8

# xmservice_VERSION_amd64.deb and xmservice-VERSION-1.x86_64.rpm in $(BUILD)/packages
# (_arm64.deb and .aarch64.rpm with ARCH=arm64).
package: build
	@$(DEPS) package $(ARCH_DEPS)
	tools/package $(BUILD)

# The same packages with a higher version, for the upgrade tests.
test-packages: build
	@$(DEPS) package $(ARCH_DEPS)
	tools/package $(BUILD) $(VERSION).1 $(NEXT_PACKAGES)

# The last release's packages (RELEASED), built from its commit in a git
# worktree under $(BUILD)/release, for the upgrade tests: users upgrade
# from those.
release-packages:
	@$(DEPS) agent package
	tools/release-packages $(BUILD)

# A bootable Debian test guest with the package installed, in
# $(BUILD)/image, and the QEMU command line that boots it with a disc.
image: package
	@$(DEPS) image
	tools/mkimage -o $(BUILD)/image $(BUILD)/packages/xmservice_$(VERSION)_amd64.deb

# The packaged agent on real Debian guests under QEMU: root, about 8 GB
# under /var/tmp, see the README. vm-check boots Debian 12 on x86-64
# (systemd, sysvinit) and arm64; vm-matrix adds Debian 11 and 13.
ARM64_BUILD ?= build-arm64

arm64-packages:
	$(MAKE) --no-print-directory ARCH=arm64 BUILD=$(ARM64_BUILD) package test-packages

vm-check: package test-packages arm64-packages
	@$(DEPS) vm
	tools/vm/check $(BUILD) $(ARM64_BUILD)

# Figures from a real guest (debian12-systemd): how soon a disc that
# comes, at boot or inserted after it, has its script run.
vm-bench: package test-packages
	@$(DEPS) vm
	tools/vm/check --bench $(BUILD) $(ARM64_BUILD) debian12-systemd

vm-matrix: package test-packages arm64-packages
	@$(DEPS) vm
	tools/vm/check --matrix $(BUILD) $(ARM64_BUILD)

# Debian's package tests (install-purge, install-remove-install, an upgrade)
# on the Debian package: root, a Debian 12 root built once a week from
# Debian's mirror and kept under /var/tmp/xmservice-piuparts; see
# tools/piuparts.
piuparts: package test-packages release-packages
	@$(DEPS) piuparts
	tools/piuparts $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-bench $(BUILD)-arm64
