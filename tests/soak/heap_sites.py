#!/usr/bin/env python3
"""Heap by allocation site over a soak run recorded with --heaptrack.

    tests/soak/heap_sites.py FILE.zst [SECONDS ...]

For each viewer age given (the "viewer N s" of the soak's sample lines; by
default ten spread over the record) it cuts heaptrack's record at that moment
and has heaptrack_print list what is still allocated then, by the function
that called the allocator and the library it is in. One row a site, one
column a moment: a site that grows stands out, and the driver's sites
(swrast_dri, libGLX_mesa, ...) are told from the viewer's own (zarngl-*).
Sites under 64 kB at every moment are summed in the last row.
"""
import os
import re
import subprocess
import sys
import tempfile

UNITS = {"B": 1, "K": 1e3, "M": 1e6, "G": 1e9}


def size(text):
    return float(text[:-1]) * UNITS[text[-1]]


def cut_record(lines, millis, path):
    """Writes the record up to its first timestamp past millis (timestamps are 'c <hex ms>')."""
    with open(path, "w") as out:
        for line in lines:
            if line.startswith("c ") and int(line[2:], 16) > millis:
                break
            out.write(line)


def live_sites(path):
    """{site: bytes} still allocated at the end of the record, and the total."""
    text = subprocess.run(["heaptrack_print", "-f", path, "-l", "1", "-p", "0", "-a", "0", "-T", "0", "-s", "0"],
                          check=True, capture_output=True, text=True).stdout.splitlines()
    sites, total = {}, 0.0
    for i, line in enumerate(text):
        m = re.match(r"^(\S+) leaked over \d+ calls from$", line)
        if m and i + 2 < len(text):
            where = text[i + 1].strip()
            module = re.sub(r"^in ", "", text[i + 2].strip())
            name = f"{where[:60]} [{os.path.basename(module)}]"
            sites[name] = sites.get(name, 0) + size(m.group(1))
        m = re.match(r"^total memory leaked: (\S+)$", line)
        if m:
            total = size(m.group(1))
    return sites, total


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    record = subprocess.run(["zstd", "-dc", sys.argv[1]], capture_output=True, text=True).stdout.splitlines(True)
    end = max((int(l[2:], 16) for l in record if l.startswith("c ")), default=0) / 1000
    ages = [float(a) for a in sys.argv[2:]] or [end * (i + 1) / 10 for i in range(10)]
    columns = []
    with tempfile.TemporaryDirectory() as work:
        for age in ages:
            cut = os.path.join(work, "cut")
            cut_record(record, age * 1000, cut)
            columns.append(live_sites(cut))
    names = sorted({n for sites, _ in columns for n in sites}, key=lambda n: -max(s.get(n, 0) for s, _ in columns))
    width = 72
    print("kB live at viewer age (s)".ljust(width) + "".join(f"{a:>8.0f}" for a in ages))
    print("heap in use (all sites)".ljust(width) + "".join(f"{t / 1e3:>8.0f}" for _, t in columns))
    small = [0.0] * len(columns)
    for n in names:
        row = [s.get(n, 0) for s, _ in columns]
        if max(row) < 64e3:
            small = [a + b for a, b in zip(small, row)]
            continue
        print(n[:width - 1].ljust(width) + "".join(f"{v / 1e3:>8.0f}" for v in row))
    print("(sites under 64 kB)".ljust(width) + "".join(f"{v / 1e3:>8.0f}" for v in small))


if __name__ == "__main__":
    main()
