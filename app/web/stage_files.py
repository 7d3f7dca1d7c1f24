#!/usr/bin/env python3
"""Copies the files of a folder that end in SUFFIX into OUT (made afresh), each with its gzip
form NAME.gz beside it (written after it, so never older), for tazo-server to send.

    stage_files.py SOURCE OUT SUFFIX STAMP
"""
import gzip
import pathlib
import shutil
import sys


def main() -> int:
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    source, out, suffix, stamp = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3], sys.argv[4]
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    count = raw = packed = 0
    for f in sorted(source.iterdir()):
        if not f.is_file() or not f.name.endswith(suffix):
            continue
        data = f.read_bytes()
        (out / f.name).write_bytes(data)
        # mtime=0: the same file gives the same bytes.
        small = gzip.compress(data, compresslevel=9, mtime=0)
        (out / (f.name + ".gz")).write_bytes(small)
        count, raw, packed = count + 1, raw + len(data), packed + len(small)
    pathlib.Path(stamp).touch()
    print(f"stage_files.py: {count} files into {out}, {raw // 1024} KB, gzipped {packed // 1024} KB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
