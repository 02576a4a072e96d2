#!/usr/bin/env bash
# The layer rule, followed through every header: a file of the program's own (app/,
# console/, service/, settings/, res/) and every project header it reaches, however
# deep, include only project headers and the C and C++ standard libraries; so no Qt or
# POSIX header reaches the program's classes. And the program's folders include down
# only: app/ the rest, console/ service/, settings/ and res/, service/ and settings/
# neither each other nor anything above; the About box (app/CAboutDlg.h) stands below
# the console, which shows it. The system layer's folders include each other in no
# circle. Prints each include that breaks a rule, and fails then.
#   tests/layers.sh SOURCE_DIR
set -euo pipefail
cd "$1"

# The C++ standard library's headers, and the C library's as C++ and C name them.
standard=" algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes climits
  clocale cmath compare complex concepts condition_variable csignal cstdarg cstddef cstdint cstdio cstdlib cstring
  ctime cwchar cwctype deque exception filesystem format forward_list fstream functional future initializer_list
  iomanip ios iosfwd iostream istream iterator limits list locale map memory memory_resource mutex new numbers
  numeric optional ostream queue random ranges ratio regex scoped_allocator set shared_mutex source_location span
  sstream stack stdexcept streambuf string string_view system_error thread tuple type_traits typeindex typeinfo
  unordered_map unordered_set utility valarray variant vector version
  assert.h ctype.h errno.h float.h inttypes.h limits.h locale.h math.h stdarg.h stddef.h stdint.h stdio.h stdlib.h
  string.h time.h wchar.h wctype.h "
standard=" $(echo $standard) "

declare -A seen
queue=()
for file in $(find app console service settings res -name '*.h' -o -name '*.cpp' | sort); do
  queue+=("$file")
  seen[$file]=1
done

broken=0
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while IFS= read -r include; do
    if [[ $include =~ ^\<(.*)\>$ ]]; then
      header=${BASH_REMATCH[1]}
      if [[ $standard != *" $header "* ]]; then
        echo "$file includes <$header>, which is neither a project header nor the C or C++ standard library's"
        broken=1
      fi
    elif [[ $include =~ ^\"(.*)\"$ ]]; then
      header=${BASH_REMATCH[1]}
      if [ -z "${seen[$header]:-}" ] && [ -f "$header" ]; then
        seen[$header]=1
        queue+=("$header")
      fi
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^>"]*[>"]\).*/\1/p' "$file")
done
# Each folder, and the folders below it.
declare -A below=([app]="app console service settings res platform" [console]="console service settings res platform"
                  [service]="service res platform" [settings]="settings res platform" [res]="res platform")
for file in $(find app console service settings res -name '*.h' -o -name '*.cpp' | sort); do
  folder=${file%%/*}
  while IFS= read -r header; do
    [ "$header" = app/CAboutDlg.h ] && [ "$folder" = console ] && continue
    if [[ " ${below[$folder]} " != *" ${header%%/*} "* ]]; then
      echo "$file includes $header, above its own folder"
      broken=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
done

# The system layer's folders (its root counted as one, "system") include each other
# without a circle, so that each can be read, and tested, knowing only those below it.
edges=$(for file in $(find platform/system -name '*.h' -o -name '*.cpp'); do
  from=$(dirname "${file#platform/}")
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform\/\(system\/[^"]*\)".*/\1/p' "$file" |
    while IFS= read -r header; do
      to=$(dirname "$header")
      [ "$to" != "$from" ] && echo "$from $to"
    done
done | sort -u)
if ! loop=$(echo "$edges" | tsort 2>&1 >/dev/null); then
  echo "the system layer's folders include each other in a circle:"
  echo "$loop" | grep -v 'input contains a loop' | sed 's/^tsort: /  /'
  for pair in $(echo "$edges" | tr ' ' ':'); do
    from=${pair%%:*} to=${pair##*:}
    echo "$edges" | grep -qx "$to $from" && echo "  $from includes $to, and $to includes $from"
  done
  broken=1
fi

if [ $broken -ne 0 ]; then
  exit 1
fi
echo "${#seen[@]} files and the project headers they reach include only the standard libraries beside their own"
