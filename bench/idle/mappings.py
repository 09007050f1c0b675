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
import select
import sys
import time

from ptyrun import resident_kb, start

pid, console, _ = start(sys.argv[1:])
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
print(f'VmRSS: {resident_kb(pid)} kB')
os.kill(pid, 9)
