#!/usr/bin/env python3
"""Writes the example TRJ run and its QOR model: examples/water_box.trj and water_box.qor.

Four water molecules in a cubic cell, four frames of a constant-pressure run: the cell breathes,
the molecules drift and turn a little, and every frame carries its time, temperature, energies,
cell, cell rate and stress. The TRJ file is version 3000 in little-endian order; the QOR model
holds frame 1's positions, and its atom records' numbers are the IDs the TRJ file moves.

    scripts/make_trj_example.py [OUTPUT_FOLDER]   (default: examples/ beside this script)

The output is the same bytes on every run.
"""

import math
import os
import struct
import sys

NAME = "water_box"
VERSION = 3000
EDGE = 4.93  # cell edge of frame 1, angstrom: four waters at about 1 g/cm3
EDGES = [EDGE, 4.951, 4.942, 4.924]  # one per frame
TIME_STEP = 0.5  # ps between saved frames
TEMPERATURES = [298.0, 301.6, 296.9, 299.4]
GAS_CONSTANT = 0.0019872  # kcal/(mol K)
OH = 0.9572  # angstrom
HOH = math.radians(104.52)
CHARGES = {"O": -0.834, "H": 0.417}

# Oxygen sites in frame 1 and the axis each molecule turns about.
SITES = [(1.2, 1.2, 1.2), (3.7, 3.7, 1.2), (3.7, 1.2, 3.7), (1.2, 3.7, 3.7)]
AXES = [(0, 0, 1), (1, 0, 0), (0, 1, 0), (0.6, 0, 0.8)]


def rotate(v, axis, angle):
    """v turned by angle about the unit vector axis (Rodrigues)."""
    c, s = math.cos(angle), math.sin(angle)
    dot = sum(a * b for a, b in zip(axis, v))
    cross = (axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2], axis[0] * v[1] - axis[1] * v[0])
    return tuple(v[i] * c + cross[i] * s + axis[i] * dot * (1 - c) for i in range(3))


def atoms(frame):
    """(element, name, x, y, z) of every atom in frame (0-based), molecule by molecule."""
    scale = EDGES[frame] / EDGE
    out = []
    for k, (site, axis) in enumerate(zip(SITES, AXES)):
        drift = tuple(0.04 * math.sin(frame * (k + 1) * 0.9 + j) - 0.04 * math.sin(j) for j in range(3))
        oxygen = tuple(site[j] * scale + drift[j] for j in range(3))
        turn = 0.12 * frame * (1 if k % 2 == 0 else -1)
        half = HOH / 2
        hydrogens = [(OH * math.sin(half), 0.0, OH * math.cos(half)), (-OH * math.sin(half), 0.0, OH * math.cos(half))]
        out.append(("O", f"O{k + 1}", *oxygen))
        for n, h in enumerate(hydrogens):
            h = rotate(rotate(h, AXES[(k + 1) % 4], 0.7 * k), axis, turn)
            out.append(("H", f"H{k + 1}{'ab'[n]}", *(oxygen[j] + h[j] for j in range(3))))
    return out


def energies(frame):
    """(total, kinetic, the 24 energy terms) of frame, kcal/mol."""
    bond = 1.82 + 0.31 * math.sin(1.7 * frame)
    angle = 0.96 + 0.22 * math.cos(1.1 * frame)
    vdw = 2.41 - 0.18 * math.sin(frame)
    coulomb = -41.37 + 0.64 * math.cos(0.8 * frame)
    potential = bond + angle + vdw + coulomb
    kinetic = (3 * len(atoms(0)) - 3) / 2 * GAS_CONSTANT * TEMPERATURES[frame]
    terms = [0.0] * 24
    terms[0], terms[1], terms[2], terms[5], terms[6], terms[23] = potential, bond, angle, vdw, coulomb, vdw + coulomb
    return potential + kinetic, kinetic, terms


class Records:
    """A TRJ file as records: a 4-byte length, the payload and the length again."""

    def __init__(self):
        self.data = bytearray()
        self.payload = None

    def begin(self):
        self.payload = bytearray()
        return self

    def put(self, fmt, *values):
        self.payload += struct.pack("<" + fmt, *values)
        return self

    def text(self, s, width):
        self.payload += s.encode("ascii").ljust(width, b" ")[:width]
        return self

    def zeros(self, n):
        self.payload += bytes(n)
        return self

    def end(self, size=None):
        if size is not None:
            assert len(self.payload) <= size, (len(self.payload), size)
            self.payload += bytes(size - len(self.payload))
        length = struct.pack("<i", len(self.payload))
        self.data += length + self.payload + length
        self.payload = None


def trj():
    n = len(atoms(0))
    ids = list(range(2, 2 + n))  # the QOR atom records
    molecules = len(SITES)
    r = Records()
    r.begin().text("TRJ ", 4).put("i", VERSION).put("19i", *[0] * 19).end()
    # Title lists: one line, then none.
    r.begin().put("i", 1).text(f"{NAME}: {molecules} water molecules in a cubic cell, {len(EDGES)} frames", 80).end()
    r.begin().put("i", 0).end()
    # Flags: three-dimensional, no optional frame records.
    r.begin().put("8i", 3, *[0] * 7).end()
    # Molecules: atoms of each; the second list's first entry is the total atom count; names.
    r.begin().put("i", molecules).put(f"{molecules}i", *[3] * molecules)
    r.put(f"{molecules}i", n, *[0] * (molecules - 1))
    for k in range(molecules):
        r.text(f"HOH{k + 1}", 8)
    r.end()
    r.begin().put("i", n).put(f"{n}i", *ids).end()
    for _ in range(2):  # two texts, empty
        r.begin().put("i", 0).end()

    for frame, edge in enumerate(EDGES):
        total, kinetic, terms = energies(frame)
        rate = (EDGES[min(frame + 1, len(EDGES) - 1)] - EDGES[max(frame - 1, 0)]) / (2 * TIME_STEP)
        # 1: energies (500 bytes from version 3000); velocities and forces flags 0.
        r.begin().put("d", frame * TIME_STEP).zeros(4).put("d", TEMPERATURES[frame]).zeros(8)
        r.put("d", 0.0).zeros(16).put("24d", *terms).zeros(192).put("2d", total, kinetic).zeros(32)
        r.put("2i", 0, 0).end(500)
        r.begin().end(96)  # 2: not read
        # 5: the cell: a = (c0, c5, c4), b = (0, c1, c3), c = (0, 0, c2), then their rates.
        r.begin().zeros(16).put("6d", edge, edge, edge, 0, 0, 0).put("6d", rate, rate, rate, 0, 0, 0).end(176)
        # 6: the stress s0 ... s5 (GPa).
        stress = [0.12 * math.sin(frame + j) for j in range(3)] + [0.01 * math.cos(frame + j) for j in range(3)]
        r.begin().put("i", 0).put("6d", *stress).end(116)
        # 10-12: X, Y and Z of the moving atoms.
        positions = atoms(frame)
        for axis in range(3):
            r.begin().put(f"{n}d", *(a[2 + axis] for a in positions)).end()
    return bytes(r.data)


def number(x):
    return "%.13g" % (0.0 if abs(x) < 1e-10 else x)


def qor():
    model = atoms(0)
    lines = [
        "# QOR DRAVIK4 DataModel File Version 4 0",
        f"# The model of {NAME}.trj, written with it by scripts/make_trj_example.py: {len(SITES)} water",
        "# molecules in a P1 cell; the atom records' numbers are the IDs the trajectory moves.",
        "(1 Model",
        f'  (A C Label "{NAME}")',
        "  (A I CRY/DISPLAY (192 256))",
        "  (A I PeriodicType 100)",
        '  (A C SpaceGroup "1 1")',
        f"  (A D A3 ({number(EDGE)} 0 0))",
        f"  (A D B3 (0 {number(EDGE)} 0))",
        f"  (A D C3 (0 0 {number(EDGE)}))",
        "  (A D CRY/TOLERANCE 0.05)",
    ]
    record = 2 + len(model)  # sub-units and bonds follow the atoms
    for k in range(len(SITES)):
        lines += [f"  ({record} Subunit", f'    (A C Label "HOH{k + 1}")']
        record += 1
        for i in range(3 * k, 3 * k + 3):
            element, name, x, y, z = model[i]
            lines += [
                f"    ({2 + i} Atom",
                f'      (A C ACL "{"8 O" if element == "O" else "0 H"}")',
                f'      (A C Label "{name}")',
                f"      (A D XYZ ({number(x)} {number(y)} {number(z)}))",
                f"      (A F Charge {number(CHARGES[element])})",
                f'      (A C FFType "{"o*" if element == "O" else "h*"}")',
                "    )",
            ]
        for h in (1, 2):
            lines += [f"    ({record} Bond", f"      (A O Atom1 {2 + 3 * k})", f"      (A O Atom2 {2 + 3 * k + h})", "    )"]
            record += 1
        lines.append("  )")
    lines.append(")")
    return "\n".join(lines) + "\n"


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
    with open(os.path.join(folder, NAME + ".trj"), "wb") as f:
        f.write(trj())
    with open(os.path.join(folder, NAME + ".qor"), "w", newline="\n") as f:
        f.write(qor())


if __name__ == "__main__":
    main()
