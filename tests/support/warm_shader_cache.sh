#!/bin/sh
# Runs the engine once on the software GPU so that Mesa's shader cache holds
# every compute pipeline before the GPU tests start. lavapipe compiles a
# shader at its first dispatch, seconds per program when the cache is cold,
# and several test programs doing that at once overrun the engine's waits.
# Arguments: the tool, the lavapipe UUID script, and "off" when Mesa's cache
# is switched off (the build decides that once, for this script and for how
# many GPU tests run at once).
#
# Both modes run: performance mode leaves out passes that quality mode
# dispatches. The verdict of so small a run does not matter. The cache must
# hold files afterwards.
set -u
tool=$1 uuid_script=$2 cache_state=${3:-on}

if [ "$cache_state" = off ]; then
  # Nothing compiled here would be kept: every test program compiles its own.
  echo "the shader cache is disabled: every test program compiles its shaders"
  exit 0
fi

uuid=$("$uuid_script") || { echo "cannot find the software GPU"; exit 1; }
for mode in "" --perf; do
  # A cold compile on a busy machine can outlast the engine's own wait; what
  # did compile stays in the cache for the next try.
  for try in 1 2 3; do
    # shellcheck disable=SC2086 # the empty mode adds no argument
    "$tool" fgtest --gpu "$uuid" --scene slide --size 128x72 --frames 4 --depth $mode
    code=$?
    case $code in
      0|2) break ;;
    esac
    echo "the engine did not run (exit code $code, try $try)"
  done
done

cache=${MESA_SHADER_CACHE_DIR:-}
if [ -z "$cache" ] || [ -z "$(find "$cache" -type f 2>/dev/null | head -n 1)" ]; then
  echo "the shader cache '${cache}' is still empty after a run of the engine"
  exit 1
fi
echo "shader cache warm: $(find "$cache" -type f | wc -l) files in $cache"
