#!/usr/bin/env python3
"""Writes the small Granvex run of this directory, in the layouts of docs/formats/granvex.md:
the parameter file run.Granvex_par and the frame files run.000100.Granvex_bin and
run.000200.Granvex_bin, a 4 x 4 x 4 grid with the fields "A Density" and "// w_A" and one
solid inclusion that moves between the steps. The output is the same on every run.

Usage: make_run.py [directory]   (default: the directory of this script)
"""
import os
import struct
import sys

GRID = 4
SPACING = 0.5
FIELDS = ("A Density", "// w_A")
STEPS = (100, 200)
INCLUSION_ID = 1
RADIUS = 0.5

PARAMETERS = f"""granvex_par 1
name run
grid {GRID} {GRID} {GRID} {SPACING}
field {FIELDS[0]}
field {FIELDS[1]}
inclusion {INCLUSION_ID} 0.75 0.75 0.75 {RADIUS}
"""


def values(field, frame):
    """The field's values in file order (third index fastest): the density rises along x, more
    steeply at the later step; the potential is its negative."""
    out = []
    for i in range(GRID):
        for j in range(GRID):
            for k in range(GRID):
                density = 1.0 + 0.25 * i * (frame + 1) + 0.125 * j - 0.0625 * k
                out.append(density if field == FIELDS[0] else -density)
    return out


def frame_bytes(step, frame):
    data = b"GVXB" + struct.pack("<Ii3id", 1, step, GRID, GRID, GRID, SPACING)
    data += struct.pack("<II", len(FIELDS), 1)
    for field in FIELDS:
        name = field.encode()
        data += struct.pack("<I", len(name)) + name
        data += struct.pack(f"<{GRID ** 3}f", *values(field, frame))
    centre = 0.75 + 0.5 * (frame + 1)
    data += struct.pack("<i4d", INCLUSION_ID, centre, 0.75, 0.75, RADIUS)
    return data


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(directory, "run.Granvex_par"), "w", newline="\n") as f:
        f.write(PARAMETERS)
    for frame, step in enumerate(STEPS):
        with open(os.path.join(directory, f"run.{step:06d}.Granvex_bin"), "wb") as f:
            f.write(frame_bytes(step, frame))


if __name__ == "__main__":
    main()
