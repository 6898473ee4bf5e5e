#!/usr/bin/env python3
"""The layer check against small trees: a sound one passes, and each planted
include that breaks a rule is found, with the rule it breaks."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_layers  # noqa: E402

# A tree that keeps every rule, with one file of each kind that the rules
# tell apart: the umbrella headers, export headers, a private header included
# from beside it and by its path, a generated header, system headers.
SOUND = {
    "include/Platform/KyrAssert/Assert.h": '#include "Platform/KyrAssert/KyrAssertExport.h"\n',
    "include/Platform/KyrAssert/KyrAssertExport.h": "",
    "include/Platform/KyrDateTime/DateTime.h": "#include <cstdint>\n",
    "include/Core/KyrCoreExport.h": "",
    "include/Core/Utilities/Guid/Guid.h": '#include "Core/KyrCoreExport.h"\n#include <string>\n',
    "include/Application/Log/Issue/KyrIssueExport.h": "",
    "include/Application/Log/Issue/Model/Category.h":
        '#include "Core/Utilities/Guid/Guid.h"\n#include "Platform/KyrDateTime/DateTime.h"\n',
    "include/Application/Log/Issue/Broadcaster/ListenerInterface.h":
        '#include "Application/Log/Issue/KyrIssueExport.h"\n'
        '#include "Application/Log/Issue/Model/Category.h"\n',
    "include/Application/Log/Issue/Storage/Storage.h":
        '#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"\n',
    "include/Application/Log/Issue/File/IssueLog.h":
        '#include "Application/Log/Issue/Storage/Storage.h"\n',
    "include/KyrIssue.h": '#include "KyrIssueVersion.h"\n#include "Application/Log/Issue/Storage/Storage.h"\n',
    "include/KyrIssueFile.h": '#include "KyrIssue.h"\n#include "Application/Log/Issue/File/IssueLog.h"\n',
    "src/Platform/KyrAssert/Assert.cpp": '#include "Platform/KyrAssert/Assert.h"\n#include <unistd.h>\n',
    "src/Core/Utilities/Guid/Guid.cpp": '#include "Core/Utilities/Guid/Guid.h"\n#include <windows.h>\n',
    "src/Application/Log/Issue/Storage/IssueTable.h": '#include "Application/Log/Issue/Storage/Storage.h"\n',
    "src/Application/Log/Issue/Storage/Storage.cpp":
        '#include "IssueTable.h"\n#include "Platform/KyrAssert/Assert.h"\n',
    "src/Application/Log/Issue/Broadcaster/ProcessWideCall.h": "",
    "src/Application/Log/Issue/Broadcaster/Calls.cpp":
        '#include "Application/Log/Issue/Broadcaster/ProcessWideCall.h"\n',
    "src/Application/Log/Issue/File/IssueLog.cpp":
        '#include "Application/Log/Issue/File/IssueLog.h"\n  #  include <nlohmann/json.hpp>\n',
    # A private header that the library above may include too.
    "src/Core/Utilities/Guid/SeededGuidHash.h": "",
    "src/Application/Log/Issue/File/SarifReport.cpp":
        '#include "Core/Utilities/Guid/SeededGuidHash.h"\n',
    "tests/Support/IssueBuilders.h": '#include "Application/Log/Issue/Model/Category.h"\n',
    "tests/Core/GuidTest.cpp": '#include <gtest/gtest.h>\n#include "Support/IssueBuilders.h"\n',
}

# (what is planted, file, the line added to it, what the report must say).
PLANTED = [
    ("Platform on Core", "src/Platform/KyrAssert/Assert.cpp",
     '#include "Core/Utilities/Guid/Guid.h"', "KyrAssert may not include Core"),
    ("one Platform library on the other", "include/Platform/KyrDateTime/DateTime.h",
     '#include "Platform/KyrAssert/Assert.h"', "KyrDateTime may not include KyrAssert"),
    ("Core on the Application's export header", "include/Core/Utilities/Guid/Guid.h",
     '#include "Application/Log/Issue/KyrIssueExport.h"', "Core may not include KyrIssue"),
    ("Core on the umbrella header, by angle brackets", "src/Core/Utilities/Guid/Guid.cpp",
     "#include <KyrIssue.h>", "Core may not include KyrIssue"),
    ("KyrIssue on KyrIssueFile", "include/Application/Log/Issue/Storage/Storage.h",
     '#include "Application/Log/Issue/File/IssueLog.h"', "KyrIssue may not include KyrIssueFile"),
    ("the umbrella header on KyrIssueFile", "include/KyrIssue.h",
     '#include "KyrIssueFile.h"', "KyrIssue may not include KyrIssueFile"),
    ("the routing on the storage", "include/Application/Log/Issue/Broadcaster/ListenerInterface.h",
     '#include "Application/Log/Issue/Storage/Storage.h"', "the routing does not know the storage"),
    ("the model on the routing", "include/Application/Log/Issue/Model/Category.h",
     '#include "Application/Log/Issue/Broadcaster/ListenerInterface.h"',
     "the issue model is the bottom"),
    ("the library on the tests' support", "src/Application/Log/Issue/Storage/Storage.cpp",
     '#include "Support/IssueBuilders.h"', "include nothing of tests/"),
    ("the library on a test framework", "src/Application/Log/Issue/Storage/Storage.cpp",
     "#include <gmock/gmock.h>", "do not use a test framework"),
    ("a public header on a private one", "include/Application/Log/Issue/Storage/Storage.h",
     '#include "Application/Log/Issue/Storage/IssueTable.h"', "includes a private one"),
    ("a private header of another library", "src/Application/Log/Issue/File/IssueLog.cpp",
     '#include "Application/Log/Issue/Storage/IssueTable.h"', "a private header of KyrIssue"),
    ("a header that is not there", "src/Application/Log/Issue/Storage/Storage.cpp",
     '#include "Application/Log/Issue/Storage/Gone.h"', "names no file"),
]


def write(root, files):
    for relative, text in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


class LayerCheckTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.root = Path(self.directory.name)
        write(self.root, SOUND)

    def tearDown(self):
        self.directory.cleanup()

    def test_a_sound_tree_passes(self):
        self.assertEqual(check_layers.check(self.root), [])

    def test_each_planted_include_is_found_at_its_line(self):
        for what, relative, line, message in PLANTED:
            with self.subTest(what):
                path = self.root / relative
                path.write_text(SOUND[relative] + line + "\n", encoding="utf-8")
                try:
                    problems = check_layers.check(self.root)
                finally:
                    path.write_text(SOUND[relative], encoding="utf-8")
                number = SOUND[relative].count("\n") + 1
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(f"{relative}:{number}: "), problems[0])
                self.assertIn(message, problems[0])

    def test_a_file_outside_every_layer_is_refused(self):
        # A new top-level folder would otherwise escape every rule.
        write(self.root, {"src/Tools/Probe.cpp": '#include "Core/Utilities/Guid/Guid.h"\n'})
        problems = check_layers.check(self.root)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("src/Tools/Probe.cpp: lies in no layer", problems[0])

    def test_a_new_folder_of_the_library_takes_its_layer(self):
        # A new unit folder of KyrIssue is KyrIssue, under its rules at once.
        write(self.root, {"src/Application/Log/Issue/Triage/Triage.cpp":
                          '#include "Application/Log/Issue/Storage/Storage.h"\n'
                          '#include "Application/Log/Issue/File/IssueLog.h"\n'})
        problems = check_layers.check(self.root)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("Triage.cpp:2: ", problems[0])
        self.assertIn("KyrIssue may not include KyrIssueFile", problems[0])


if __name__ == "__main__":
    unittest.main(verbosity=0)
