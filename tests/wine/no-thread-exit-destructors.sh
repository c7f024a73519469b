#!/usr/bin/env bash
# Fails when the program ($2, read with the tool chain's nm, $1) destroys any
# object at a thread's exit: a thread_local with a destructor is what links
# __cxa_thread_atexit. Under mingw-w64's emulated thread-local storage such a
# destructor crashed the program now and then as its threads ended, reading
# memory that looked already freed. A thread's state belongs to the function
# the thread runs instead.
set -euo pipefail
symbols=$("$1" "$2")
if ! grep -q ' T wWinMain$' <<<"$symbols"; then
  echo "$2 has no symbols to look through (stripped?)" >&2
  exit 1
fi
if grep -q '__cxa_thread_atexit' <<<"$symbols"; then
  echo "$2 destroys thread_local objects at threads' exits; its thread-local variables (mangled):" >&2
  grep '__emutls_v\.' <<<"$symbols" | sed 's/.*__emutls_v\./  /' >&2 || true
  exit 1
fi
echo "$2 destroys nothing at a thread's exit"
