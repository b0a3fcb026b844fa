#!/usr/bin/env bash
# Sets up, builds the library and the cartovane tool, and runs the tool on the bundled example:
# lists the components, shows the example model, converts it and shows the result, shows the
# polymer example (a P-1 cell, repeat units, a charge group, a legacy surface), writes the
# example model as a QOR file, then plays the example trajectories: every frame of the ARC run
# and the model after its frame 3, every frame of the TRJ run (on its QOR model) and the model
# after its frame 2, the DPD run: its fields and molecule set, its frames listed by step and
# the run after its frame 1, and the FLD example's field and atoms after its frame 2; last, it
# lists the components again with the library entered as an XPCOM-style module.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
tool="$root/build/release/bin/cartovane"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
echo "\$ cartovane components"
"$tool" components
echo
echo "\$ cartovane show examples/water_ethanol.car"
"$tool" show "$root/examples/water_ethanol.car"
echo
echo "\$ cartovane convert examples/water_ethanol.car water_ethanol_copy.car --arg UnixFormat=true"
"$tool" convert "$root/examples/water_ethanol.car" "$out/water_ethanol_copy.car" --arg UnixFormat=true
head -6 "$out/water_ethanol_copy.car"
echo "..."
echo
echo "\$ cartovane show --json water_ethanol_copy.car | head -30"
# Through a file: a pipe into head would cut the tool off mid-write, and pipefail would fail the demo.
"$tool" show --json "$out/water_ethanol_copy.car" > "$out/water_ethanol_copy.json"
head -30 "$out/water_ethanol_copy.json"
echo
echo "\$ cartovane show examples/polymer_chain.qor"
"$tool" show "$root/examples/polymer_chain.qor"
echo
echo "\$ cartovane convert examples/water_ethanol.car water_ethanol.qor && head -12 water_ethanol.qor"
"$tool" convert "$root/examples/water_ethanol.car" "$out/water_ethanol.qor"
head -12 "$out/water_ethanol.qor"
echo "..."
echo
echo "\$ cartovane frames examples/water_ethanol.arc"
"$tool" frames "$root/examples/water_ethanol.arc"
echo
echo "\$ cartovane show examples/water_ethanol.arc --frame 3"
"$tool" show "$root/examples/water_ethanol.arc" --frame 3
echo
echo "\$ cartovane frames examples/water_box.trj"
"$tool" frames "$root/examples/water_box.trj"
echo
echo "\$ cartovane show examples/water_box.trj --frame 2"
"$tool" show "$root/examples/water_box.trj" --frame 2
echo
echo "\$ cartovane show examples/dpd_run/run.Dpd_par"
"$tool" show "$root/examples/dpd_run/run.Dpd_par"
echo
echo "\$ cartovane frames examples/dpd_run/run.Dpd_par"
"$tool" frames "$root/examples/dpd_run/run.Dpd_par"
echo
echo "\$ cartovane show examples/dpd_run/run.Dpd_par --frame 1"
"$tool" show "$root/examples/dpd_run/run.Dpd_par" --frame 1
echo
echo "\$ cartovane show examples/plurion_run/run.Plurion_par"
"$tool" show "$root/examples/plurion_run/run.Plurion_par"
echo
echo "\$ cartovane frames examples/plurion_run/run.Plurion_par"
"$tool" frames "$root/examples/plurion_run/run.Plurion_par"
echo
echo "\$ cartovane show examples/granvex_run/run.Granvex_par"
"$tool" show "$root/examples/granvex_run/run.Granvex_par"
echo
echo "\$ cartovane frames examples/granvex_run/run.Granvex_par"
"$tool" frames "$root/examples/granvex_run/run.Granvex_par"
echo
echo "\$ cartovane show examples/fld_run/run.xtd --frame 2"
"$tool" show "$root/examples/fld_run/run.xtd" --frame 2
echo
echo "\$ cartovane generate-mask spheres.mask.Plurion_ascii --seed 7 --arg MaskType=2 --arg MaskDim1=20 --arg MaskDim2=20 --arg MaskDim3=20 --arg MaskSpacing=1 --arg Radii=2.0 --arg VolumeFraction=0.1"
"$tool" generate-mask "$out/spheres.mask.Plurion_ascii" --seed 7 --arg MaskType=2 --arg MaskDim1=20 --arg MaskDim2=20 \
  --arg MaskDim3=20 --arg MaskSpacing=1 --arg Radii=2.0 --arg VolumeFraction=0.1
echo
echo "\$ cartovane show spheres.mask.Plurion_ascii"
"$tool" show "$out/spheres.mask.Plurion_ascii"
echo
echo "\$ cartovane convert examples/dpd_run/run.Dpd_par beads.xsd --exporter SDCartovane.MSDToXSDExport --arg LengthScale=7.5"
"$tool" convert "$root/examples/dpd_run/run.Dpd_par" "$out/beads.xsd" --exporter SDCartovane.MSDToXSDExport --arg LengthScale=7.5
echo "\$ cartovane show beads.xsd | head"
"$tool" show "$out/beads.xsd" > "$out/beads.txt"
head "$out/beads.txt"
echo
echo "\$ cartovane convert examples/dpd_run/run.Dpd_par beads.xtd --exporter SDCartovane.MTDToXTDExport"
"$tool" convert "$root/examples/dpd_run/run.Dpd_par" "$out/beads.xtd" --exporter SDCartovane.MTDToXTDExport
echo "\$ cartovane frames beads.xtd"
"$tool" frames "$out/beads.xtd"
echo
echo "\$ cartovane convert beads.xsd back.msd --exporter SDCartovane.XSDToMSDExport"
"$tool" convert "$out/beads.xsd" "$out/back.msd" --exporter SDCartovane.XSDToMSDExport
"$tool" show "$out/back.msd"
echo
echo "\$ cartovane --entry xpcom components | head"
"$tool" --entry xpcom components > "$out/components_xpcom.txt"
head "$out/components_xpcom.txt"
