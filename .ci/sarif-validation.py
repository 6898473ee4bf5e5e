#!/usr/bin/env python3
"""Reads the multitool's validation log and fails on any error it reports
(the multitool exits with 0 whatever it found; see check-sarif).

   usage: sarif-validation.py <validation log> <files validated>
"""
import json
import sys

log = json.load(open(sys.argv[1], encoding="utf-8"))
errors, warnings = [], 0
for run in log["runs"]:
    for result in run.get("results", []):
        level = result.get("level", "warning")
        if level == "error":
            place = result["locations"][0]["physicalLocation"]
            where = place["artifactLocation"]["uri"]
            line = place.get("region", {}).get("startLine", "?")
            rule = result.get("ruleId", "?")
            arguments = result.get("message", {}).get("arguments", [])
            errors.append(f"{where}({line}): error {rule}: {arguments}")
        elif level == "warning":
            warnings += 1
    for invocation in run.get("invocations", []):
        for notification in invocation.get("toolExecutionNotifications", []):
            if notification.get("level") == "error":
                errors.append("multitool: " + notification["message"]["text"])
for error in errors:
    print(error, file=sys.stderr)
print(f"check-sarif: {sys.argv[2]} files, {len(errors)} errors, {warnings} warnings")
sys.exit(1 if errors else 0)
