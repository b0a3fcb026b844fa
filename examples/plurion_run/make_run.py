#!/usr/bin/env python3
"""Writes the small Plurion run of this directory: the parameter file run.Plurion_par, for each
of two saved steps a density and a potential collection per bead type
(run.<dens|pot>.<bead>.<step, six digits>.Plurion_coll), and the run's mask
run.mask.Plurion_ascii. The output is the same on every run.

Usage: make_run.py [directory]   (default: the directory of this script)
"""
import math
import os
import sys

BEADS = ("A", "B")
STEPS = (100, 200)
GRID = 6
SPACING = 0.5

PARAMETERS = f"""bead
name A
bead
name B

simulation_control
time_steps {STEPS[-1]}
density_frame {STEPS[0]}
mask_flag 1

system
name run
grid {GRID} {GRID} {GRID} {SPACING}

"""


def closed(i, j, k):
    """The mask closes a sphere of radius 1.5 spacings about the grid's centre."""
    c = (GRID - 1) / 2
    return (i - c) ** 2 + (j - c) ** 2 + (k - c) ** 2 < 1.5 ** 2


def density(bead, frame, i, j, k):
    """A gathers at low x and B at high x, more sharply at the later step; none inside the mask."""
    if closed(i, j, k):
        return 0.0
    profile = 0.5 * (frame + 1) * math.cos(math.pi * i / (GRID - 1))
    a = 1.5 + profile + 0.05 * math.sin(j + 2 * k)
    return a if bead == "A" else 3.0 - a


def potential(bead, frame, i, j, k):
    """The potential falls where the bead gathers."""
    return -math.log(max(density(bead, frame, i, j, k), 0.01))


def collection(values):
    """"#GRID nx ny nz s" with the first values on its line, then the rest eight to a line."""
    head = f"#GRID {GRID} {GRID} {GRID} {SPACING} " + " ".join(f"{v:.4f}" for v in values[:4])
    lines = [head]
    for start in range(4, len(values), 8):
        lines.append(" ".join(f"{v:.4f}" for v in values[start:start + 8]))
    return "\n".join(lines) + "\n"


def points(function, bead, frame):
    return [function(bead, frame, i, j, k) for i in range(GRID) for j in range(GRID) for k in range(GRID)]


def mask_text():
    slabs = []
    for i in range(GRID):
        rows = ["".join("0" if closed(i, j, k) else "1" for k in range(GRID)) for j in range(GRID)]
        slabs.append("\n".join(rows) + "\n\n")
    return "".join(slabs)


def write(directory, name, text):
    with open(os.path.join(directory, name), "w", newline="\n") as f:
        f.write(text)


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write(directory, "run.Plurion_par", PARAMETERS)
    for frame, step in enumerate(STEPS):
        for bead in BEADS:
            write(directory, f"run.dens.{bead}.{step:06d}.Plurion_coll", collection(points(density, bead, frame)))
            write(directory, f"run.pot.{bead}.{step:06d}.Plurion_coll", collection(points(potential, bead, frame)))
    write(directory, "run.mask.Plurion_ascii", mask_text())


if __name__ == "__main__":
    main()
