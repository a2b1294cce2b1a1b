# What each script of tests/windows/ that runs checks shares, sourced by
# it: one line per check, "ok" or "FAIL" and why, and the count the test
# command reads (tools/test-all.sh, runWineScript).

passed=0
failed=0
pass() {
    echo "ok   $1"
    passed=$((passed + 1))
}
# fail WHAT [DETAIL...]: each detail on a line of its own, indented.
fail() {
    echo "FAIL $1"
    shift
    local line
    for line in "$@"; do
        printf '     %s\n' "$line"
    done
    failed=$((failed + 1))
}
