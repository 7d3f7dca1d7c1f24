#!/usr/bin/env python3
"""Holds the code to the layering: which folder may use which.

Reads every #include "..." of the project's sources and the tazo_* link lists of the CMake
files, maps each to the folders at both ends, and fails with the file and line of every edge
that the table below does not allow. Run from anywhere: python3 scripts/check-layering.py
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Folder -> the folders it may use. A module may always use itself. Dependencies point down:
# app -> (ui, scan) -> account -> core -> content -> platform; server uses content and the
# games-services layer (its token signer, for the sign-in issuer).
PLATFORM_BASE = {"platform/engine"}
ALLOWED = {
    "platform/engine": set(),
    "platform/json": set(),
    "platform/nrbf": set(),
    "platform/trackerdata": set(),
    "platform/gamesvc": set(),
    "platform/web": PLATFORM_BASE,
    "platform/render": PLATFORM_BASE | {"platform/ar"},
    "platform/permissions": PLATFORM_BASE,
    "platform/ar": PLATFORM_BASE | {"platform/trackerdata", "platform/permissions"},
    # Pictures are read through the render layer's one decoder.
    "platform/vision": PLATFORM_BASE | {"platform/trackerdata", "platform/ar", "platform/render"},
    "content": set(),
    "core": PLATFORM_BASE,
    "account/records": {"content", "platform/json", "platform/nrbf"},
    "account/services": {"account/records", "core", "content", "platform/engine", "platform/gamesvc",
                         "platform/web"},
    "account/manager": {"account/records", "account/services", "core", "content", "platform/engine",
                        "platform/json", "platform/web"},
    "scan/model": {"platform/engine", "platform/render"},
    "scan/ar": {"account/manager", "account/records", "core", "content", "platform/engine", "platform/ar",
                "platform/render", "platform/json", "platform/web", "platform/permissions"},
    "ui/loading": {"core", "platform/engine"},
    "ui/menu": {"account/manager", "account/records", "core", "content", "platform/engine",
                "platform/render"},
    "server": {"content", "platform/gamesvc"},
    "server/testkit": set(),
    "tools/vision": {"platform/vision", "platform/trackerdata", "platform/ar", "platform/engine", "content"},
    "tools/art": {"platform/render", "content"},
    "tools/web": {"platform/render"},
    "testing": {"platform/trackerdata", "account/records"},
}
# The scenes and the player reach image recognition only through the AR layer's seam; the
# play command registers the recogniser at its start (app/commands/play.cpp), and the commands
# may use it.
ALLOWED["app/scenes"] = {m for m in ALLOWED if not m.startswith(("server", "tools", "testing", "platform/vision"))}
ALLOWED["app/player"] = ALLOWED["app/scenes"] | {"app/scenes", "server"}
# The page (app/web) is the app's third home beside the player and the desktop window: the
# scenes (whose target app/ defines), the screen description of the player, and the
# recogniser it registers at the seam; never the server.
ALLOWED["app/web"] = ALLOWED["app/scenes"] | {"app", "app/scenes", "app/player", "platform/vision"}
ALLOWED["app"] = ALLOWED["app/player"] | {"app/player", "platform/vision"}
ALLOWED["app/commands"] = ALLOWED["app"] | {"app"}
# Tests, benchmarks and fuzz targets may use anything but each other's folders.
FREE = ("tests", "bench", "fuzz")
MODULES = sorted(ALLOWED, key=len, reverse=True)
SOURCE_DIRS = ["platform", "content", "core", "account", "scan", "ui", "app", "server", "tools", "testing"]


def module_of(rel: str):
    for m in MODULES:
        if rel == m or rel.startswith(m + "/"):
            return m
    return None


def check_edge(problems, where, src, dst, what):
    if dst is None or src == dst:
        return
    if src.startswith(FREE):
        if dst.startswith(FREE) and dst.split("/")[0] != src.split("/")[0]:
            problems.append(f"{where}: {src} uses {dst} ({what}): tests, benches and fuzz targets share testing/")
        return
    if dst.startswith(FREE):
        problems.append(f"{where}: {src} uses {dst} ({what}): shipped code never uses tests, benches or fuzz targets")
        return
    if dst not in ALLOWED.get(src, set()):
        problems.append(f"{where}: {src} may not use {dst} ({what})")


def owner(rel: str):
    top = rel.split("/")[0]
    if top in FREE:
        parts = rel.split("/")
        return "/".join(parts[:-1]) if len(parts) > 1 else top
    return module_of(rel)


def main() -> int:
    problems = []
    include_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    files = []
    for d in SOURCE_DIRS + list(FREE):
        files += [p for p in (ROOT / d).rglob("*") if p.suffix in (".cpp", ".hpp", ".h")]
    for path in sorted(files):
        rel = path.relative_to(ROOT).as_posix()
        src = owner(rel)
        if src is None:
            problems.append(f"{rel}: not in any folder of the layering table")
            continue
        for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = include_re.match(line)
            if not m:
                continue
            target = m.group(1)
            top = target.split("/")[0]
            if top in FREE:
                check_edge(problems, f"{rel}:{n}", src, "/".join(target.split("/")[:-1]), target)
            elif top in SOURCE_DIRS:
                check_edge(problems, f"{rel}:{n}", src, module_of(target), target)

    # Link lists: which folder defines each tazo_* target, then every tazo_* name a target links.
    defined = {}
    define_re = re.compile(r"\b(?:tazo_library|tazo_test|add_library|add_executable)\(\s*([A-Za-z0-9_\-]+)")
    cmake_files = sorted(p for d in SOURCE_DIRS + list(FREE) for p in (ROOT / d).rglob("CMakeLists.txt"))
    for path in cmake_files:
        for name in define_re.findall(path.read_text()):
            defined[name] = path.parent.relative_to(ROOT).as_posix()
    link_re = re.compile(r"\b(tazo(?:_[a-z0-9]+)+|tazo-server)\b")
    for path in cmake_files:
        folder = path.parent.relative_to(ROOT).as_posix()
        src = owner(folder + "/CMakeLists.txt")
        for n, line in enumerate(path.read_text().splitlines(), 1):
            code = line.split("#", 1)[0]
            for name in link_re.findall(code):
                if name in defined and name.startswith(("tazo_", "tazo-")):
                    dst_folder = defined[name]
                    dst = owner(dst_folder + "/CMakeLists.txt")
                    if src is not None and dst is not None and dst_folder != folder:
                        check_edge(problems, f"{folder}/CMakeLists.txt:{n}", src, dst, name)

    for p in problems:
        print(p)
    if problems:
        print(f"layering: {len(problems)} edge(s) against the table in scripts/check-layering.py")
        return 1
    print(f"layering: {len(files)} sources and {len(cmake_files)} CMake files keep to the table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
