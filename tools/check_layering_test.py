#!/usr/bin/env python3
"""The layering check (scripts/check-layering) on small trees of its own: what it lets through, and
that each broken rule is found and named with its file, its include and the rule it breaks."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'scripts', 'check-layering')


class Tree:
    def __init__(self, root):
        self.root = root

    def write(self, path, text=''):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as out:
            out.write(text)

    def check(self):
        run = subprocess.run([sys.executable, CHECK, self.root], capture_output=True, text=True)
        return run.returncode, run.stdout.splitlines()


def include(*paths):
    return ''.join(f'#include "{p}"\n' for p in paths)


class CheckLayering(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.tree = Tree(self.temp.name)
        # A base library and a client library whose areas are in an order: low, mid, high.
        self.tree.write('lib/base/LAYERS', 'library base\norder core\n')
        self.tree.write('lib/base/core/core.h')
        self.tree.write('lib/base/core/private_internal.h')
        self.tree.write('lib/base/testing/helper.h')
        self.tree.write('app/LAYERS', 'library app\nuses base\norder low mid high\n')
        self.tree.write('app/low/low.h', include('lib/base/core/core.h'))
        self.tree.write('app/mid/mid.h', include('app/low/low.h'))
        self.tree.write('app/mid/mid.cpp', include('app/mid/mid.h'))
        self.tree.write('app/high/high.cpp', include('app/mid/mid.h', 'app/low/low.h'))
        self.tree.write('app/export.h')

    def tearDown(self):
        self.temp.cleanup()

    def assertBroken(self, *fragments):
        status, lines = self.tree.check()
        self.assertEqual(status, 1, lines)
        self.assertTrue(any(all(f in line for f in fragments) for line in lines), lines)

    def test_a_tree_that_keeps_its_rules_passes(self):
        # The root's public files may be included from every area, and may include every area.
        self.tree.write('app/low/uses_root.cpp', include('app/export.h'))
        self.tree.write('app/umbrella.h', include('app/high/high.h', 'app/low/low.h'))
        self.tree.write('app/high/high.h')
        self.assertEqual(self.tree.check(), (0, []))

    def test_a_lower_area_including_a_higher_one_is_named_with_its_file_include_and_rule(self):
        self.tree.write('app/low/back.cpp', '// a comment\n' + include('app/high/high.h'))
        self.assertBroken('app/low/back.cpp:2', '#include "app/high/high.h"', 'the area "low" of app may not '
                          'include its area "high"', 'app/LAYERS:3')

    def test_tests_keep_the_order_too_but_may_use_the_test_helpers(self):
        self.tree.write('app/low/low_test.cpp', include('app/testing/fixture.h', 'lib/base/testing/helper.h'))
        self.tree.write('app/testing/fixture.h', include('app/high/high.h'))
        self.assertEqual(self.tree.check(), (0, []))
        self.tree.write('app/low/back_test.cpp', include('app/mid/mid.h'))
        self.assertBroken('app/low/back_test.cpp:1', 'may not include its area "mid"')

    def test_test_helpers_are_for_tests_only(self):
        self.tree.write('app/mid/uses_helper.cpp', include('lib/base/testing/helper.h'))
        self.assertBroken('app/mid/uses_helper.cpp:1', 'the test helpers of base are for tests only')

    def test_a_library_not_in_the_uses_is_refused(self):
        self.tree.write('lib/base/core/up.cpp', include('app/low/low.h'))
        self.assertBroken('lib/base/core/up.cpp:1', 'base does not use app')

    def test_a_private_header_stays_in_its_library(self):
        self.tree.write('app/low/private.cpp', include('lib/base/core/private_internal.h'))
        self.assertBroken('app/low/private.cpp:1', 'a private header of base')

    def test_two_files_that_include_each_other_are_found(self):
        self.tree.write('app/mid/other.h', include('app/mid/mid.h'))
        self.tree.write('app/mid/mid.cpp', include('app/mid/mid.h', 'app/mid/other.h'))
        self.assertBroken('app/LAYERS', 'these files of app depend on each other', 'app/mid/mid, app/mid/other')

    def test_areas_whose_rules_depend_on_each_other_are_found(self):
        self.tree.write('app/LAYERS', 'library app\nuses base\narea low: high\narea mid: low\narea high: low mid\n')
        self.assertBroken('app/LAYERS', 'the areas depend on each other', 'high -> low -> high')

    def test_libraries_that_use_each_other_are_found(self):
        self.tree.write('lib/base/LAYERS', 'library base\nuses app\norder core\n')
        self.assertBroken('the libraries depend on each other')

    def test_an_area_without_a_rule_and_an_unknown_library_are_named(self):
        self.tree.write('app/extra/extra.cpp')
        self.tree.write('lib/base/LAYERS', 'library base\nuses nowhere\norder core\n')
        status, lines = self.tree.check()
        self.assertEqual(status, 1)
        self.assertTrue(any('app/extra/extra.cpp: its area "extra" has no rule' in line for line in lines), lines)
        self.assertTrue(any('uses "nowhere", which no LAYERS file names' in line for line in lines), lines)


if __name__ == '__main__':
    unittest.main()
