# Thin wrappers; the work is done by the scripts they name.
.PHONY: run test bench build fuzz

run:
	bash scripts/run.sh

test:
	bash scripts/test-all.sh

bench:
	bash scripts/bench.sh

build:
	bash scripts/build.sh

fuzz:
	bash scripts/fuzz.sh
