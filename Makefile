# Tamrix POS Billing: `make run` starts the program, `make test` runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: bootstrap configure build run test bench fuzz clean

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null

# Everything: the program, the test suites, the benchmarks and their tools.
build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

# Builds only the program and the interface it embeds, then opens the desktop window when there
# is a display; otherwise runs headless and prints the address that opens the interface in a
# browser.
run: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS) --target tamrix-pos
	@$(BUILD_DIR)/native/app/tamrix-pos

test: build
	@BUILD_DIR=$(BUILD_DIR) scripts/run-tests

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b; done
	@echo "== bench/loopback_roundtrip.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/loopback_roundtrip.mjs
	@echo "== bench/bridge_roundtrip.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/bridge_roundtrip.mjs
	@echo "== bench/sync_roundtrip.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/sync_roundtrip.mjs
	@echo "== bench/menu_service.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/menu_service.mjs
	@echo "== bench/sync_push.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/sync_push.mjs
	@echo "== bench/kot_print.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/kot_print.mjs
	@echo "== bench/kot_under_load.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/kot_under_load.mjs
	@echo "== bench/kot_backlog.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/kot_backlog.mjs
	@echo "== bench/table_orders_notice.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/table_orders_notice.mjs
	@echo "== bench/billing_open.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/billing_open.mjs
	@echo "== bench/staff_pin.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/staff_pin.mjs
	@echo "== bench/write_ownership.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/write_ownership.mjs
	@echo "== bench/menu_screens.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/menu_screens.mjs
	@echo "== bench/inventory_analytics.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/inventory_analytics.mjs
	@echo "== bench/order_operations.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/order_operations.mjs
	@echo "== bench/inventory_dashboard.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/inventory_dashboard.mjs
	@echo "== bench/cart_store.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/cart_store.mjs
	@echo "== bench/sync_pull.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/sync_pull.mjs
	@echo "== bench/reports.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/reports.mjs
	@echo "== bench/invoice_scan.mjs"; node bench/invoice_scan.mjs
	@echo "== bench/recipe_consumption.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/recipe_consumption.mjs
	@echo "== bench/order_stream.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/order_stream.mjs
	@echo "== bench/billing_screen.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/billing_screen.mjs
	@echo "== bench/lan_scan.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/lan_scan.mjs
	@echo "== bench/orders_manager.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/orders_manager.mjs
	@echo "== bench/kds_tick.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/kds_tick.mjs
	@echo "== bench/floor_map.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/floor_map.mjs
	@echo "== bench/stock_read.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/stock_read.mjs
	@echo "== bench/pending_sync_start.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/pending_sync_start.mjs
	@echo "== bench/unread_answers.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/unread_answers.mjs
	@echo "== bench/customer_directory.mjs"; BUILD_DIR=$(BUILD_DIR) node bench/customer_directory.mjs

# libFuzzer targets, built with clang and sanitizers in their own tree.
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	@scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) build-fuzz
