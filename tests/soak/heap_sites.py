#!/usr/bin/env python3
"""Heap by allocation site over a soak run recorded with --heaptrack.

    tests/soak/heap_sites.py FILE.zst [SECONDS ...]

Turns heaptrack's record into massif snapshots (heaptrack_print) and prints,
for the snapshots nearest the given viewer ages (the "viewer N s" of the soak's
sample lines; by default ten spread over the run), the heap held by each
allocation site: the function that called the allocator, with the library it
is in, so that a site that grows stands out and the driver's sites are told
from the viewer's own. Sites under 1 % of the heap are summed in one line.
"""
import os
import re
import subprocess
import sys
import tempfile


def snapshots(massif_path):
    """Yields (seconds, total bytes, {site: bytes}) for each detailed snapshot."""
    time = total = None
    sites = None
    with open(massif_path, errors="replace") as f:
        for line in f:
            if line.startswith("time="):
                if sites is not None:
                    yield time, total, sites
                time, total, sites = float(line[5:]), 0, None
            elif line.startswith("mem_heap_B="):
                total = int(line[11:])
            elif line.startswith("heap_tree=detailed"):
                sites = {}
            elif sites is not None and line.startswith(" n") and not line.startswith("  "):
                m = re.match(r" n\d+: (\d+) (.*)", line.rstrip("\n"))
                if m:
                    sites[site_name(m.group(2))] = sites.get(site_name(m.group(2)), 0) + int(m.group(1))
    if sites is not None:
        yield time, total, sites


def site_name(text):
    """'0x1234: func(args) (in /usr/lib/x/libfoo.so.1)' -> 'func [libfoo]'."""
    if text.startswith("in ") and "places" in text:
        return "(below 1 %)"
    text = re.sub(r"^0x[0-9a-f]+: ", "", text)
    module = ""
    m = re.search(r"\(in ([^)]*)\)$", text)
    if m:
        module = os.path.basename(m.group(1)).split(".so")[0]
        text = text[: m.start()].strip()
    else:
        m = re.search(r"\(([^()]*):\d+\)$", text)
        if m:
            module = os.path.basename(m.group(1))
            text = text[: m.start()].strip()
    text = re.sub(r"\(.*\)$", "", text)  # argument lists
    return f"{text[:70]} [{module}]" if module else text[:80]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    record = sys.argv[1]
    wanted = [float(a) for a in sys.argv[2:]]
    with tempfile.TemporaryDirectory() as work:
        massif = os.path.join(work, "massif")
        subprocess.run(["heaptrack_print", "-f", record, "--print-massif", massif, "--massif-threshold", "1",
                        "--massif-detailed-freq", "1", "-p", "0", "-a", "0", "-T", "0"],
                       check=True, stdout=subprocess.DEVNULL)
        shots = list(snapshots(massif))
    if not shots:
        sys.exit("no detailed snapshot in the record")
    if not wanted:
        end = shots[-1][0]
        wanted = [end * (i + 1) / 10 for i in range(10)]
    chosen = [min(shots, key=lambda s: abs(s[0] - t)) for t in wanted]
    names = sorted({n for _, _, sites in chosen for n in sites},
                   key=lambda n: -max(sites.get(n, 0) for _, _, sites in chosen))
    print("kB at viewer age (s):".ljust(84) + "".join(f"{t:>9.0f}" for t, _, _ in chosen))
    print("heap in use".ljust(84) + "".join(f"{total / 1024:>9.0f}" for _, total, _ in chosen))
    for n in names:
        print(n.ljust(84) + "".join(f"{sites.get(n, 0) / 1024:>9.0f}" for _, _, sites in chosen))


if __name__ == "__main__":
    main()
