#!/usr/bin/env python3
# The resident size of a terminal program before and after some traffic: runs COMMAND on a pty
# of its own, with "@DEV@" replaced by the slave of a second pty (the serial line); after a
# second, 20 lines arrive from the line and 20 keys are typed, then nothing more. Prints VmRSS
# after the first second, a second after the traffic and 6 seconds after it.
# usage: bench/idle/after_traffic.py COMMAND...
#   e.g. bench/idle/after_traffic.py env WEXLA_PORT=@DEV@ build/wexla
#        bench/idle/after_traffic.py picocom -q @DEV@
import os
import pty
import select
import sys
import time

line_master, line_slave = os.openpty()
device = os.ttyname(line_slave)
os.close(line_slave)
command = [a.replace('@DEV@', device) for a in sys.argv[1:]]
pid, console = pty.fork()
if pid == 0:
    os.execvp(command[0], command)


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


def resident():
    with open(f'/proc/{pid}/status') as status:
        return [line.split()[1] for line in status if line.startswith('VmRSS')][0]


drain(1)
print('quiet since start:', resident(), 'KB')
for i in range(20):
    os.write(line_master, b'a line from the far end %d\r\n' % i)
    os.write(console, b'k')
    drain(0.05)
drain(1)
print('1 s after traffic:', resident(), 'KB')
drain(5)
print('6 s after traffic:', resident(), 'KB')
os.kill(pid, 9)
