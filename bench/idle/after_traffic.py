#!/usr/bin/env python3
# The resident size of a terminal program before and after some traffic: runs COMMAND on a pty
# of its own, with "@DEV@" replaced by the slave of a second pty (the serial line); after a
# second, 20 lines arrive from the line and 20 keys are typed, then nothing more. Prints VmRSS
# after the first second, a second after the traffic and 6 seconds after it.
# usage: bench/idle/after_traffic.py COMMAND...
#   e.g. bench/idle/after_traffic.py env WEXLA_PORT=@DEV@ build/wexla
#        bench/idle/after_traffic.py picocom -q @DEV@
import os
import select
import sys
import time

from ptyrun import resident_kb, start

pid, console, line_master = start(sys.argv[1:])

def drain(seconds):
    """Reads what the program shows and sends for that long."""
    end = time.time() + seconds
    fds = [console, line_master]
    while time.time() < end:
        for fd in select.select(fds, [], [], max(0, end - time.time()))[0]:
            try:
                if not os.read(fd, 65536):
                    fds.remove(fd)
            except OSError:  # the line before the program opened it
                fds.remove(fd)
        if not fds:
            time.sleep(max(0, end - time.time()))


drain(1)
print('quiet since start:', resident_kb(pid), 'KB')
for i in range(20):
    os.write(line_master, b'a line from the far end %d\r\n' % i)
    os.write(console, b'k')
    drain(0.05)
drain(1)
print('1 s after traffic:', resident_kb(pid), 'KB')
drain(5)
print('6 s after traffic:', resident_kb(pid), 'KB')
os.kill(pid, 9)
