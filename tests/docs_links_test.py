# SPDX-License-Identifier: LGPL-2.1-or-later
"""Keeps the documentation's links alive.

Every relative link and picture of README.md and docs/*.md must point at a
file of the repository, and an anchor (#...) at a heading of the page it
names, as the repository's web pages spell headings. Every page must be
reached from README.md. Elsewhere (scripts, packaging, code comments) every
mention of README.md or docs/<page>.md, anchor included, must still hold, and
every line of debian/*.docs must name a file.

Usage: docs_links_test.py SOURCE_DIR
"""

import glob
import os
import re
import sys

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target) and ![alt](target), an optional "title" after the target.
INLINE_LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
# A mention of a page outside the pages: README.md or docs/<page>.md.
MENTION = re.compile(r"(?<![\w.-])((?:[\w.-]+/)*(?:README|docs/[\w.-]+)\.md)(#[\w-]+)?")

# Headings as the web pages turn them into anchors.
SLUG_CASES = [
    ("The converter: fxhost", "the-converter-fxhost"),
    ("Hosts: ffmpeg, MLT, GStreamer (the frei0r filter)",
     "hosts-ffmpeg-mlt-gstreamer-the-frei0r-filter"),
    ("Saved projects, and the editors' own test", "saved-projects-and-the-editors-own-test"),
    ("`--demo` and `-y`", "--demo-and--y"),
    ("The [typed API](typed-api.md) and *its* errors", "the-typed-api-and-its-errors"),
    ("framefx_tests, 32-bit", "framefx_tests-32-bit"),
]

# Folders that hold build output or installed copies, not sources.
SKIPPED_FOLDERS = re.compile(r"^(\..*|build.*|obj-.*|__pycache__)$")


def slug(heading):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if match:
            if fence is None:
                fence = match.group(1)
            elif match.group(1) == fence:
                fence = None
            continue
        if fence is None:
            yield number, line


_anchors = {}


def anchors_of(path):
    if path not in _anchors:
        with open(path, encoding="utf-8") as page:
            text = page.read()
        seen = {}
        anchors = set()
        for _, line in prose_lines(text):
            match = HEADING.match(line)
            if not match:
                continue
            base = slug(CODE_SPAN.sub(r"\2", match.group(2)))
            count = seen.get(base, 0)
            seen[base] = count + 1
            anchors.add(base if count == 0 else "%s-%d" % (base, count))
        _anchors[path] = anchors
    return _anchors[path]


def links_of(text):
    """(line number, target) of every link and picture of a page's prose."""
    for number, line in prose_lines(text):
        line = CODE_SPAN.sub("code", line)
        for match in INLINE_LINK.finditer(line):
            yield number, match.group(1)
        match = REFERENCE_DEFINITION.match(line)
        if match:
            yield number, match.group(1)


class Checker:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.problems = []

    def problem(self, where, message):
        self.problems.append("%s: %s" % (where, message))

    def relative(self, path):
        return os.path.relpath(path, self.root)

    def check_target(self, where, base_folder, target, source_page=None):
        """Checks one link target; returns the page it names, if it is one."""
        path_part, _, anchor = target.partition("#")
        if path_part:
            path = os.path.realpath(os.path.join(base_folder, path_part))
        elif source_page:
            path = source_page
        else:
            return None
        if os.path.commonpath([path, self.root]) != self.root:
            self.problem(where, "%s leaves the repository" % target)
            return None
        if not os.path.exists(path):
            self.problem(where, "%s: no such file" % target)
            return None
        if anchor:
            if not path.endswith(".md"):
                self.problem(where, "%s: an anchor into a file that is not a page" % target)
            elif anchor not in anchors_of(path):
                self.problem(where, "%s: %s has no heading #%s"
                             % (target, self.relative(path), anchor))
        return path if path.endswith(".md") else None

    def check_pages(self):
        pages = [os.path.join(self.root, "README.md")]
        pages += sorted(glob.glob(os.path.join(self.root, "docs", "*.md")))
        links = {}
        for page in pages:
            with open(page, encoding="utf-8") as handle:
                text = handle.read()
            links[page] = set()
            for number, target in links_of(text):
                if SCHEME.match(target):
                    continue
                where = "%s:%d" % (self.relative(page), number)
                named = self.check_target(where, os.path.dirname(page), target, page)
                if named:
                    links[page].add(os.path.realpath(named))
        reached = set()
        waiting = [os.path.realpath(pages[0])]
        while waiting:
            page = waiting.pop()
            if page not in reached:
                reached.add(page)
                waiting.extend(links.get(page, ()))
        for page in pages:
            if os.path.realpath(page) not in reached:
                self.problem(self.relative(page), "no link from README.md reaches this page")

    def source_files(self):
        for folder, subfolders, files in os.walk(self.root):
            relative = os.path.relpath(folder, self.root)
            subfolders[:] = sorted(
                name for name in subfolders
                if not SKIPPED_FOLDERS.match(name)
                # debian/<package>/ and debian/tmp/ are build output.
                and not (relative == "debian" and name != "source"))
            for name in sorted(files):
                if relative == "." and name == "README.md" or relative == "docs":
                    continue
                yield os.path.join(folder, name)

    def check_mentions(self):
        for path in self.source_files():
            try:
                with open(path, encoding="utf-8") as handle:
                    text = handle.read()
            except (UnicodeDecodeError, OSError):
                continue
            for number, line in enumerate(text.split("\n"), 1):
                for match in MENTION.finditer(line):
                    page = match.group(1)
                    # A mention names the page from the repository's top.
                    page = page[page.index("docs/"):] if "docs/" in page else "README.md"
                    target = page + (match.group(2) or "")
                    self.check_target("%s:%d" % (self.relative(path), number), self.root, target)

    def check_package_docs(self):
        for listing in sorted(glob.glob(os.path.join(self.root, "debian", "*.docs"))):
            with open(listing, encoding="utf-8") as handle:
                for number, line in enumerate(handle, 1):
                    entry = line.strip()
                    if entry and not entry.startswith("#"):
                        if not os.path.exists(os.path.join(self.root, entry)):
                            self.problem("%s:%d" % (self.relative(listing), number),
                                         "%s: no such file" % entry)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    for heading, expected in SLUG_CASES:
        if slug(CODE_SPAN.sub(r"\2", heading)) != expected:
            sys.exit("the anchor of %r should be %r, not %r"
                     % (heading, expected, slug(CODE_SPAN.sub(r"\2", heading))))
    checker = Checker(sys.argv[1])
    checker.check_pages()
    checker.check_mentions()
    checker.check_package_docs()
    problems = list(dict.fromkeys(checker.problems))
    for problem in problems:
        print(problem)
    if problems:
        sys.exit("%d broken link(s) or mention(s)" % len(problems))
    print("every link, picture and mention of the pages holds")


if __name__ == "__main__":
    main()
