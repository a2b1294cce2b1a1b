#!/usr/bin/env bash
# The layout's two rules, checked over the includes of src/:
#
#   core    no file of src/core includes anything but the C++ standard
#           library's own headers and src/core's: the core builds for any
#           target.
#   layers  a folder includes only its own files and those of the layers
#           below it, never one beside or above it:
#             core   winapi   platform | terminal   archive   menu   app
#           (the file seam, platform, and the terminal wing, terminal,
#           stand side by side: neither sees the other; archive stands on
#           the first, menu on the second); a seam header (src/platform/*.h,
#           src/terminal/Device.h), or a file above it, never includes a
#           platform's implementation (src/platform/<platform>/,
#           src/terminal/<platform>/), and one platform's implementation
#           never includes another's; above the wing only its public header
#           terminal/Console.h is seen, and its pure part (terminal/pure/)
#           includes nothing of the wing beyond itself.
#   sizes   no file of src/ is over 500 lines: a file that long holds more
#           than one story and is split into files that each tell one.
#
# Usage: check_layout.sh core|layers|sizes SRC-DIR. Prints each include
# that breaks the rule, as file:line: text, or each file too long, as
# file: lines, and exits 1 when there is one.
set -u
rule=${1:?core or layers}
src=${2:?the src folder}
cd "$src" || exit 2

# The headers of the C++20 standard library, C's among them as <cxxx>.
standard=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
  cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp
  csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception
  execution filesystem format forward_list fstream functional future initializer_list iomanip ios iosfwd
  iostream istream iterator latch limits list locale map memory memory_resource mutex new numbers numeric
  optional ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
  source_location span sstream stack stdexcept stop_token streambuf string string_view syncstream
  system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray
  variant vector version "

# The folders a folder below src/ may include, its own first; nothing for
# one the rules do not know.
reach() {
    case $1 in
    core) echo "core" ;;
    winapi) echo "winapi core" ;;
    platform) echo "platform winapi core" ;;
    terminal) echo "terminal winapi core" ;;
    archive) echo "archive platform winapi core" ;;
    menu) echo "menu terminal core" ;;
    app) echo "app menu archive terminal platform winapi core" ;;
    esac
}

bad=0
report() {
    echo "$1: $2"
    bad=1
}

# Every include line of every source file: FILE:LINE:TEXT.
includes() {
    grep -rnE '^[[:space:]]*#[[:space:]]*include' --include='*.h' --include='*.cpp' "$@"
}

case $rule in
core)
    while IFS= read -r hit; do
        text=${hit#*:*:}
        where=${hit%:"$text"}
        if [[ $text =~ \<([^>]+)\> ]]; then
            [[ $standard == *" ${BASH_REMATCH[1]} "* ]] || report "$where" "$text (not a standard C++ header)"
        elif [[ $text =~ \"([^\"]+)\" ]]; then
            [[ ${BASH_REMATCH[1]} == core/* ]] || report "$where" "$text (outside the core)"
        else
            report "$where" "$text (an include the check cannot read)"
        fi
    done < <(includes core)
    ;;
layers)
    folders=$(find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
    for folder in $folders; do
        [ -n "$(reach "$folder")" ] || report "$folder" "a folder with no place in the layers"
    done
    while IFS= read -r hit; do
        text=${hit#*:*:}
        where=${hit%:"$text"}
        [[ $text =~ \"([^\"/]+)/([^\"]*)\" ]] || continue
        to=${BASH_REMATCH[1]}
        rest=${BASH_REMATCH[2]}
        from=${where%%/*}
        if [ -z "$(reach "$to")" ]; then
            report "$where" "$text (a folder with no place in the layers)"
        elif [[ " $(reach "$from") " != *" $to "* ]]; then
            report "$where" "$text ($from may not include $to)"
        fi
        # The implementations of a platform: a seam's own folders
        # (platform/posix/, terminal/windows/ ...), which a seam header and
        # everything outside them never see; the wing's pure part and its
        # console are the same on every system.
        implementation=false
        [[ ($to == platform && $rest == */*) || $rest =~ ^(posix|windows)/ ]] && implementation=true
        if $implementation && [[ $where =~ ^(platform/[^/]+\.h|terminal/Device\.h): ]]; then
            report "$where" "$text (a seam header includes a platform's implementation)"
        fi
        if $implementation && [[ ! $where =~ ^$to/(posix|windows)/ ]]; then
            report "$where" "$text (a platform's implementation, not its seam)"
        fi
        # Each platform stands on the seams alone: posix/ never reaches into
        # windows/, nor the reverse.
        if [[ $where =~ ^[^/]+/([^/]+)/ ]] && $implementation; then
            own=${BASH_REMATCH[1]}
            if [[ $rest =~ ^([^/]+)/ ]] && [ "${BASH_REMATCH[1]}" != "$own" ]; then
                report "$where" "$text (an implementation includes another platform's)"
            fi
        fi
        # Above the wing only its public header is seen; inside it, the
        # pure part stands on itself and the core alone.
        if [ "$to" = terminal ] && [ "$from" != terminal ] && [ "$rest" != Console.h ]; then
            report "$where" "$text ($from sees the terminal wing only through terminal/Console.h)"
        fi
        if [[ $where =~ ^terminal/pure/ ]] && [ "$to" = terminal ] && [[ $rest != pure/* ]]; then
            report "$where" "$text (the wing's pure part includes only itself and the core)"
        fi
    done < <(includes $folders)
    ;;
sizes)
    while IFS= read -r -d '' file; do
        lines=$(wc -l <"$file")
        ((lines <= 500)) || report "${file#./}" "$lines lines, over 500"
    done < <(find . -type f -print0 | sort -z)
    ;;
*)
    echo "usage: check_layout.sh core|layers|sizes SRC-DIR" >&2
    exit 2
    ;;
esac
exit $bad
