# Sourced by the scripts that measure this tree against an earlier revision.
# build_revision ROOT REVISION TARGET...: checks REVISION out into a temporary
# worktree ($work/src) and builds TARGET... of it in $work/build (Release, no
# sanitizers). $work is a fresh temporary folder, removed with the worktree at
# exit; the caller may put its own files there.
build_revision() {
  revision_root=$1
  local rev=$2
  shift 2
  work=$(mktemp -d)
  trap remove_revision EXIT
  git -C "$revision_root" worktree add --detach "$work/src" "$rev" >/dev/null 2>&1
  (cd "$work/src" && cmake --preset bench-native -B "$work/build" >/dev/null)
  cmake --build "$work/build" -j "$(nproc)" --target "$@" >/dev/null
}

remove_revision() {
  git -C "$revision_root" worktree remove --force "$work/src" >/dev/null 2>&1 || true
  rm -rf "$work"
}
