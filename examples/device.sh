#!/bin/sh
# A small board's serial console played by a script, for trying bootlog.wx without a board.
# Run it as the far end of the port:
#     WEXLA_PORT='exec:sh examples/device.sh' wexla include examples/bootlog.wx capture
# It waits DEVICE_DELAY seconds (default 1), as a board does until its power is switched on,
# prints its boot messages at a board's pace and ends at a login prompt, where any line gets
# the prompt again.

sleep "${DEVICE_DELAY:-1}"
printf '\nboot loader 2.1 (built for wexla-board)\n'
printf 'DRAM:  256 MiB\n'
printf 'Loading kernel from flash... done\n'
printf 'Starting kernel ...\n\n'
t=0
for msg in 'Booting the operating system' 'Memory: 251904K available' \
           'serial console ready at 115200 bit/s' 'eth0: link up, 100 Mbit/s' \
           'Mounting the root file system' 'Starting services: network clock shell'; do
    printf '[%5d.%06d] %s\n' "$t" $((t * 137 % 1000000)) "$msg"
    t=$((t + 1))
    sleep 0.1
done
printf '\nwexla-board login: '
while IFS= read -r line; do
    printf 'wexla-board login: '
done
