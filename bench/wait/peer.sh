# The peer of the pattern-wait benchmark, run on the pty of each row: eight clean bits, then
# the text file given, then LOGIN:, then it stays connected. The capture log of the last run
# goes (wexla holds it open already, or opens it afresh).
stty raw -echo
rm -f capture.log
cat "$1"
printf 'LOGIN:'
exec sleep 3600
