/*
 * Reads a text mask of '0' and '1' characters into a boolean grid field and writes such a field
 * back out as text. On import, ReadMaskFile turns the text into a flat bit vector plus three
 * counts (slabs, lines per slab, characters per line). Import then takes a grid spacing from a
 * matching field or the run's parameter file, sizes a new BoolField, fills it through WriteBits
 * and styles it with GiveMaskLook. Export walks the first BoolField's accessor in the same slab,
 * line and character order, so a written file reads back to the same grid.
 */
#include "formats/meso/plurion_mask.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <span>

#include "base/file_names.h"
#include "base/text.h"
#include "datamodel/iterator.h"
#include "formats/meso/mask_generation.h"
#include "formats/meso/plurion_par_file.h"
#include "frame/clsids.h"
#include "frame/component_io.h"

namespace cartovane {

namespace {

[[noreturn]] void Unexpected(std::string text) { throw Cfx::CfxResult(E_UNEXPECTED, std::move(text)); }

constexpr std::size_t kBitBlock = 16384;  // bits handed to the accessor at a time, as floats

// Writes bits to the field in the accessor's order, a block at a time.
void WriteBits(xxScalarFieldBase& field, const std::vector<bool>& bits) {
    // The accessor is rewound with First and then fed consecutive blocks, so bits land in the
    // accessor's own traversal order, the order ReadMaskFile produced them in.
    const std::shared_ptr<xxFieldAccessor> accessor = field.GetFieldAccessor(0, true, false, false);
    accessor->First();
    const std::unique_ptr<float[]> block(new float[kBitBlock]);
    auto bit = bits.begin();
    for (std::size_t done = 0; done < bits.size();) {
        // The last block is the remainder: 40000 bits go out as 16384, 16384 and 7232.
        const std::size_t n = std::min(kBitBlock, bits.size() - done);
        for (std::size_t t = 0; t < n; ++t, ++bit) block[t] = *bit ? 1.0f : 0.0f;
        accessor->WriteBlock(std::span<const float>(block.get(), n));
        done += n;
    }
}

}  // namespace

// Appends to bits rather than replacing them, so successive lines build one flat vector; an empty
// line adds nothing.
void ParseMaskLine(std::string_view line, std::vector<bool>& bits) {
    for (char c : line) {
        if (c != '0' && c != '1') Unexpected("Expect only '1' or '0' in mask file.");
        bits.push_back(c == '1');
    }
}

void ReadMaskFile(std::istream& in, std::vector<bool>& bits, int dims[3]) {
    std::string line;
    std::uint64_t lineNumber = 0, lines = 0, slabLines = 0;
    std::size_t length = 0;
    for (;;) {
        std::getline(in, line);
        ++lineNumber;
        // The first line fixes the width every later non-empty line must match; an empty stream
        // fails here as a zero-length first line.
        if (lineNumber == 1) {
            if (line.empty()) Unexpected("Line 1 has zero Length");
            if (line.size() > 2147483647u) Unexpected(Cfx::CfxFormat("Line %1 has differnt length, expected Length %2",
                                                                    {"1", std::to_string(line.size())}));
            length = line.size();
        }
        if (!line.empty()) {
            if (line.size() != length)
                Unexpected(Cfx::CfxFormat("Line %1 has differnt length, expected Length %2",
                                          {std::to_string(lineNumber), std::to_string(length)}));
            ParseMaskLine(line, bits);
            ++lines;
        } else if (slabLines == 0) {
            slabLines = lines;
        } else if (lines % slabLines != 0) {
            Unexpected(Cfx::CfxFormat("Blank line not expected at line %1.", {std::to_string(lineNumber)}));
        }
        if (in.eof() || !in) break;  // the read that met the end of the text was the last
    }
    // For "01\n10\n" the last read is empty at end of text, so slabLines becomes 2 there instead,
    // still one slab.
    if (slabLines == 0) slabLines = lines;  // no empty line, no final line break: one slab
    if (lines % slabLines != 0) Unexpected("In consistent slab size, at end of mask file.");
    // Every count is below 2^31: d3 by the check above, d2 and d1 as bits fill the memory.
    const std::uint64_t slabs = lines / slabLines;
    // The counts are cast to int next, so anything at or above 2^31 is rejected first.
    if (slabs > 2147483647u || slabLines > 2147483647u)
        Unexpected("In consistent slab size, at end of mask file.");
    // The order is slabs, lines per slab, then line width; Import and FindMatchingFieldSpacing
    // compare these against axes 1, 2 and 3.
    dims[0] = static_cast<int>(slabs);
    dims[1] = static_cast<int>(slabLines);
    dims[2] = static_cast<int>(length);
}

void WriteMaskFile(std::ostream& out, const xxFieldAccessor& accessor) {
    const xxGridGeometry& grid = accessor.Grid();
    const int d1 = grid.Count(1), d2 = grid.Count(2), d3 = grid.Count(3);
    std::string line(static_cast<std::size_t>(d3), '0');
    for (int i = 0; i < d1; ++i) {
        for (int j = 0; j < d2; ++j) {
            // The same slab, line, character nesting ReadMaskFile reads, so files round-trip; any
            // non-zero value, including fractions, becomes '1'.
            for (int k = 0; k < d3; ++k) line[std::size_t(k)] = accessor.ValueAt(i, j, k) == 0.0 ? '0' : '1';
            out << line << std::endl;
        }
        // The empty line after each slab, including the last, is what ReadMaskFile uses to find
        // the slab height.
        out << std::endl;
    }
}

xxScalarFieldBase* LookForBoolFieldToExport(const xxTreeNode* root) {
    if (!root) Unexpected("pRoot Required in call to LookForBoolFieldToExport.");
    const xxClass* cls = xxClass::FindClassIfExists("BoolField");
    if (!cls) Unexpected("Cant find class of Bool-Field.");
    // The iterator is filtered to the BoolField type, so the first hit is returned and any further
    // BoolFields are ignored.
    xxModelIterator walk(*root, {cls->TypeId()});
    xxObject* found = walk.GetNext();
    return found ? found->As<xxScalarFieldBase>() : nullptr;
}

bool FindMatchingFieldSpacing(const xxTreeNode& root, double* spacing, const int counts[3]) {
    xxModelIterator walk(root, {xxScalarFieldBase::classType});
    while (xxObject* object = walk.GetNext()) {
        // The static_cast relies on the iterator having been filtered to scalar fields.
        const xxGridGeometry grid = static_cast<xxScalarFieldBase*>(object)->GetStorageGrid();
        if (grid.NumDimensions() != 3 || grid.Count(1) != counts[0] || grid.Count(2) != counts[1] ||
            grid.Count(3) != counts[2])
            continue;
        const double s = grid.Spacing(1);
        // Only fields with equal spacing on all three axes qualify, since the mask field is built
        // with one spacing.
        if (s != grid.Spacing(2) || s != grid.Spacing(3)) continue;
        *spacing = s;
        return true;
    }
    return false;
}

bool ReadCompanionParFile(const std::string& path, double* spacing, const int counts[3]) {
    std::ifstream in(path);
    if (!in) return false;
    PlurionParInfo info;
    ParsePlurionParFile(in, info);
    // A file that opens but whose grid differs is rejected here; its spacing, a float, is widened
    // to double.
    if (info.nx != counts[0] || info.ny != counts[1] || info.nz != counts[2]) return false;
    *spacing = double(info.spacing);
    return true;
}

std::array<int, 3> RoundPointToGrid(const xxPoint3d& point) {
    return {text::RoundHalfAwayFromZero(point.x), text::RoundHalfAwayFromZero(point.y),
            text::RoundHalfAwayFromZero(point.z)};
}

void GiveMaskLook(xxScalarFieldBase& mask) {
    mask.SetDisplayStyle(1);
    mask.SetColor(xxColor(0x64, 0x64, 0x64, 0xFF));
    if (xxColorMap* map = mask.GetColorMap()) {
        map->SetMinValue(0.0);
        map->SetCropLow(false);
        map->SetMaxValue(0.5);
        map->SetCropHigh(true);
    }
    // With cell values 0 and 1, the iso-surface at 0.5 lies between closed and open points.
    mask.CreateIsoSurfaceObjectByAbsIsoVal(0.5).SetFlipNormal(false);
}

HRESULT CPlurionMaskImpExp::Import(ISBStream* source, ISBDocumentRoot* document, const VARIANT& args) {
    return Cfx::Guarded(CLSID_PlurionMaskImpExp, IID_ISBImporter, [&]() -> HRESULT {
        xxTreeRoot& tree = MaskTreeRoot(document);
        // Generation from arguments needs no stream, so this comes before the stream check.
        if (GenerateMaskFromArguments(args, tree)) return S_OK;
        if (!source) throw Cfx::CfxResult(E_POINTER, "Stream required in call to Import.");

        std::string path;
        // Without a file path the name and root stay empty, and the companion parameter file is
        // not tried.
        if (FAILED(FilePathOf(source, path))) path.clear();
        const std::string name(ObjectNameOfPath(path));
        // The extension is stripped twice: "run.mask.Plurion_ascii" gives "run", the root the
        // parameter file shares.
        const std::string rootPath(PathWithoutExtension(PathWithoutExtension(path)));

        std::vector<bool> bits;
        int dims[3] = {0, 0, 0};
        {
            CSBStreamBuf buffer(source);
            std::istream in(&buffer);
            ReadMaskFile(in, bits, dims);
        }
        if (dims[0] < 2 || dims[1] < 2 || dims[2] < 2)
            Unexpected("Unexpected, mask grid dimensions, as determined by reading mask file, are less than 2, in at "
                       "least one direction.");

        double spacing = 1.0;
        // A field already in the document is preferred; the parameter file is read only if none
        // matches.
        if (FindMatchingFieldSpacing(tree, &spacing, dims) ||
            (!rootPath.empty() && ReadCompanionParFile(rootPath + ".Plurion_par", &spacing, dims))) {
            // The negated comparison also rejects a NaN spacing.
            if (!(spacing > 0.0)) Unexpected("Voxel extent (grid spacing) is less than 0.0, unexpected!");
        } else {
            spacing = 1.0;
        }

        std::unique_ptr<xxScalarFieldBase> field =
            CreateGridField("BoolField", "Unable to create a BoolField.", "Cant find class of BoolField.");
        SetFieldGrid(*field, {dims[0], dims[1], dims[2]}, spacing, EdgeFactor::AtLeastOne, EdgePrecision::Double,
                     GridRegion::Discretized);
        field->SetName(name);
        field->SetQuantizationValue(1.0);
        // The field is filled and named before the tree adopts it, so a throw up to here attaches
        // nothing.
        WriteBits(*field, bits);
        // AdoptChild takes ownership; the returned reference is used for styling because field no
        // longer holds the object.
        GiveMaskLook(static_cast<xxScalarFieldBase&>(tree.AdoptChild(std::move(field))));
        return S_OK;
    });
}

HRESULT CPlurionMaskImpExp::Export(ISBStream* target, ISBDocumentRoot* document, const VARIANT&) {
    return Cfx::Guarded(CLSID_PlurionMaskImpExp, IID_ISBExporter, [&]() -> HRESULT {
        xxTreeRoot& tree = MaskTreeRoot(document);
        xxScalarFieldBase* field = LookForBoolFieldToExport(&tree);
        if (!field) Unexpected("Cant find any Bool-Fields in the document, to export as mask files.");
        const std::shared_ptr<xxFieldAccessor> accessor = field->GetFieldAccessor(0, true, false, false);
        if (!accessor) Unexpected("Cant get a Field-Accessor, to export as mask files.");
        Cfx::CheckNullDereference(target);
        // The last error is cleared first, so the check after the write sees only what this write
        // recorded.
        Cfx::ClearLastError();
        const WriteOutcome outcome = WriteThrough(target, [&](std::ostream& out) {
            WriteMaskFile(out, *accessor);
            return true;
        });
        if (outcome == WriteOutcome::Written) return S_OK;
        // The stream recorded why it failed; one that did not gives the standard text.
        if (FAILED(Cfx::GetLastError().hr)) throw Cfx::CfxResult::ThrowFlag{};
        throw Cfx::CfxResult::WithStandardDescription(STG_E_WRITEFAULT);
    });
}

}  // namespace cartovane
