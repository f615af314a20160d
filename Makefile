# Zemro: one executable, a C++ host carrying a React front end.
#   make run   set up, build and start the program (needs a display)
#   make test  set up, build and run every test (windows under Xvfb)

SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)

# Debian packages the build and the tests need.
DEBIAN_PACKAGES := \
  cmake ninja-build pkg-config g++ \
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev \
  nlohmann-json3-dev libbrotli-dev libsqlite3-dev libgtest-dev \
  libayatana-appindicator3-dev libnotify-dev libenchant-2-dev hunspell-en-us \
  xvfb xauth webkit2gtk-driver sqlite3 dbus-daemon xdotool imagemagick x11-utils strace

.PHONY: all deps debs npm web host build run test test-unit test-web test-e2e clean

all: build

deps: debs npm

debs:
	@missing=$$(for p in $(DEBIAN_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; done); \
	if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing="$$missing nodejs npm"; fi; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

npm: web/node_modules/.package-lock.json

web/node_modules/.package-lock.json: web/package-lock.json
	cd web && npm ci --no-audit --no-fund
	@touch $@

web: npm
	cd web && npm run build

host: web
	cmake -S host -B $(BUILD) -G Ninja -DZEMRO_AUTOMATION=ON
	cmake --build $(BUILD) -j $(JOBS)

build: debs host

run: build
	./$(BUILD)/zemro

test: build
	$(MAKE) --no-print-directory test-unit test-web test-e2e

test-unit:
	cd $(BUILD) && ctest --output-on-failure

test-web:
	cd web && npx vitest run

test-e2e:
	xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/run.mjs

clean:
	rm -rf $(BUILD) web/dist
