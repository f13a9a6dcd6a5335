# SPDX-License-Identifier: LGPL-2.1-or-later
"""The library's messages reach the "framefx" logger, from the thread that
processes the frame with the interpreter lock released."""
import os
import subprocess
import sys

# In a child process: the address-space limit that makes the library's
# allocations fail must not reach the other tests.
SHORT_OF_MEMORY = r"""
import logging, resource, threading, numpy, framefx
records = []
class Keep(logging.Handler):
    def emit(self, record):
        records.append((record.levelname, record.getMessage(), threading.get_ident()))
logging.getLogger("framefx").addHandler(Keep())
frame = numpy.full((4096, 4096, 4), 7, numpy.uint8)
effect = framefx.Effect(4096, 4096, effects=[5])
size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + (40 << 20), resource.RLIM_INFINITY))
try:
    effect.process(frame, "rgba")
    outcome = "processed"
except MemoryError as error:
    outcome = "MemoryError: " + str(error)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(outcome)
for level, message, thread in records:
    print(level, message, thread == threading.get_ident())
print("untouched" if (frame == 7).all() else "changed")
"""


def test_a_failed_allocation_is_logged_and_raised():
    run = subprocess.run([sys.executable, "-c", SHORT_OF_MEMORY], capture_output=True,
                         text=True, env=os.environ, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [
        "MemoryError: no memory for the frame's pictures",
        "ERROR framefx: cannot allocate the staging pictures; frames pass without effects True",
        "untouched",
    ]
    assert run.stderr == ""
