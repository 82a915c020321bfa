# Two entry points for a fresh machine:
#   make run   builds the server, sets up build/example and runs it as a service
#   make test  builds the sanitizer build and runs every unit and black-box test
.PHONY: run test

run:
	@scripts/deps.sh run
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@scripts/run_example.sh build/release

test:
	@scripts/deps.sh test
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan
