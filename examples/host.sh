#!/bin/sh
# A small remote host for trying wexla without a modem: a banner, a login, a prompt and a few
# commands. Run it as the far end of the port:
#     WEXLA_PORT='exec:sh examples/host.sh' wexla
# It is a toy: any user name and any non-empty password are accepted, and nothing is run
# but the commands below.

# The port gives us a raw line; behave like a terminal line of a real host instead
# (line editing, echo, CR typed as Enter, LF written as CR LF).
stty sane 2>/dev/null
set -f  # command words are never file patterns

host=${HOST_NAME:-demo}

printf '\nWelcome to %s, a wexla demonstration host.\n\n' "$host"

tries=0
while :; do
    printf 'login: '
    IFS= read -r user || exit 0
    stty -echo 2>/dev/null
    printf 'Password: '
    IFS= read -r pass
    status=$?
    stty echo 2>/dev/null
    printf '\n'
    [ $status -eq 0 ] || exit 0
    if [ -n "$user" ] && [ -n "$pass" ]; then
        break
    fi
    printf 'Login incorrect\n'
    tries=$((tries + 1))
    [ $tries -lt 3 ] || exit 1
done

printf 'Hello %s, this is %s. Type help for the commands.\n' "$user" "$host"

while :; do
    printf '%s@%s$ ' "$user" "$host"
    IFS= read -r line || exit 0
    set -- $line
    cmd=${1:-}
    [ $# -gt 0 ] && shift
    case $cmd in
        '') ;;
        help) printf 'commands: help, hello, hostname, date, uname, echo TEXT, count N, exit\n' ;;
        hello) printf 'Hello, %s!\n' "$user" ;;
        hostname) printf '%s\n' "$host" ;;
        date) date ;;
        uname) uname -sr ;;
        echo) printf '%s\n' "$*" ;;
        count)
            n=${1:-10}
            case $n in *[!0-9]*|'') n=10 ;; esac
            i=1
            while [ "$i" -le "$n" ]; do printf '%d\n' "$i"; i=$((i + 1)); done
            ;;
        exit|logout) printf 'Goodbye.\n'; exit 0 ;;
        *) printf '%s: command not found\n' "$cmd" ;;
    esac
done
