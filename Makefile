# The front door: `make demo` shows the agent's main job, `make check` runs
# every test. Both install what they need on Debian first (as root).
BUILD ?= build

.PHONY: all build deps check demo bench clean

all: build

deps:
	@tools/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)

check: build
	tools/fetch-test-debs $(BUILD)/debs
	cd $(BUILD) && ctest --output-on-failure -j4 --timeout 300

demo: build
	tools/demo $(BUILD)/xmService

bench: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DXM_BENCH=ON
	cmake --build $(BUILD)
	bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
