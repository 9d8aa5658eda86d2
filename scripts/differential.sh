#!/bin/sh
# A longer run of the evaluation's differential test: the fast evaluation against the plain
# reference over generated libraries and random statements. Usage:
#   scripts/differential.sh [statements per round] [first seed] [seeds]
# Each seed is one run of four rounds; the test prints how many statements it compared.
set -eu
statements=${1:-2000}
first=${2:-1}
seeds=${3:-5}
build=${BUILD_DIR:-build/default}
seed=$first
while [ "$seed" -lt $((first + seeds)) ]; do
  # A failing seed stops the run with the test's own report (a pipe into grep would hide it).
  if ! out=$(PMLIB_DIFFERENTIAL_STATEMENTS=$statements PMLIB_DIFFERENTIAL_SEED=$seed \
    "$build/tests/test_pdl" --gtest_filter='Differential.*' --gtest_brief=1); then
    printf '%s\n' "$out"
    echo "differential: seed $seed failed" >&2
    exit 1
  fi
  printf '%s\n' "$out" | grep '^differential:'
  seed=$((seed + 1))
done
