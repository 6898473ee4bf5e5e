#!/usr/bin/env python3
"""The lines of src/ and include/ that no test runs, with their text, from
gcovr's JSON report.

   usage: uncovered-lines.py <coverage.json>
"""
import json
import sys

uncovered = 0
for entry in sorted(json.load(open(sys.argv[1]))["files"], key=lambda e: e["file"]):
    missed = [line["line_number"] for line in entry["lines"]
              if line["count"] == 0 and not line["gcovr/noncode"] and not line["gcovr/excluded"]]
    if not missed:
        continue
    text = open(entry["file"], errors="replace").read().splitlines()
    for number in missed:
        print(f"{entry['file']}:{number}: {text[number - 1].strip()}")
    uncovered += len(missed)
print(f"({uncovered} lines)")
