# Zemro: one executable, a C++ host carrying a React front end.
#   make run   set up, build and start the program (needs a display)
#   make test  set up, build and run every test (windows under Xvfb)
#   make test-slow  the same on two cores, as CI's slowest machine runs it

SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
# End-to-end files run at once; empty: half the cores the run may use, at most four.
E2E_JOBS ?=

# Debian packages the build and the tests need.
DEBIAN_PACKAGES := \
  cmake ninja-build pkg-config g++ \
  libgtk-3-dev libxdamage-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev \
  nlohmann-json3-dev libbrotli-dev libsqlite3-dev libgtest-dev libcpp-httplib-dev \
  libayatana-appindicator3-dev libnotify-dev libenchant-2-dev hunspell-en-us hunspell-de-de hunspell libicu-dev \
  xvfb xauth webkit2gtk-driver sqlite3 dbus-daemon xdotool xclip imagemagick ghostscript poppler-utils x11-utils strace iproute2 \
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav ffmpeg \
  postgresql-15

.PHONY: all deps debs npm web host build run cloud test test-slow test-unit test-web test-imports test-cloud test-e2e clean

all: build

deps: debs npm

debs:
	@missing=$$(for p in $(DEBIAN_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; done); \
	if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing="$$missing nodejs npm"; fi; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO mkdir -p /etc/postgresql-common/createcluster.d && \
	  echo 'create_main_cluster = false' | $$SUDO tee /etc/postgresql-common/createcluster.d/zemro.conf >/dev/null; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

npm: web/node_modules/.package-lock.json cloud/node_modules/.package-lock.json

web/node_modules/.package-lock.json: web/package-lock.json
	cd web && npm ci --no-audit --no-fund
	@touch $@

cloud/node_modules/.package-lock.json: cloud/package-lock.json
	cd cloud && npm ci --no-audit --no-fund
	@touch $@

web: npm
	cd web && npm run build

host: web
	cmake -S host -B $(BUILD) -G Ninja -DZEMRO_AUTOMATION=ON
	cmake --build $(BUILD) -j $(JOBS)

build: debs host

run: build
	./$(BUILD)/zemro

# The cloud service on 127.0.0.1:54321, its cluster and secrets under $XDG_DATA_HOME/zemro-cloud.
cloud: debs cloud/node_modules/.package-lock.json
	cd cloud && npm run build --silent && node dist/src/main.js

test: build
	$(MAKE) --no-print-directory test-unit test-web test-imports test-cloud test-e2e

test-unit:
	cd $(BUILD) && ctest --output-on-failure

test-web:
	cd web && npx vitest run

# Front-end imports point down: the rules are in web/.dependency-cruiser.cjs.
test-imports:
	cd web && npx depcruise src

# The cloud service's tests start and remove a throwaway PostgreSQL cluster of their own.
test-cloud: debs cloud/node_modules/.package-lock.json
	cd cloud && npx tsc -p . --noEmit && npx vitest run

# The peers the end-to-end tests speak with (the MCP SDK client, the agent
# programs Claude Code, Codex and OpenCode) are installed here only, once per lock file.
# Not `npm ci`: OpenCode lists a binary package per platform, the registry
# here serves only the Linux ones, so the lock file cannot name the rest and
# `npm ci` refuses it; `npm install --no-save` takes the locked versions and
# skips the missing optional ones, leaving the lock file as it is.
e2e/peers/node_modules/.package-lock.json: e2e/peers/package-lock.json
	cd e2e/peers && npm install --no-save --no-audit --no-fund
	@touch $@

# Each end-to-end file gets an X display of its own from the runner.
test-e2e: e2e/peers/node_modules/.package-lock.json
	node e2e/run.mjs $(if $(E2E_JOBS),--jobs $(E2E_JOBS))

test-slow:
	taskset -c 0,1 $(MAKE) --no-print-directory test JOBS=2

clean:
	rm -rf $(BUILD) web/dist cloud/dist
