#!/bin/sh
# A modem played by a script, for trying dial.wx and menu.wx without a telephone line. Run it
# as the far end of the port:
#     WEXLA_PORT='exec:sh examples/modem.sh' wexla include examples/dial.wx '" 5551234" 3 call'
# It answers AT commands with OK (ERROR for anything else) and echoes what it is sent, as a
# modem does after ATZ. A dial command (ATD, ATDT, ATDP) answers, after MODEM_DELAY seconds
# (default 1), with the next word of MODEM_ANSWERS (default "connect"), one word per call:
#     connect    CONNECT 9600; then the call is up and the demo host of host.sh answers
#     busy       BUSY
#     nocarrier  NO CARRIER
#     nodialtone NO DIALTONE
#     silent     nothing at all, as when nobody picks up (a later command line is read as
#                usual, so ATH hangs up)
# With MODEM_ANSWERS="busy busy connect" the first two calls are busy and the third goes
# through. After the last word the last one is used again.

here=$(dirname "$0")
answers=${MODEM_ANSWERS:-connect}
delay=${MODEM_DELAY:-1}
set -f  # the words of a command line are never file patterns

# The next answer: the first word of $answers, which loses it unless it is the last.
next_answer() {
    set -- $answers
    answer=$1
    [ $# -gt 1 ] && shift
    answers=$*
}

# The terminal of the port ends lines in CR LF and turns the CR that ends a command into a
# line end, as a modem's serial line does.
while IFS= read -r line; do
    # Commands are not case-sensitive; blanks inside them do not count.
    cmd=$(printf '%s' "$line" | tr 'a-z' 'A-Z' | tr -d ' ')
    case $cmd in
        '') ;;
        ATD*)
            next_answer
            sleep "$delay"
            case $answer in
                connect)
                    printf '\nCONNECT 9600\n'
                    exec sh "$here/host.sh"
                    ;;
                busy) printf '\nBUSY\n' ;;
                nocarrier) printf '\nNO CARRIER\n' ;;
                nodialtone) printf '\nNO DIALTONE\n' ;;
                silent) ;;
                *) printf '\nERROR\n' ;;
            esac
            ;;
        ATE0*) stty -echo 2>/dev/null; printf '\nOK\n' ;;
        ATE1*) stty echo 2>/dev/null; printf '\nOK\n' ;;
        ATI*) printf '\nwexla modem script\nOK\n' ;;
        AT*) printf '\nOK\n' ;;
        *) printf '\nERROR\n' ;;
    esac
done
