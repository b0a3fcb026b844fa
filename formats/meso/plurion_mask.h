// Plurion mask files (".mask.Plurion_ascii"): a grid of open (1) and closed (0) points as text,
// d1 slabs of d2 lines of d3 characters, each slab closed by an empty line. The component reads
// one into a "BoolField" of a mesoscale document (or generates one from its arguments,
// formats/meso/mask_generation.h) and writes a document's first boolean field back out.
#pragma once

#include <array>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/meso/meso_frame.h"

namespace cartovane {

class CPlurionMaskImpExp final : public ImporterExporterFrame {
public:
    static HRESULT CreateInstance(CCfxUnknown** out) { return CreateOnHeap<CPlurionMaskImpExp>(out); }
    // Public: the Plurion run import builds one in place to read a run's mask.
    CPlurionMaskImpExp() = default;

    // Generates the mask the arguments ask for (MaskType given); otherwise reads the source, a
    // mask file, into a BoolField named after the file. Its spacing comes from a field of the
    // document with the same counts, else from the run's parameter file beside the mask
    // ("<root>.Plurion_par" with the same grid), else 1.0. Nothing is attached on a failure.
    HRESULT Import(ISBStream* source, ISBDocumentRoot* document, const VARIANT& args) override;
    // Writes the document's first BoolField; the arguments are not read. A stream that fails
    // gives its own failure.
    HRESULT Export(ISBStream* target, ISBDocumentRoot* document, const VARIANT& args) override;
};

// Reads a mask file: its points, in file order, onto bits, and dims = (d1, d2, d3). A file with
// no empty line whose last line has no line break is one slab. Raises E_UNEXPECTED with the
// mask-file messages.
void ReadMaskFile(std::istream& in, std::vector<bool>& bits, int dims[3]);
// Appends a line's points to bits; a character other than '0' and '1' raises E_UNEXPECTED.
void ParseMaskLine(std::string_view line, std::vector<bool>& bits);
// Writes the field behind the accessor as a mask file: "0" for a value of exactly 0.0, "1" for
// any other, each line and each slab ended by std::endl.
void WriteMaskFile(std::ostream& out, const xxFieldAccessor& accessor);

// The first BoolField below root; null when there is none. A null root and an unregistered
// class raise E_UNEXPECTED.
xxScalarFieldBase* LookForBoolFieldToExport(const xxTreeNode* root);
// The spacing along axis 1 of the first scalar field below root whose grid has these counts
// and one spacing along all three axes.
bool FindMatchingFieldSpacing(const xxTreeNode& root, double* spacing, const int counts[3]);
// The spacing of the run parameter file at path when its grid has these counts; false when the
// file does not open or has another grid.
bool ReadCompanionParFile(const std::string& path, double* spacing, const int counts[3]);
// The point's coordinates rounded half away from zero (saturating; NaN gives 0).
std::array<int, 3> RoundPointToGrid(const xxPoint3d& point);

// How a mask looks: display style 1, grey, a colour map from 0.0 to 0.5 that crops above, and
// an iso-surface at 0.5 with its normals not flipped.
void GiveMaskLook(xxScalarFieldBase& mask);

}  // namespace cartovane
