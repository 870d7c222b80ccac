#!/usr/bin/env bash
# Puts a fresh copy of a pristine picture set in WORK-FOLDER before each timed
# run (hyperfine --prepare, outside the timed part). A copy, not hard links:
# a fault that wrote into an input would otherwise spoil the pristine set.
# The copies are written to disk here, so that the timed run neither waits
# for nor competes with their writeback; their pages stay in the page cache.
#
# Usage: restore.sh PRISTINE-FOLDER WORK-FOLDER
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: restore.sh PRISTINE-FOLDER WORK-FOLDER" >&2; exit 2; }
rm -rf "$2"
cp -r --reflink=auto "$1" "$2"
sync "$2"/*
