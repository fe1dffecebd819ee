#!/usr/bin/env python3
"""The include-order check, run over small trees made for each case."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # leaves the source tree as it was
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_include_order as check  # noqa: E402


def make_tree(root, files):
    """files: repository path -> the headers it includes."""
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write("#pragma once\n" + "".join('#include "%s"\n' % header for header in includes))


class TableTest(unittest.TestCase):
    def test_a_table_that_runs_one_way_passes_and_any_loop_is_named(self):
        rows = [
            ("one way", {"a": [], "b": ["a"], "c": ["b", "a"]}, None),
            ("two folders on each other", {"a": ["b"], "b": ["a"]}, "a -> b -> a"),
            ("a loop through three", {"a": ["c"], "b": ["a"], "c": ["b"]}, "a -> c -> b -> a"),
            ("a folder on itself", {"a": ["a"]}, "a -> a"),
            ("a loop below a folder that is not in it", {"top": ["a"], "a": ["b"], "b": ["a"]}, "a -> b -> a"),
        ]
        for name, table, loop in rows:
            with self.subTest(name):
                found = check.table_problems(table)
                if loop is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(found, ["the table runs in a loop: " + loop])

    def test_a_folder_built_on_that_is_not_listed_is_named(self):
        self.assertEqual(check.table_problems({"a": ["gone"]}), ["a builds on gone, which is not listed"])

    def test_the_projects_table_runs_one_way(self):
        self.assertEqual(check.table_problems(check.BUILDS_ON), [])


class IncludeTest(unittest.TestCase):
    """Includes planted in a tree of the project's own folders, judged by the project's table."""

    def refused(self, path, header):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {path: [header]})
            return [(found[0], found[2]) for found in check.back_includes(root, check.BUILDS_ON)] == [(path, header)]

    def test_each_pair_is_allowed_one_way_only(self):
        # (a file of the upper folder, a file of the folder below it): the
        # upper one may include the lower one's header, never the other way.
        pairs = [
            ("CLDCore/Contracts/C.h", "CLDCore/Utility/U.h"),
            ("CLDCore/Serialization/S.h", "CLDCore/Utility/U.h"),
            ("CLDCore/ObjectCache/O.h", "CLDCore/Utility/U.h"),
            ("CLDCore/Networking/N.h", "CLDCore/Serialization/S.h"),
            ("CLDCore/Service/S.h", "CLDCore/Contracts/C.h"),
            ("CLDStorage/Client/C.h", "CLDStorage/Model/M.h"),
            ("CLDStorage/Model/M.h", "CLDCore/Utility/U.h"),
            ("CLDStorage/TransferManager/T.h", "CLDCore/ObjectCache/O.h"),
            ("app/screens/S.h", "app/controls/C.h"),
            ("app/controls/C.h", "app/audio/A.h"),
            ("app/session/S.h", "app/networking/N.h"),
            ("app/services/S.h", "CLDStorage/TransferManager/T.h"),
            ("app/Main.h", "app/screens/S.h"),
            ("platform/ui/V.h", "platform/foundation/F.h"),
        ]
        for upper, lower in pairs:
            with self.subTest(upper + " over " + lower):
                self.assertFalse(self.refused(upper, lower))
                self.assertTrue(self.refused(lower, upper))

    def test_folders_side_by_side_include_neither_way(self):
        siblings = [
            ("CLDCore/Serialization/S.h", "CLDCore/ObjectCache/O.h"),
            ("CLDCore/Contracts/C.h", "CLDCore/Serialization/S.h"),
            ("CLDStorage/PreSignedURL/P.h", "CLDStorage/TransferManager/T.h"),
            ("app/session/S.h", "app/controls/C.h"),
        ]
        for one, other in siblings:
            with self.subTest(one + " and " + other):
                self.assertTrue(self.refused(one, other))
                self.assertTrue(self.refused(other, one))

    def test_a_subfolder_counts_as_its_parent(self):
        self.assertTrue(self.refused("CLDCore/Utility/detail/D.h", "CLDCore/Contracts/C.h"))
        self.assertFalse(self.refused("CLDCore/Contracts/C.h", "CLDCore/Utility/detail/D.h"))

    def test_headers_of_folders_not_listed_are_not_judged(self):
        self.assertFalse(self.refused("CLDCore/Utility/U.h", "thirdparty/T.h"))


class IncludeFormTest(unittest.TestCase):
    """Every way of writing an include is read as the compiler reads it: the
    same back include is refused however it is spelled, and the same
    downward one passes."""

    BACK = "CLDCore/Utility/U.h"  # a file of the lower folder, including upwards
    UP = "CLDCore/Contracts/C.h"  # the header of the upper folder

    def found(self, files, path):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                full = os.path.join(root, name)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as out:
                    out.write(text)
            return [(found[0], found[2]) for found in check.back_includes(root, check.BUILDS_ON) if found[0] == path]

    def test_each_spelling_of_a_back_include_is_refused(self):
        rows = [
            ("quoted from the root", '#include "CLDCore/Contracts/C.h"'),
            ("in angle brackets from the root", "#include <CLDCore/Contracts/C.h>"),
            ("quoted, climbing out of the folder", '#include "../Contracts/C.h"'),
            ("quoted, beside the file then climbing", '#include "./../Contracts/C.h"'),
            ("quoted, down then up again", '#include "detail/../../Contracts/C.h"'),
            ("quoted, climbing to the root and down", '#include "../../CLDCore/Contracts/C.h"'),
            ("spaced around the hash", '  #  include   "../Contracts/C.h"'),
            ("the next-in-path spelling", "#include_next <CLDCore/Contracts/C.h>"),
            ("followed by a comment", '#include <CLDCore/Contracts/C.h> // a loop'),
        ]
        for name, line in rows:
            for header_exists in (True, False):
                with self.subTest(name, header_exists=header_exists):
                    files = {self.BACK: line + "\n"}
                    if header_exists:
                        files[self.UP] = "#pragma once\n"
                    self.assertEqual(self.found(files, self.BACK), [(self.BACK, self.UP)])

    def test_each_spelling_of_a_downward_include_passes(self):
        rows = [
            '#include "CLDCore/Utility/U.h"',
            "#include <CLDCore/Utility/U.h>",
            '#include "../Utility/U.h"',
            '#include "U.h"',  # beside the file: its own folder
        ]
        for line in rows:
            with self.subTest(line):
                files = {self.UP: line + "\n", self.BACK: "#pragma once\n"}
                self.assertEqual(self.found(files, self.UP), [])

    def test_a_quoted_name_found_beside_the_file_is_that_file(self):
        # "Contracts/C.h" beside a file of CLDCore is CLDCore/Contracts/C.h,
        # not a folder "Contracts" at the root.
        files = {"CLDCore/Utility/U.h": '#include "../Contracts/C.h"\n', "CLDCore/Contracts/C.h": "#pragma once\n",
                 "CLDCore/X.h": "#pragma once\n"}
        self.assertEqual(self.found(files, "CLDCore/Utility/U.h"), [("CLDCore/Utility/U.h", "CLDCore/Contracts/C.h")])
        files = {"CLDCore/Utility/U.h": '#include "detail/D.h"\n', "CLDCore/Utility/detail/D.h": "#pragma once\n"}
        self.assertEqual(self.found(files, "CLDCore/Utility/U.h"), [])

    def test_system_headers_and_names_that_leave_the_repository_are_not_judged(self):
        for line in ("#include <map>", '#include "../../../../outside/C.h"', "#include <../CLDCore/Contracts/C.h>",
                     "// #include <CLDCore/Contracts/C.h>", "#include SOME_MACRO"):
            with self.subTest(line):
                self.assertEqual(self.found({self.BACK: line + "\n"}, self.BACK), [])


class TreeTest(unittest.TestCase):
    TABLE = {"lib/low": [], "lib/high": ["lib/low"]}

    def problems(self, files, folders=()):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            for folder in folders:
                os.makedirs(os.path.join(root, folder), exist_ok=True)
            return check.problems(root, self.TABLE)

    def test_a_tree_that_keeps_to_the_table_passes(self):
        self.assertEqual(self.problems({"lib/low/L.h": [], "lib/high/H.h": ["lib/low/L.h"]}), [])

    def test_a_loop_planted_between_two_folders_is_reported(self):
        found = self.problems({"lib/low/L.h": ["lib/high/H.h"], "lib/high/H.h": ["lib/low/L.h"]})
        self.assertEqual(found, ["lib/low/L.h:2 includes lib/high/H.h, from lib/high, which it does not build on"])

    def test_a_new_folder_with_sources_must_be_listed(self):
        found = self.problems({"lib/low/L.h": [], "lib/high/H.h": [], "lib/new/N.h": ["lib/high/H.h"]})
        self.assertEqual(found, ["lib/new holds sources but is not listed"])
        # A folder of other files only is not a folder of the libraries.
        self.assertEqual(self.problems({"lib/low/L.h": [], "lib/high/H.h": []}, folders=["lib/notes"]), [])

    def test_a_header_listed_on_its_own_is_open_to_its_users_alone(self):
        table = {"lib/low/Locks.h": [], "lib/low": ["lib/low/Locks.h"], "lib/high": ["lib/low/Locks.h"]}
        rows = [
            ("the header, from a folder built on it", {"lib/low/Locks.h": [], "lib/low/L.h": [],
                                                       "lib/high/H.h": ["lib/low/Locks.h"]}, []),
            ("the rest of its folder, from there", {"lib/low/Locks.h": [], "lib/low/L.h": [],
                                                    "lib/high/H.h": ["lib/low/L.h"]},
             ["lib/high/H.h:2 includes lib/low/L.h, from lib/low, which it does not build on"]),
            ("the header gone", {"lib/low/L.h": [], "lib/high/H.h": []}, ["lib/low/Locks.h is listed but not there"]),
        ]
        for name, files, expected in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                make_tree(root, files)
                self.assertEqual(check.problems(root, table), expected)

    def test_a_listed_folder_that_is_gone_is_reported(self):
        self.assertEqual(self.problems({"lib/low/L.h": []}), ["lib/high is listed but not there"])

    def test_a_loop_in_the_table_is_reported_before_the_files_are_read(self):
        with tempfile.TemporaryDirectory() as root:
            found = check.problems(root, {"a": ["b"], "b": ["a"]})
        self.assertEqual(found, ["the table runs in a loop: a -> b -> a"])


if __name__ == "__main__":
    unittest.main()
