#include "formats/meso/plurion_mask.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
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
void WriteBits(xxScalarFieldBase& field, const MaskBits& bits) {
    const std::shared_ptr<xxFieldAccessor> accessor = field.GetFieldAccessor(0, true, false, false);
    accessor->First();
    const std::unique_ptr<float[]> block(new float[kBitBlock]);
    for (std::uint64_t done = 0; done < bits.size();) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBitBlock, bits.size() - done));
        bits.ToFloats(done, std::span<float>(block.get(), n));
        accessor->WriteBlock(std::span<const float>(block.get(), n));
        done += n;
    }
}

// The lowest bit of each of the eight bytes of x (byte b, in memory order, as bit b): each
// byte's bit is carried to its own place in the top byte, and no two products meet.
std::uint64_t LowBitsOfBytes(std::uint64_t x) {
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return ((x & 0x0101010101010101u) * 0x0102040810204080u) >> 56;
}

}  // namespace

void MaskBits::AppendLine(std::string_view line) {
    std::size_t t = 0;
    for (; t < line.size() && (size_ & 63) != 0; ++t) {
        words_.back() |= std::uint64_t(line[t] & 1) << (size_ & 63);
        ++size_;
    }
    for (; t + 64 <= line.size(); t += 64) {
        std::uint64_t word = 0;
        for (unsigned byte = 0; byte < 8; ++byte) {
            std::uint64_t eight;
            std::memcpy(&eight, line.data() + t + 8 * byte, 8);
            word |= LowBitsOfBytes(eight) << (8 * byte);
        }
        words_.push_back(word);
        size_ += 64;
    }
    for (; t < line.size(); ++t) {
        if ((size_ & 63) == 0) words_.push_back(0);
        words_.back() |= std::uint64_t(line[t] & 1) << (size_ & 63);
        ++size_;
    }
}

void MaskBits::ToFloats(std::uint64_t from, std::span<float> out) const {
    std::size_t t = 0;
    for (; t < out.size() && ((from + t) & 63) != 0; ++t) out[t] = float((*this)[from + t]);
    // Whole words at a time, eight floats per byte of bits from a table.
    static const auto table = [] {
        std::array<std::array<float, 8>, 256> floats{};
        for (unsigned byte = 0; byte < 256; ++byte)
            for (unsigned b = 0; b < 8; ++b) floats[byte][b] = float((byte >> b) & 1);
        return floats;
    }();
    for (; t + 64 <= out.size(); t += 64) {
        const std::uint64_t word = words_[std::size_t((from + t) >> 6)];
        for (unsigned byte = 0; byte < 8; ++byte)
            std::memcpy(&out[t + 8 * byte], table[(word >> (8 * byte)) & 0xFF].data(), 8 * sizeof(float));
    }
    for (; t < out.size(); ++t) out[t] = float((*this)[from + t]);
}

void ParseMaskLine(std::string_view line, MaskBits& bits) {
    // '0' and '1' differ from '0' in the lowest bit only.
    unsigned char other = 0;
    for (char c : line) other |= static_cast<unsigned char>((static_cast<unsigned char>(c) ^ '0') & ~1u);
    if (other) Unexpected("Expect only '1' or '0' in mask file.");
    bits.AppendLine(line);
}

void ReadMaskFile(std::istream& in, MaskBits& bits, int dims[3]) {
    std::string line;
    std::uint64_t lineNumber = 0, lines = 0, slabLines = 0;
    std::size_t length = 0;
    for (;;) {
        std::getline(in, line);
        ++lineNumber;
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
    if (slabLines == 0) slabLines = lines;  // no empty line, no final line break: one slab
    if (lines % slabLines != 0) Unexpected("In consistent slab size, at end of mask file.");
    // Every count is below 2^31: d3 by the check above, d2 and d1 as bits fill the memory.
    const std::uint64_t slabs = lines / slabLines;
    if (slabs > 2147483647u || slabLines > 2147483647u)
        Unexpected("In consistent slab size, at end of mask file.");
    dims[0] = static_cast<int>(slabs);
    dims[1] = static_cast<int>(slabLines);
    dims[2] = static_cast<int>(length);
}

void WriteMaskFile(std::ostream& out, const xxFieldAccessor& accessor) {
    const xxGridGeometry& grid = accessor.Grid();
    const int d1 = grid.Count(1), d2 = grid.Count(2), d3 = grid.Count(3);
    const auto length = static_cast<std::size_t>(d3);
    std::string line(length + 1, '\n');
    std::vector<float> values(length);
    std::uint64_t first = 0;
    for (int i = 0; i < d1; ++i) {
        for (int j = 0; j < d2; ++j, first += length) {
            accessor.ReadBlock(first, values);
            for (std::size_t k = 0; k < length; ++k) line[k] = values[k] == 0.0f ? '0' : '1';
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
        }
        out << '\n';
    }
}

xxScalarFieldBase* LookForBoolFieldToExport(const xxTreeNode* root) {
    if (!root) Unexpected("pRoot Required in call to LookForBoolFieldToExport.");
    const xxClass* cls = xxClass::FindClassIfExists("BoolField");
    if (!cls) Unexpected("Cant find class of Bool-Field.");
    xxModelIterator walk(*root, {cls->TypeId()});
    xxObject* found = walk.GetNext();
    return found ? found->As<xxScalarFieldBase>() : nullptr;
}

bool FindMatchingFieldSpacing(const xxTreeNode& root, double* spacing, const int counts[3]) {
    xxModelIterator walk(root, {xxScalarFieldBase::classType});
    while (xxObject* object = walk.GetNext()) {
        const xxGridGeometry grid = static_cast<xxScalarFieldBase*>(object)->GetStorageGrid();
        if (grid.NumDimensions() != 3 || grid.Count(1) != counts[0] || grid.Count(2) != counts[1] ||
            grid.Count(3) != counts[2])
            continue;
        const double s = grid.Spacing(1);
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
    mask.CreateIsoSurfaceObjectByAbsIsoVal(0.5).SetFlipNormal(false);
}

HRESULT CPlurionMaskImpExp::Import(ISBStream* source, ISBDocumentRoot* document, const VARIANT& args) {
    return Cfx::Guarded(CLSID_PlurionMaskImpExp, IID_ISBImporter, [&]() -> HRESULT {
        xxTreeRoot& tree = MaskTreeRoot(document);
        if (GenerateMaskFromArguments(args, tree)) return S_OK;
        if (!source) throw Cfx::CfxResult(E_POINTER, "Stream required in call to Import.");

        std::string path;
        if (FAILED(FilePathOf(source, path))) path.clear();
        const std::string name(ObjectNameOfPath(path));
        const std::string rootPath(PathWithoutExtension(PathWithoutExtension(path)));

        MaskBits bits;
        int dims[3] = {0, 0, 0};
        {
            // The file holds at least a byte per point.
            ULONG size = 0;
            if (SUCCEEDED(source->GetSize(&size))) bits.reserve(size);
            CSBStreamBuf buffer(source);
            std::istream in(&buffer);
            ReadMaskFile(in, bits, dims);
        }
        if (dims[0] < 2 || dims[1] < 2 || dims[2] < 2)
            Unexpected("Unexpected, mask grid dimensions, as determined by reading mask file, are less than 2, in at "
                       "least one direction.");

        double spacing = 1.0;
        if (FindMatchingFieldSpacing(tree, &spacing, dims) ||
            (!rootPath.empty() && ReadCompanionParFile(rootPath + ".Plurion_par", &spacing, dims))) {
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
        WriteBits(*field, bits);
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
