#!/usr/bin/env python3
"""Checks our baseline states against the multitool's result matching, pair
by pair (see check-sarif): its match-results-forward, given the previous log
and the current log's current results, marks as new and as absent exactly
the results that we mark so, and the ones that we mark unchanged or updated
as neither, matched by their partialFingerprints.

   usage: sarif-match.py <multitool> <scratch folder> (<previous> <current>)...
"""
import collections
import json
import os
import subprocess
import sys

tool, scratch, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
FINGERPRINT = "kyrIssueKey/v1"


def results_of(log):
    return [result for run in log["runs"] for result in run.get("results", [])]


def fingerprint(result, where):
    value = result.get("partialFingerprints", {}).get(FINGERPRINT)
    if not isinstance(value, str):
        raise ValueError(f"{where}: a result without partialFingerprints[{FINGERPRINT!r}]")
    return value


def place(result):
    """What the multitool may pair results by besides their fingerprints:
    the rule and the objects."""
    objects = tuple(
        logical.get("fullyQualifiedName")
        for location in result.get("locations", [])
        for logical in location.get("logicalLocations", []))
    return result.get("ruleId"), objects


def current_results(path):
    """The log as its session saw it: the current results, without the states
    that our comparison gave them and without the baseline's absent ones."""
    with open(path, encoding="utf-8") as f:
        log = json.load(f)
    for run in log["runs"]:
        run.pop("baselineGuid", None)
        run["results"] = [r for r in run.get("results", []) if r.get("baselineState") != "absent"]
        for result in run["results"]:
            result.pop("baselineState", None)
    return log


def group_of(state):
    # The multitool marks no result "updated": a matched result is either.
    return "matched" if state in ("unchanged", "updated") else str(state)


def check(n, previous_path, current_path):
    """The problems of one pair; none when the multitool agrees."""
    with open(current_path, encoding="utf-8") as f:
        ours = json.load(f)
    problems = []
    if not any("baselineGuid" in run for run in ours["runs"]):
        problems.append("no baselineGuid: not an export against a baseline")
    if any(r.get("baselineState") not in ("new", "unchanged", "updated", "absent")
           for r in results_of(ours)):
        problems.append("a result without a baseline state of ours")

    previous, current = current_results(previous_path), current_results(current_path)
    given = [os.path.join(scratch, f"{n}.previous.sarif"), os.path.join(scratch, f"{n}.current.sarif")]
    for log, path in zip((previous, current), given):
        with open(path, "w", encoding="utf-8") as f:
            json.dump(log, f)
    matched = os.path.join(scratch, f"{n}.matched.sarif")
    run = subprocess.run(
        [tool, "match-results-forward", "--previous", given[0], "--output-file-path", matched,
         given[1]],
        env=dict(os.environ, DOTNET_SYSTEM_GLOBALIZATION_INVARIANT="1"),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    if run.returncode != 0 or not os.path.isfile(matched):
        print(run.stdout, file=sys.stderr)
        return problems + ["match-results-forward did not run to its end"], ""
    with open(matched, encoding="utf-8") as f:
        theirs = results_of(json.load(f))

    # A place that more than one issue holds, in either log or across them,
    # is ambiguous to the multitool: its issues are left out.
    keys_at = collections.defaultdict(set)
    held = collections.Counter()
    for label, log, path in (("previous", previous, previous_path),
                             ("current", current, current_path)):
        for result in results_of(log):
            keys_at[place(result)].add(fingerprint(result, path))
            held[(label, place(result))] += 1
    ambiguous = set()
    for where, keys in keys_at.items():
        if len(keys) > 1 or held[("previous", where)] > 1 or held[("current", where)] > 1:
            ambiguous |= keys

    def grouped(results, where):
        groups = collections.defaultdict(collections.Counter)
        for result in results:
            key = fingerprint(result, where)
            if key not in ambiguous:
                groups[group_of(result.get("baselineState"))][key] += 1
        return groups

    our_groups, their_groups = grouped(results_of(ours), current_path), grouped(theirs, matched)
    for group in sorted(set(our_groups) | set(their_groups)):
        if our_groups[group] != their_groups[group]:
            only_ours = sorted((our_groups[group] - their_groups[group]).elements())
            only_theirs = sorted((their_groups[group] - our_groups[group]).elements())
            problems.append(f"{group}: ours only {only_ours}, the multitool's only {only_theirs}")
    counts = ", ".join(f"{sum(our_groups[g].values())} {g}" for g in ("new", "absent", "matched"))
    return problems, f"{counts}; {len(ambiguous)} keys left out that share a place"


failed = False
for n in range(0, len(paths), 2):
    previous_path, current_path = paths[n], paths[n + 1]
    try:
        problems, summary = check(n // 2, previous_path, current_path)
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as error:
        problems, summary = [str(error)], ""
    for problem in problems:
        print(f"check-sarif: {previous_path} -> {current_path}: {problem}", file=sys.stderr)
    if problems:
        failed = True
    else:
        print(f"check-sarif: {current_path}: the multitool's result matching agrees: {summary}")
sys.exit(1 if failed else 0)
