#!/bin/sh
# The installer calls ReadPETag as cdecl: the export must be the bare name,
# without stdcall decoration ("ReadPETag@12").
set -eu
table=$("$1" -p "$2")
if ! echo "$table" | grep -Eq '\] ReadPETag$'; then
  echo "ReadPETag is not exported undecorated"
  echo "$table" | grep ReadPETag || true
  exit 1
fi
echo "ReadPETag exported as cdecl"
