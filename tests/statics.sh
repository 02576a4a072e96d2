#!/usr/bin/env bash
# Process-wide state has one owner: every object the program's libraries keep in
# writable static storage (what the linker puts in .data or .bss: namespace-scope and
# function-local statics) is either gone into its owner or named, with its file, on the
# list of exceptions in docs/ARCHITECTURE.md. Prints each one that is not, and fails then.
#   tests/statics.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
list=$2/docs/ARCHITECTURE.md
libraries=(platform/libtamvik_platform.a platform/libtamvik_entry.a service/libtamvik_service.a
           console/libtamvik_console.a settings/libtamvik_settings.a app/libtamvik_about.a res/libtamvik_res.a)
missing=0
count=0
while IFS=$'\t' read -r object symbol; do
  file=${object%.o}
  name=${symbol##*::}
  count=$((count + 1))
  # A row of the list names the static in backquotes and its file.
  if ! grep -F "\`$name\`" "$list" | grep -qF "$file"; then
    echo "$file keeps $symbol, which the architecture document does not list"
    missing=1
  fi
done < <(for library in "${libraries[@]}"; do
           objdump -t -C "$build/$library" |
             awk '/file format/ { object = $1; sub(/:$/, "", object); next }
                  / (\.data|\.bss)[ \t]/ && !/\.rel\.ro/ { line = $0; sub(/^.*\t[0-9a-f]+ +/, "", line); print object "\t" line }'
         done |
         # Made by the compiler, or tables that are constant once made: the message maps,
         # the resources compiled in.
         grep -v -e 'guard variable' -e '__odr_asan' -e '__asan' -e '__ubsan' -e '__sancov' -e 'messageEntries' \
                 -e 'messageMap' -e 'qt_resource' -e 'qInitResources' -e '\.rcc' |
         grep -vP '\t\.(data|bss)$' | sort -u)
if [ "$missing" -ne 0 ]; then
  exit 1
fi
echo "$count statics in the program's libraries, each on the architecture document's list"
