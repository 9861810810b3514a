#!/usr/bin/env python3
"""Holds the architecture page and the README to their shape: the page opens with its map, no table
cell, list item or paragraph of the page runs over 80 words (the details belong in the headers'
opening comments), and every path either document names in backticks exists: from the checkout, as
a public header of the platform layer (plat/...), a program by its source, or below the folder the
section's heading names. Usage: tools/check_docs.py ROOT. Ends with 0 when all holds; otherwise it
prints one line per fault and ends with 1."""
import os
import re
import sys

WORD_LIMIT = 80


def units_of(path):
    """The table cells, list items and paragraphs of a Markdown file, code blocks left out."""
    units, paragraph = [], []

    def flush():
        if paragraph:
            units.append(' '.join(paragraph))
        paragraph.clear()

    with open(path, encoding='utf-8') as text:
        for line in text:
            if line.startswith('```') or (line.startswith('    ') and not paragraph):
                flush()
                continue
            stripped = line.strip()
            if not stripped:
                flush()
                continue
            if stripped.startswith('|'):
                flush()
                units.extend(cell for cell in stripped.strip('|').split('|') if cell.strip())
                continue
            if re.match(r'([-*]|\d+\.) ', stripped) or stripped.startswith('#'):
                flush()
            paragraph.append(stripped)
    flush()
    return units


def missing_paths(root, path):
    faults = []
    base = None
    with open(path, encoding='utf-8') as text:
        for number, line in enumerate(text, 1):
            heading = re.match(r'#+ .*?`([\w./-]+/)`', line)
            if heading:
                base = heading.group(1)
            elif line.startswith('## '):
                base = None
            for token in re.findall(r'`([^`\s]+)`', line):
                # Build outputs, places at run time, patterns and examples name no file of the tree.
                if ('<' in token or '*' in token or token.endswith(('.so', '.exe')) or token.startswith(('-', '_', '/'))
                        or token.startswith(('build', 'QIVPLAT_HOME', 'run/', 'foo', 'http', 'CX-'))):
                    continue
                if '/' not in token and not re.search(r'\.(h|cpp|py|sh|md|txt|inc|json|dict|supp|png)$', token):
                    continue
                plain = token.split(':')[0]
                tries = [plain, 'platform/include/' + plain, plain + '.cpp', plain + '.py']
                if base:
                    tries += [base + plain, base + 'source/' + plain, os.path.dirname(base.rstrip('/')) + '/' + plain]
                tries += [d + '/' + plain for d in ('platform', 'qiv/gui/base', 'qiv/gui/gui', 'qiv/gui', 'clients/common')]
                if not any(os.path.exists(os.path.join(root, t.rstrip('/'))) for t in tries):
                    faults.append(f'{os.path.relpath(path, root)}:{number}: `{token}` names no file of the tree')
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    page = os.path.join(root, 'docs', 'architecture.md')
    faults = []
    with open(page, encoding='utf-8') as text:
        first = next((line for line in text if line.startswith('## ')), '')
    if first.strip() != '## The map':
        faults.append(f'docs/architecture.md: its first section is "{first.strip()}", not "## The map"')
    for unit in units_of(page):
        words = len(unit.split())
        if words > WORD_LIMIT:
            faults.append(f'docs/architecture.md: {words} words in one place: {unit[:80]}...')
    for document in (page, os.path.join(root, 'README.md')):
        faults += missing_paths(root, document)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
