#!/usr/bin/env python3
"""Fails when a file under source/ includes from a folder above its own layer.

Folders are floors: dsp/ and parameters/ at the bottom, reverb/ and state/ on them, the engine on
the reverb, the processor over all the audio and state code; ui/ on dsp/, the editor on top;
platform/ beside, usable by the state, processor, UI and editor code.

Usage: tools/check-layers.py [source-folder]
"""

import pathlib
import re
import sys

# What each folder may include (besides itself).
ALLOWED = {
    "platform": set(),
    "dsp": set(),
    "parameters": {"dsp"},
    "reverb": {"dsp", "parameters"},
    "state": {"dsp", "parameters", "platform"},
    "engine": {"dsp", "parameters", "reverb"},
    "processor": {"dsp", "parameters", "reverb", "state", "engine", "platform"},
    "ui": {"dsp", "parameters", "platform"},
    "editor": {"dsp", "parameters", "reverb", "state", "engine", "processor", "ui", "platform"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "source")
    problems = []

    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue

        relative = path.relative_to(root).as_posix()
        folder = relative.split("/")[0]

        if folder not in ALLOWED:
            problems.append(f"{relative}: folder '{folder}' has no layer")
            continue

        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target_folder = target.split("/")[0] if "/" in target else folder

            if target_folder == folder or target_folder in ALLOWED[folder]:
                continue

            problems.append(f"{relative}: includes {target}, above its layer")

    for problem in problems:
        print(problem)

    print(f"layers: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
