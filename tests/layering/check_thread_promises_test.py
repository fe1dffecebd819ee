#!/usr/bin/env python3
"""The thread-promise check, run over small trees made for each case."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # leaves the source tree as it was
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_thread_promises as check  # noqa: E402

HEADER = "#pragma once\nclass Player {\npublic:\n    void play();\nprivate:\n    WT_SEQUENCE_AFFINITY(sequence_);\n};\n"
CHECKED = "#include \"app/audio/Player.h\"\nvoid Player::play() {\n    WT_ASSERT_ON_SEQUENCE(sequence_, \"Player\");\n}\n"
DEATH_TEST = ("TEST(PlayerDeathTest, Aborts) {\n    EXPECT_DEATH(playFromWorker(),\n"
              "                 \"Player::play called on thread 'worker'\");\n}\n")
UNTESTED = ["app/audio/Player.cpp:3 promises Player's thread but no death test under tests/ expects "
            "\"Player::<method> called on\""]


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
        player = {"app/audio/Player.h": HEADER, "app/audio/Player.cpp": CHECKED}
        rows = [
            ("a checked object without a death test is refused", player, UNTESTED),
            ("a death test expecting its message passes",
             dict(player, **{"tests/app_audio/PlayerTest.cpp": DEATH_TEST}), []),
            ("a row of expectEachAborts is a death test too",
             dict(player, **{"tests/app_audio/PlayerTest.cpp":
                             "expectEachAborts({{\"Player::play called on thread 'worker'\", [] {}}});\n"}), []),
            ("the message in a test that runs no death test does not count",
             dict(player, **{"tests/app_audio/PlayerTest.cpp": "EXPECT_EQ(log, \"Player::play called on x\");\n"}),
             UNTESTED),
            ("a death test of another object does not count",
             dict(player, **{"tests/app_audio/PlayerTest.cpp": DEATH_TEST.replace("Player::", "Recorder::")}),
             UNTESTED),
            ("an object named by a constant of its library is that name",
             {"app/audio/Player.h": HEADER,
              "app/audio/Names.h": "inline constexpr const char* kPlayerObject = \"Player\";\n",
              "app/audio/Player.cpp": CHECKED.replace("\"Player\"", "kPlayerObject")},
             UNTESTED),
            ("a name that is no constant of the library is refused",
             {"app/audio/Player.h": HEADER, "app/audio/Player.cpp": CHECKED.replace("\"Player\"", "name")},
             ["app/audio/Player.cpp:3 names its object with name, which is no string constant of its library"]),
            ("main-thread and one-thread checks are promises as well",
             {"app/audio/Mixer.cpp": "void Mixer::mix() {\n    WT_ASSERT_ON_MAIN_THREAD(\"Mixer\");\n}\n",
              "platform/store/Store.cpp": "void Store::save() {\n    WT_ASSERT_ON_SEQUENCE(thread_, \"Store\");\n}\n"},
             ["app/audio/Mixer.cpp:2 promises Mixer's thread but no death test under tests/ expects "
              "\"Mixer::<method> called on\"",
              "platform/store/Store.cpp:2 promises Store's thread but no death test under tests/ expects "
              "\"Store::<method> called on\""]),
            ("read checks promise the sequence as well and check its member",
             {"CLDCore/Models/Model.h": "class Model {\n    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(sequence_);\n};\n",
              "CLDCore/Models/Model.cpp": "Value Model::get() const {\n"
                                          "    WT_ASSERT_READ_ON_SEQUENCE(sequence_, kModel);\n}\n"
                                          "constexpr const char* kModel = \"Model\";\n"},
             ["CLDCore/Models/Model.cpp:2 promises Model's thread but no death test under tests/ expects "
              "\"Model::<method> called on\""]),
            ("a checker member that nothing in its library checks is refused",
             {"platform/store/Store.h": "class Store {\n    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);\n};\n"},
             ["platform/store/Store.h: Store declares the checker thread_ but nothing in platform/store checks it"]),
            ("the header's words promise nothing any more",
             {"app/audio/Sink.h": "// Main thread only (checked in debug builds).\nclass Sink {\n"
                                  "public:\n    void take() {}\n};\n"},
             []),
            ("checks in comments and the macros' own definitions are not promises",
             {"platform/runloop/SequenceAffinity.h":
                  "// Use WT_ASSERT_ON_MAIN_THREAD(\"Object\") instead.\n"
                  "#define WT_ASSERT_ON_SEQUENCE(affinity, object) (affinity).assertOnSequence((object), __func__)\n"
                  "#define WT_SEQUENCE_AFFINITY(name) ::platform::SequenceAffinity name\n"},
             []),
        ]
        for name, files, expected in rows:
            with self.subTest(name):
                self.assertEqual(problems(files), expected)


if __name__ == "__main__":
    unittest.main()
