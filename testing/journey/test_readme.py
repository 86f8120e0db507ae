"""The README's list of the journey's summary fields is the list the journey prints."""
import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def printed_fields():
    with open(os.path.join(HERE, "journey.py"), encoding="utf-8") as f:
        source = f.read()
    body = source[source.index("def print_summary"):]
    body = body[:body.index("\ndef ")]
    return re.findall(r'print\("  ([a-z ]+):', body)


def readme_fields():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    block = text[text.index("a\nsummary with these fields:"):]
    block = block[:block.index("\n\n")]
    return re.findall(r"^- `([a-z ]+):`", block, re.M)


class ReadmeSummary(unittest.TestCase):
    def test_the_readme_names_every_field_the_summary_prints_in_its_order(self):
        printed = printed_fields()
        self.assertGreaterEqual(len(printed), 5, printed)
        self.assertEqual(readme_fields(), printed)


if __name__ == "__main__":
    unittest.main()
