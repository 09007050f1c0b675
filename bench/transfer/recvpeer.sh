# The peer of the receive rows: eight clean bits, the text file given, then a last line
# LOGIN:, then it stays connected.
stty raw -echo
cat "$1"
printf 'LOGIN:\n'
exec sleep 3600
