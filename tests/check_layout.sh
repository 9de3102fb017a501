#!/usr/bin/env bash
# Checks the shape of the tree that no compiler checks:
#  - the folders of layer/ include one way: no two folders include each other
#    (nor do several in a circle), the core (the top level) includes no
#    feature folder, and only the entry points include the plumbing
#    (entry.cpp and the command table);
#  - the tool (cli/) includes nothing of the settings program (app/);
#  - members of the engine's classes are defined in engine/ only, so a program
#    that links the engine alone has all of them.
# With --graph it prints the folder graph of layer/ instead ("from -> to").
set -euo pipefail
cd "$(dirname "$0")/.."

folder_of() {
    local f=${1#layer/}
    case $f in
        entry.cpp | command_table.cpp | command_table.h) echo plumbing ;;
        */*) echo "${f%%/*}" ;;
        *) echo core ;;
    esac
}

# One "from to" line per include between two different folders of layer/.
edges() {
    local file target from to
    while IFS= read -r file; do
        from=$(folder_of "$file")
        while IFS= read -r target; do
            to=$(folder_of "$target")
            [[ $from != "$to" ]] && echo "$from $to"
        done < <(sed -n 's/^#include "\(layer\/[^"]*\)".*/\1/p' "$file")
    done < <(git ls-files 'layer/*.cpp' 'layer/*.h')
}

graph=$(edges | sort | uniq -c | awk '{print $2, $3, $1}')

if [[ ${1:-} == --graph ]]; then
    awk '{printf "%-12s -> %-12s (%d)\n", $1, $2, $3}' <<<"$graph"
    exit 0
fi

faults=0
fault() {
    echo "layout: $*" >&2
    faults=$((faults + 1))
}

while read -r from to _; do
    [[ -z $from ]] && continue
    if [[ $from < $to ]] && grep -q "^$to $from " <<<"$graph"; then
        fault "layer/$from and layer/$to include each other"
    fi
    [[ $from == core && $to != core ]] && fault "the core includes layer/$to"
    [[ $to == plumbing ]] && fault "layer/$from includes the plumbing (entry points and command table)"
done <<<"$graph"

# Longer circles than a pair: tsort names a folder on each one it finds.
if ! cycles=$(awk '{print $1, $2}' <<<"$graph" | tsort 2>&1 >/dev/null) || [[ -n $cycles ]]; then
    fault "the folders of layer/ include each other in a circle through: $(sed -n 's/^tsort: \([a-z_]*\)$/\1/p' <<<"$cycles" | paste -sd' ')"
fi

while IFS=: read -r file line _; do
    fault "$file:$line includes the settings program"
done < <(git ls-files -z 'cli/*' | xargs -0 grep -n '^#include "app/' || true)

# The engine's classes, then any definition of their members at namespace
# scope (a line that starts in the first column) outside engine/.
classes=$(git ls-files -z 'engine/*.h' | xargs -0 sed -n -E \
    's/^(class|struct) ([A-Z][A-Za-z0-9_]*)( final)? *(\{|:).*/\2/p' | sort -u | paste -sd'|')
if [[ -n $classes ]]; then
    while IFS=: read -r file line _; do
        fault "$file:$line defines a member of an engine class outside engine/"
    done < <(git ls-files -z '*.cpp' '*.h' ':!engine/*' ':!tests/*' |
        xargs -0 grep -n -E "^[A-Za-z_].*\b(quorvane::motion::)?($classes)::~?[A-Za-z_][A-Za-z0-9_]*\(" |
        grep -v -E '^[^:]+:[0-9]+:\s*(return|if|for|while|auto|static|constexpr|const)\b' || true)
fi

if ((faults > 0)); then
    echo "layout: $faults fault(s)" >&2
    exit 1
fi
echo "layout: fine"
