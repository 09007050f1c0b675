# What the idle tools share: a program on a pty of its own, beside a second pty as its line.
import os
import pty


def start(args):
    """Runs args on a pty of its own, "@DEV@" in them replaced by the slave of a second pty
    (the serial line), whose master is held here. Returns (pid, console, line_master)."""
    line_master, line_slave = os.openpty()
    device = os.ttyname(line_slave)
    os.close(line_slave)
    command = [a.replace('@DEV@', device) for a in args]
    pid, console = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    return pid, console, line_master


def resident_kb(pid):
    """The program's VmRSS in KB, as /proc shows it."""
    with open(f'/proc/{pid}/status') as status:
        return [line.split()[1] for line in status if line.startswith('VmRSS')][0]
