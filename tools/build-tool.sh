# Sourced by the benchmark scripts: builds programs of the release build
# through CMake, with the flags and libraries of the engine itself.
#
#   build_targets <build dir> <target...>
# (targets: kelvo, and the programs of tools/CMakeLists.txt)
build_targets() {
  local dir=$1
  shift
  local root generator=()
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if command -v ninja >/dev/null; then generator=(-G Ninja); fi
  # A new build folder leaves the tests out; an existing one (such as the
  # test runner's release build) keeps its own settings.
  local settings=(-DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF)
  [ -f "$dir/CMakeCache.txt" ] && settings=()
  cmake -S "$root" -B "$dir" "${generator[@]}" "${settings[@]}" >/dev/null || return 1
  cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target "$@" >/dev/null
}
