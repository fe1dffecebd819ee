#!/usr/bin/env python3
"""The thread-promise check, run over small trees made for each case."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # leaves the source tree as it was
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_thread_promises as check  # noqa: E402

PROMISING = "#pragma once\n// Plays sounds. Main thread only.\nclass Player {\npublic:\n    void play();\n};\n"
DEFINED = "#include \"app/audio/Player.h\"\nvoid Player::play() {\n}\n"
CHECKED = "#include \"app/audio/Player.h\"\nvoid Player::play() {\n    WT_ASSERT_ON_MAIN_THREAD(\"Player\");\n}\n"
REFUSED = ["app/audio/Player.h promises \"Main thread only\" but neither it nor app/audio/Player.cpp checks it "
           "with WT_ASSERT_ON_SEQUENCE or WT_ASSERT_ON_MAIN_THREAD"]


def problems(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        return check.problems(root)


class ThreadPromiseTest(unittest.TestCase):
    def test_each_branch_of_the_check(self):
        rows = [
            ("a promise that no source checks is refused",
             {"app/audio/Player.h": PROMISING, "app/audio/Player.cpp": DEFINED}, REFUSED),
            ("a source of the class that checks it passes",
             {"app/audio/Player.h": PROMISING, "app/audio/Player.cpp": CHECKED}, []),
            ("a check in an inline body of the header passes",
             {"app/audio/Player.h": PROMISING.replace(
                 "void play();", "void play() {\n        WT_ASSERT_ON_SEQUENCE(sequence_, \"Player\");\n    }")},
             []),
            ("a source that only calls the class is not its source",
             {"app/audio/Player.h": PROMISING, "app/audio/Player.cpp": DEFINED,
              "app/audio/Game.cpp": "void Game::start() {\n    WT_ASSERT_ON_MAIN_THREAD(\"Game\");\n"
                                    "    if (Player::shared().idle()) {\n        return;\n    }\n}\n"},
             REFUSED),
            ("a promise broken over two comment lines counts",
             {"app/audio/Player.h": PROMISING.replace("Main thread only.", "Main thread\n// only."),
              "app/audio/Player.cpp": DEFINED},
             REFUSED),
            ("a header of interfaces only is left to its implementations",
             {"app/audio/Sink.h": "// Main thread only.\nclass Sink {\npublic:\n    virtual void take() = 0;\n};\n"},
             []),
            ("a header that promises nothing is not judged",
             {"app/audio/Player.h": PROMISING.replace(" Main thread only.", ""), "app/audio/Player.cpp": DEFINED},
             []),
            ("the file of the macros is not judged by the words that describe them",
             {"platform/runloop/SequenceAffinity.h": "// Main thread only, as an example.\n"
                                                     "#define WT_ASSERT_ON_SEQUENCE(a, o) ((void)0)\n"},
             []),
        ]
        for name, files, expected in rows:
            with self.subTest(name):
                self.assertEqual(problems(files), expected)


if __name__ == "__main__":
    unittest.main()
