#!/usr/bin/env python3
"""Writes the small DPD run of this directory: the parameter file run.Dpd_par and, for each of
three saved steps, one density grid per bead type (run.<step>.<bead>.Dpd_den) and one coordinate
file of the molecule kind (run.<step>.AB.Dpd_xyz). The output is the same on every run.

Usage: make_run.py [directory]   (default: the directory of this script)
"""
import math
import os
import random
import struct
import sys

BEADS = ("A", "B")
MOLECULE = "AB"
STEPS = (100, 200, 300)
GRID = 8
SPACING = 1.0
DENSITY = 3.0
MOLECULES = 6
BOX = GRID * SPACING

PARAMETERS = f"""quantities
beads {len(BEADS)}
molecules 1

bead
name A
bead
name B
molecule
name {MOLECULE}

simulation
time_steps {STEPS[-1]}
density_frame 1
xyz_frame_multiple 1

system
density {DENSITY:.1f}
grid {GRID} {GRID} {GRID} {SPACING:.1f}

"""


def density_grid(bead, frame, rng):
    """The bead's densities in file order (third index fastest): A gathers at low x and B at
    high x, more sharply at each saved step; the two add up to about the system density."""
    amplitude = 0.4 * (frame + 1)
    values = []
    for i in range(GRID):
        profile = amplitude * math.cos(math.pi * i / (GRID - 1))
        for _j in range(GRID):
            for _k in range(GRID):
                a = DENSITY / 2 + profile + rng.uniform(-0.1, 0.1)
                values.append(a if bead == "A" else DENSITY - a)
    return values


def den_text(values):
    lines = [f"{GRID} {GRID} {GRID} {SPACING:.1f}"]
    for start in range(0, len(values), 16):
        lines.append(" ".join(f"{v:.2f}" for v in values[start:start + 16]))
    return "\n".join(lines) + "\n"


def text_field(s):
    b = s.encode()
    return struct.pack(">i", len(b)) + b


def xyz_bytes(frame, rng):
    """Version 3.0 coordinate file: the box, the molecule text, two bonded beads A-B and the
    positions of every molecule's beads, big-endian."""
    data = struct.pack(">d", 3.0) + struct.pack(">i", 0) + struct.pack(">d", 0.0)
    data += struct.pack(">3d", BOX, BOX, BOX) + struct.pack(">3i", 0, 0, 0)
    data += text_field("cartovane example run")
    data += text_field("A-B")
    data += struct.pack(">2i", 2, MOLECULES)
    data += struct.pack(">4i", 0, 1, -1, -1) + text_field("A")
    data += struct.pack(">4i", 0, 0, -1, -1) + text_field("B")
    for _ in range(MOLECULES):
        x, y, z = (rng.uniform(0.5, BOX - 1.5) for _ in range(3))
        # A drifts towards low x and B towards high x as the run goes on.
        shift = 0.3 * frame
        data += struct.pack(">3f", max(x - shift, 0.0), y, z)
        data += struct.pack(">3f", min(x + 0.8 + shift, BOX), y, z)
    return data


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    rng = random.Random(35)
    with open(os.path.join(directory, "run.Dpd_par"), "w", newline="\n") as f:
        f.write(PARAMETERS)
    for frame, step in enumerate(STEPS):
        for bead in BEADS:
            name = f"run.{step:08d}.{bead}.Dpd_den"
            with open(os.path.join(directory, name), "w", newline="\n") as f:
                f.write(den_text(density_grid(bead, frame, rng)))
        with open(os.path.join(directory, f"run.{step:08d}.{MOLECULE}.Dpd_xyz"), "wb") as f:
            f.write(xyz_bytes(frame, rng))


if __name__ == "__main__":
    main()
