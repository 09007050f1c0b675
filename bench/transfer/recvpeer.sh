# The peer of the receive rows: eight clean bits, the text file given, then a last line
# LOGIN:, then it stays connected. The capture log of the last run goes (wexla holds it open
# already, or opens it afresh).
stty raw -echo
rm -f capture.log
cat "$1"
printf 'LOGIN:\n'
exec sleep 3600
