#!/usr/bin/env python3
"""Reads a CSV report back with Python's csv module and compares it with the
rows expected of it.

usage: check-csv-report.py REPORT.csv EXPECTED.json [REPORT.sarif]

EXPECTED.json holds the rows, header first, as lists of strings; null stands
for a time stamp, which differs from run to run and must be a UTC time stamp
of the form YYYY-MM-DDThh:mm:ss.sssZ. Also checked: the byte order mark, CR LF
after every row, and that no field would run as a formula in a spreadsheet.
With REPORT.sarif, its results must be as many as the rows, with the same
texts, time stamps and read flags.
"""

import csv
import datetime
import io
import json
import re
import sys

BOM = b"\xef\xbb\xbf"
TIME_STAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def fail(message):
    print(f"check-csv-report: {message}", file=sys.stderr)
    sys.exit(1)


def read_rows(path):
    data = open(path, "rb").read()
    if not data.startswith(BOM):
        fail(f"{path} does not start with a UTF-8 byte order mark")
    text = data[len(BOM):].decode("utf-8")  # strict: a bad byte fails here
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    # No field of these rows holds a line break, so every line ends a row.
    if any("\n" in field or "\r" in field for row in rows for field in row):
        fail("a field holds a line break; this check expects none")
    lines = text.split("\n")
    if lines[-1] != "" or any(not line.endswith("\r") for line in lines[:-1]):
        fail(f"{path}: not every row ends with CR LF")
    return rows


def check_time_stamp(value, where):
    if not TIME_STAMP.fullmatch(value):
        fail(f"{where}: {value!r} is no UTC time stamp YYYY-MM-DDThh:mm:ss.sssZ")
    datetime.datetime.strptime(value, "%Y-%m-%dT%H:%M:%S.%fZ")  # a real date and time


def main():
    if len(sys.argv) not in (3, 4):
        fail(__doc__.splitlines()[3])
    report, expected_path = sys.argv[1], sys.argv[2]
    rows = read_rows(report)
    expected = json.load(open(expected_path, encoding="utf-8"))
    if len(rows) != len(expected):
        fail(f"{len(rows)} rows, {len(expected)} expected")
    for number, (row, want) in enumerate(zip(rows, expected), start=1):
        if len(row) != len(want):
            fail(f"row {number}: {len(row)} fields, {len(want)} expected: {row}")
        for column, (field, value) in enumerate(zip(row, want)):
            where = f"row {number}, {expected[0][column]}"
            if field.startswith(FORMULA_STARTS):
                fail(f"{where}: {field!r} would run as a formula")
            if value is None:
                check_time_stamp(field, where)
            elif field != value:
                fail(f"{where}: {field!r}, expected {value!r}")

    if len(sys.argv) == 4:
        sarif = json.load(open(sys.argv[3], encoding="utf-8"))
        results = sarif["runs"][0]["results"]
        header = rows[0]
        issues = [dict(zip(header, row)) for row in rows[1:]]
        if len(results) != len(issues):
            fail(f"{len(results)} SARIF results for {len(issues)} rows")
        for number, (result, issue) in enumerate(zip(results, issues), start=1):
            properties = result["properties"]
            if (result["message"]["text"] != issue["Text"]
                    or properties["timeStamp"] != issue["Time stamp"]
                    or properties["isRead"] != (issue["Read"] == "true")):
                fail(f"SARIF result {number} does not match row {number + 1}")
    print(f"check-csv-report: {report}: {len(rows) - 1} rows as expected")


if __name__ == "__main__":
    main()
