#!/usr/bin/env python3
# The resident size of an idle program by mapping: runs COMMAND on a pty of its own, with
# "@DEV@" replaced by the slave of a second pty that stays silent (a serial line that never
# speaks), lets it settle (SETTLE seconds, default 2), then sums the Rss lines of
# /proc/PID/smaps by file and permissions, largest first, and prints VmRSS.
# usage: bench/idle/mappings.py COMMAND...
#   e.g. (in a directory with kernel.def and wexla.def)
#        bench/idle/mappings.py env WEXLA_PORT=@DEV@ build/wexla
#        bench/idle/mappings.py picocom -q @DEV@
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
time.sleep(float(os.environ.get('SETTLE', '2')))
while select.select([console], [], [], 0)[0]:  # what it showed meanwhile
    try:
        os.read(console, 65536)
    except OSError:
        break
total = {}
mapping = None
with open(f'/proc/{pid}/smaps') as smaps:
    for line in smaps:
        fields = line.split()
        if '-' in fields[0] and not fields[0].endswith(':'):
            mapping = (fields[5] if len(fields) >= 6 else '[anon]') + ' ' + fields[1]
        elif fields[0] == 'Rss:':
            total[mapping] = total.get(mapping, 0) + int(fields[1])
for name, kb in sorted(total.items(), key=lambda item: -item[1]):
    if kb:
        print(f'{kb:6d} KB  {name}')
with open(f'/proc/{pid}/status') as status:
    print([line.strip() for line in status if line.startswith('VmRSS')][0])
os.kill(pid, 9)
