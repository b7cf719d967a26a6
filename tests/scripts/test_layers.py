"""The program's folders form layers: each folder of app/ includes headers of its own and of the
folders listed before it in CMakeLists.txt's TERVAN_APP_FOLDERS, never of one listed after it (the
loop knows nothing of the relay, the settings or the status server that run on it)."""

import os
import re
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
APP = os.path.join(REPO, "app")


def folder_order():
    with open(os.path.join(REPO, "CMakeLists.txt")) as cmake:
        found = re.search(r"set\(TERVAN_APP_FOLDERS ([^)]*)\)", cmake.read())
    return found.group(1).split()


def upward_includes(order):
    """(file, included header, its folder) for every include of a folder above the file's own."""
    folder_of = {name: folder for folder in order for name in os.listdir(os.path.join(APP, folder))}
    found = []
    for level, folder in enumerate(order):
        for name in sorted(os.listdir(os.path.join(APP, folder))):
            with open(os.path.join(APP, folder, name), encoding="utf-8") as source:
                for header in re.findall(r'^#include "([^"]+)"', source.read(), re.MULTILINE):
                    other = folder_of.get(header)
                    if other is not None and order.index(other) > level:
                        found.append(("%s/%s" % (folder, name), header, other))
    return found


class LayerTest(unittest.TestCase):
    def test_every_folder_of_app_is_a_listed_layer(self):
        listed = folder_order()
        present = sorted(entry for entry in os.listdir(APP) if os.path.isdir(os.path.join(APP, entry)))
        self.assertEqual(sorted(listed), present)

    def test_no_folder_includes_a_folder_above_it(self):
        self.assertEqual(upward_includes(folder_order()), [])

    def test_the_check_sees_an_upward_include(self):
        # With the order turned upside down, the program's use of the loop is an upward include.
        reversed_order = list(reversed(folder_order()))
        self.assertIn(("program/tervanmain.cpp", "tervanloop.h", "loop"), upward_includes(reversed_order))

if __name__ == "__main__":
    unittest.main()
