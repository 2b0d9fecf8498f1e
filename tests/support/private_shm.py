#!/usr/bin/env python3
"""Runs a command with an empty /dev/shm of its own: private_shm.py COMMAND...

JACK keeps its server registry, metadata database and segments in /dev/shm,
shared by every server of the machine, and servers started side by side break
each other's. Where the kernel allows a mount namespace (as root, or in a user
namespace that maps only ourselves) the command and its children get a tmpfs
there; otherwise the command runs as it is, and says so.
"""
import ctypes
import os
import sys

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_NOSUID = 0x2
MS_NODEV = 0x4
MS_REC = 0x4000
MS_PRIVATE = 1 << 18


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def enter_private_shm():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]
    uid, gid = os.getuid(), os.getgid()
    if libc.unshare(CLONE_NEWNS) != 0:
        if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
            return False
        try:
            write("/proc/self/setgroups", "deny")
            write("/proc/self/uid_map", f"{uid} {uid} 1")
            write("/proc/self/gid_map", f"{gid} {gid} 1")
        except OSError:
            return False
    # Private first, or the new mount would appear on the host as well.
    return (libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) == 0
            and libc.mount(b"tmpfs", b"/dev/shm", b"tmpfs", MS_NOSUID | MS_NODEV, b"mode=1777") == 0)


if not enter_private_shm():
    print("note: no private /dev/shm here; JACK servers share it with the machine's others", file=sys.stderr)
os.execvp(sys.argv[1], sys.argv[1:])
