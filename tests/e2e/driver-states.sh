# Reading the driver's state lines (their form is at the top of tests/e2e/driver.cpp):
#   state t=SECONDS event=NAME [KEY=VALUE]...
# Sourced by the end-to-end scripts and the demo.

# The state lines of LOG that have every KEY=VALUE given, in their order. A VALUE is
# compared whole, as the line writes it (texts: read them with state_values instead).
states() {  # LOG [KEY=VALUE...]
  local log=$1; shift
  awk -v want="$*" '
    BEGIN { n = split(want, wanted, " ") }
    $1 == "state" && $2 ~ /^t=/ {
      split("", have)
      for (i = 2; i <= NF; i++) {
        p = index($i, "=")
        if (p > 0) have[substr($i, 1, p - 1)] = substr($i, p + 1)
      }
      for (j = 1; j <= n; j++) {
        p = index(wanted[j], "=")
        key = substr(wanted[j], 1, p - 1)
        if (!(key in have) || have[key] != substr(wanted[j], p + 1)) next
      }
      print
    }' "$log"
}

# For each state line read, the values of the KEYs given, decoded, separated by tabs; an
# empty field for a key the line does not have. A decoded text may hold line breaks.
state_values() {  # KEY...
  local line word key out value sep
  local -a words
  while IFS= read -r line; do
    read -ra words <<< "$line"
    out="" sep=""
    for key in "$@"; do
      value=""
      for word in "${words[@]}"; do
        if [[ $word == "$key="* ]]; then value=${word#*=}; break; fi
      done
      # %XX to \xXX for printf; the encoding leaves no other backslash. The dot keeps
      # a final line break from $( ).
      value=$(printf '%b.' "${value//%/\\x}")
      out+=$sep${value%.} sep=$'\t'
    done
    printf '%s\n' "$out"
  done
}
