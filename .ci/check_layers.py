#!/usr/bin/env python3
"""Checks that every #include of the libraries' sources (include/ and src/)
points down the layers, never up or sideways:

    KyrAssert, KyrDateTime   Platform/        nothing of the project
    Core                     Core/            the Platform libraries
    KyrIssue                 Application/Log/Issue/ (not File/), KyrIssue.h
                                              Core and Platform
    KyrIssueFile             Application/Log/Issue/File/, KyrIssueFile.h
                                              KyrIssue, Core and Platform

Inside KyrIssue, the issue model (Model/) includes nothing of the library but
itself and the export header, and the routing (Broadcaster/) does not include
the storage (Storage/), which sits on top of it. Nothing in the libraries
includes the tests, the benchmarks or the examples, or a test framework; a
public header includes no private header of src/ (it would not be
installed), and a private header is included only by its own library (Core's
by all of KyrIssue, of which it is a part; and the few in SHARED_PRIVATE,
which say why). A file
that lies in no layer, or an include of ours that names no file, is an error
too, so that a new folder cannot slip past the check.

    usage: check_layers.py [<repository root>]
"""

import os
import re
import sys
from pathlib import Path, PurePosixPath

# (layer, path prefixes relative to include/ and src/, layers it may include).
# A path belongs to the layer of its longest matching prefix.
LAYERS = [
    ("KyrAssert", ["Platform/KyrAssert/"], []),
    ("KyrDateTime", ["Platform/KyrDateTime/"], []),
    ("Core", ["Core/"], ["KyrAssert", "KyrDateTime"]),
    ("KyrIssue", ["Application/Log/Issue/", "KyrIssue.h", "KyrIssueVersion.h"],
     ["Core", "KyrAssert", "KyrDateTime"]),
    ("KyrIssueFile", ["Application/Log/Issue/File/", "KyrIssueFile.h"],
     ["KyrIssue", "Core", "KyrAssert", "KyrDateTime"]),
]

# Folders inside a layer that may not include some of its other folders:
# (folder, what it may not include, except, why).
FOLDER_RULES = [
    ("Application/Log/Issue/Model/", "Application/Log/Issue/",
     ["Application/Log/Issue/Model/", "Application/Log/Issue/KyrIssueExport.h"],
     "the issue model is the bottom of KyrIssue"),
    ("Application/Log/Issue/Broadcaster/", "Application/Log/Issue/Storage/", [],
     "the routing does not know the storage, which is one of its receivers"),
]

# Private headers that a library above their own may include too, as they hold
# only inline code and state of the including library's own: (header relative
# to src/, the layers that may include it, why).
SHARED_PRIVATE = [
    ("Core/Utilities/Guid/SeededGuidHash.h", ["KyrIssueFile"],
     "its keyed hash of Guids (inline code only) indexes the SARIF report's rules as it "
     "does the storage's"),
]

# Headers that the build generates (relative to the include root), by layer.
GENERATED = {"KyrIssueVersion.h": "KyrIssue"}

LIBRARY_ROOTS = ["include", "src"]

# Core is compiled into the KyrIssue library: its private headers (a lock with
# the thread-safety annotations, the keyed Guid hash) serve the whole library.
SHARED_LIBRARY = {"Core": "KyrIssue"}
# What a library must never include: the folders of the tests, benchmarks and
# examples, and the test frameworks.
OUTSIDE_ROOTS = ["tests", "bench", "examples"]
TEST_FRAMEWORKS = ("gtest/", "gmock/", "benchmark/")

SOURCE_SUFFIXES = {".h", ".hpp", ".hh", ".ipp", ".inl", ".cpp", ".cc", ".cxx"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(relative):
    """The layer of a path relative to include/ or src/, or None."""
    best = None
    for name, prefixes, _ in LAYERS:
        for prefix in prefixes:
            if relative == prefix or (prefix.endswith("/") and relative.startswith(prefix)):
                if best is None or len(prefix) > best[1]:
                    best = (name, len(prefix))
    return best[0] if best else None


def allowed(from_layer, to_layer):
    if from_layer == to_layer:
        return True
    return any(name == from_layer and to_layer in below for name, _, below in LAYERS)


def folder_rule_broken(source_rel, target_rel):
    for folder, banned, exceptions, why in FOLDER_RULES:
        if not source_rel.startswith(folder) or not target_rel.startswith(banned):
            continue
        if any(target_rel == e or (e.endswith("/") and target_rel.startswith(e))
               for e in exceptions):
            continue
        return why
    return None


def library_files(root):
    for top in LIBRARY_ROOTS:
        for dirpath, dirnames, filenames in os.walk(root / top):
            dirnames.sort()
            for filename in sorted(filenames):
                path = Path(dirpath) / filename
                if path.suffix in SOURCE_SUFFIXES:
                    yield top, path


def resolve(root, including, quoted, name):
    """Where an include of ours leads: (root folder, path relative to it), with
    root folder None for a generated header; or None for a header that is not
    the project's."""
    if quoted:
        beside = including.parent / name
        if beside.is_file():
            for top in LIBRARY_ROOTS + OUTSIDE_ROOTS:
                try:
                    return top, beside.resolve().relative_to((root / top).resolve()).as_posix()
                except ValueError:
                    pass
    for top in LIBRARY_ROOTS + OUTSIDE_ROOTS:
        if (root / top / name).is_file():
            return top, PurePosixPath(name).as_posix()
    if name in GENERATED:
        return None, name
    return None


def check(root):
    """Every broken rule of the tree at root, as "file:line: what" lines."""
    root = Path(root)
    problems = []
    for top, path in library_files(root):
        source_rel = path.relative_to(root / top).as_posix()
        where_file = path.relative_to(root).as_posix()
        source_layer = layer_of(source_rel)
        if source_layer is None:
            problems.append(f"{where_file}: lies in no layer (add its folder to LAYERS)")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quoted, name = match.group(1) == '"', match.group(2).strip()
            closing = '"' if quoted else ">"
            where = f"{where_file}:{number}: #include {match.group(1)}{name}{closing}"
            if name.startswith(TEST_FRAMEWORKS):
                problems.append(f"{where}: the libraries do not use a test framework")
                continue
            target = resolve(root, path, quoted, name)
            if target is None:
                if quoted:
                    problems.append(f"{where}: names no file of include/ or src/")
                continue
            target_top, target_rel = target
            if target_top in OUTSIDE_ROOTS:
                problems.append(f"{where}: the libraries include nothing of {target_top}/")
                continue
            target_layer = GENERATED.get(target_rel) if target_top is None else layer_of(target_rel)
            if target_layer is None:
                problems.append(f"{where}: {target_top}/{target_rel} lies in no layer")
                continue
            if not allowed(source_layer, target_layer):
                problems.append(f"{where}: {source_layer} may not include {target_layer}")
                continue
            if top == "include" and target_top == "src":
                problems.append(f"{where}: a public header includes a private one, "
                                "which is not installed")
                continue
            shared = any(target_rel == header and source_layer in layers
                         for header, layers, _ in SHARED_PRIVATE)
            if target_top == "src" and not shared and \
                    SHARED_LIBRARY.get(target_layer, target_layer) != \
                    SHARED_LIBRARY.get(source_layer, source_layer):
                problems.append(f"{where}: a private header of {target_layer}")
                continue
            why = folder_rule_broken(source_rel, target_rel)
            if why:
                problems.append(f"{where}: {why}")
    return problems


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    problems = check(root)
    for problem in problems:
        print(f"check-layers: {problem}", file=sys.stderr)
    if problems:
        return 1
    print("check-layers: every include points down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
