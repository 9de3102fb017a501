#!/bin/sh
# The quality verdict on the software GPU: every scene at the default size.
# Arguments: the tool, the lavapipe UUID script, the multiplier, real frames,
# then the scenes whose shortfall against the baselines is known (may be none).
#
# The bench's own exit code is the verdict and is printed unchanged. This test
# fails when any scene outside the known list falls short, or when the bench
# cannot run; a known scene that falls short is reported, and one that starts
# passing is reported so that the list can shrink.
set -u
tool=$1 uuid_script=$2 multiplier=$3 frames=$4
shift 4
known=" $* "

uuid=$("$uuid_script") || { echo "cannot find the software GPU"; exit 1; }
out=$("$tool" fgtest --gpu "$uuid" --scene all -m "$multiplier" --frames "$frames")
code=$?
printf '%s\n' "$out"
echo "fgtest exit code: $code"
case $code in
  0|2) ;;
  *) exit 1 ;;
esac

failed=0
for scene in slide pan rotate zoom fast fence fade edges; do
  row=$(printf '%s\n' "$out" | grep -E "^  $scene ")
  if [ -z "$row" ]; then
    echo "no row for scene $scene"
    failed=1
  elif printf '%s' "$row" | grep -q 'NOT BETTER THAN BLEND'; then
    case $known in
      *" $scene "*) echo "known shortfall: $scene" ;;
      *) echo "regression: $scene no longer beats the baselines"; failed=1 ;;
    esac
  else
    case $known in
      *" $scene "*) echo "$scene now beats the baselines: drop it from the known shortfalls" ;;
    esac
  fi
done
exit $failed
