#!/usr/bin/env python3
"""The documentation as it is installed: every relative link in share/doc/TavikCan
leads to a file of the installed tree (and to a heading of it, where the link names
one), and the README's EDS example names an entry that the shipped EDS file has.

Usage: doc_links_test.py CMAKE BUILD_DIR SOURCE_DIR WORK_DIR
"""
import configparser
import pathlib
import re
import shutil
import subprocess
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def slug(heading):
    """The anchor a Markdown renderer gives a heading: lower case, punctuation dropped,
    blanks as '-'."""
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    in_code = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and line.startswith("#"):
            found.add(slug(line.lstrip("#")))
    return found


def check_links(doc_root):
    problems = []
    pages = sorted(doc_root.rglob("*.md"))
    if not pages:
        problems.append(f"no documentation installed under {doc_root}")
    for page in pages:
        in_code = False
        for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
            if line.startswith("```"):
                in_code = not in_code
            if in_code:
                continue
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue  # http:, https:, mailto:
                file_part, _, anchor = target.partition("#")
                linked = page if not file_part else (page.parent / file_part).resolve()
                where = f"{page.relative_to(doc_root)}:{number}: {target}"
                if not linked.exists():
                    problems.append(f"{where}: no such file in the installed tree")
                elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                    problems.append(f"{where}: no heading '{anchor}' there")
    return problems


def check_eds_example(readme, eds_dir):
    """`tavikcan sdo read N "NAME" --eds FILE`: FILE ships, and NAME is one of its
    entries' ParameterName (compared as the tool compares names, ignoring case)."""
    problems = []
    examples = re.findall(r'tavikcan sdo read \d+ "([^"]+)" --eds (\S+)', readme.read_text())
    if not examples:
        problems.append("the README shows no sdo read by name with --eds")
    for name, eds in examples:
        path = eds_dir / pathlib.Path(eds).name
        if not path.exists():
            problems.append(f"README example: {eds} is not a shipped EDS file")
            continue
        parser = configparser.ConfigParser(strict=False, interpolation=None)
        parser.read(path, encoding="utf-8")
        names = {parser.get(s, "ParameterName", fallback="").lower() for s in parser.sections()}
        if name.lower() not in names:
            problems.append(f"README example: no entry named '{name}' in {path.name}")
    return problems


def main():
    cmake, build_dir, source_dir, work_dir = map(pathlib.Path, sys.argv[1:5])
    prefix = work_dir / "prefix"
    shutil.rmtree(work_dir, ignore_errors=True)
    work_dir.mkdir(parents=True)
    subprocess.run([str(cmake), "--install", str(build_dir), "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL)
    doc_root = prefix / "share" / "doc" / "TavikCan"
    problems = check_links(doc_root)
    problems += check_eds_example(doc_root / "README.md", prefix / "share" / "tavikcan" / "eds")
    for problem in problems:
        print(problem)
    shutil.rmtree(work_dir, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
