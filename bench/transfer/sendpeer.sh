# The peer of the send rows: eight clean bits, READY, then it takes the number of bytes
# given and throws them away, says DONE and stays connected.
stty raw -echo
printf 'READY'
head -c "$1" >/dev/null
printf 'DONE'
exec sleep 3600
