// Masks generated from named import arguments instead of read from a file: a slab mask (all
// open but the layer of third index 0) or a sphere mask (spherical obstacles at random centres
// that take a requested volume fraction). Arguments: "MaskType" (integer, 1 or 2), "MaskDim1",
// "MaskDim2", "MaskDim3" (integers of 2 or more, 2147483647 points at most), "MaskSpacing" (a
// number above 0), and for spheres "Radii" and "VolumeFraction" (numbers above 0, giving 1 to
// 10000 spheres). Values are 1.0 for open points and 0.0 for closed ones.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "datamodel/fields.h"
#include "host/documents.h"

class xxTreeNode;

namespace cartovane {

// Generates the mask the arguments ask for as a BoolField child of parent, looking as a read
// mask does; false (nothing done) when they give no "MaskType". Failures raise E_UNEXPECTED
// (DISP_E_TYPEMISMATCH for a value of the wrong type) and attach nothing.
bool GenerateMaskFromArguments(const VARIANT& args, xxTreeNode& parent);
// The named value of an import argument collection; empty when there is none or no such value.
CfxVariant FindIOArgument(const VARIANT& args, std::string_view name);
// The same; an absent value raises "Expected IO-Argument <name> but it was not found.".
CfxVariant GetRequiredIOArgument(const VARIANT& args, std::string_view name);

// Every point to value (1.0 or 0.0), in order.
void FillMask(xxFieldAccessor& accessor, double value);
// All open, then the layer of third index 0 closed.
void GenerateSlabMask(xxFieldAccessor& accessor);
// All open, then spheres of radius r carved at random centres to take the fraction f.
void GenerateSphereMask(xxFieldAccessor& accessor, double r, double f);
// N = round(V f / (4/3 pi r^3)) centres in fractional coordinates of the region, 1 <= N <= 10000
// (else E_UNEXPECTED naming f, r and N); r and f must be finite and above 0.
void GenerateSphereCentres(const xxFieldAccessor& accessor, double r, double f, std::vector<xxPoint3d>& centres);
// Closes every grid point strictly within r of a centre (fractional coordinates). Spheres are
// cut at the faces; each costs at most its cube of points clipped to the grid. A grid that is
// not cubic raises E_UNEXPECTED.
void CarveMaskSpheres(xxFieldAccessor& accessor, double r, const std::vector<xxPoint3d>& centres);
// Equal spacings along the three axes (within 1e-6) and right-handed axes at right angles
// (a1 x a2 within 1e-4 of a3).
bool IsCubicGrid(const xxGridGeometry& grid);

}  // namespace cartovane
