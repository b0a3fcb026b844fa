#include "formats/meso/dpd_xyz.h"

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

#include "base/byte_swap.h"
#include "datamodel/molecule_set.h"
#include "formats/trajectory/binary_header.h"
#include "frame/clsids.h"
#include "frame/component_io.h"
#include "frame/messages.h"

const cartovane::LoaderRegistration<cartovane::CDPDXyzImpExp> cartovane::CDPDXyzImpExp::registration{"DPD_XYZLoader"};

namespace cartovane {

namespace {

// The points are read this many at a time (48 KiB of file), so no copy of the file is held.
constexpr std::size_t kPointBlock = 4096;

// The file's values, each read only when the bytes it needs are left in the stream.
class XyzFile {
public:
    XyzFile(std::istream& in, std::uint64_t size) : in_(in), left_(size) {}

    bool Fits(std::optional<std::uint64_t> bytes) const { return bytes && *bytes <= left_; }

    bool Int(std::int32_t& value) { return Take(4) && ReadBigEndianInt32(in_, value); }
    bool Double(double& value) { return Take(8) && ReadBigEndianDouble(in_, value); }
    bool Skip(std::size_t bytes) {
        if (!Take(bytes)) return false;
        in_.ignore(static_cast<std::streamsize>(bytes));
        return in_.gcount() == static_cast<std::streamsize>(bytes);
    }
    // A length and that many bytes, up to the first zero byte. The length is read here, not by
    // ReadBigEndianString, as what is left of the stream must count every byte the text took.
    bool Text(std::string& text) {
        std::int32_t length = 0;
        if (!Int(length) || length < 0 || !Take(AsUnsignedCount(length))) return false;
        if (!ReadBytes(in_, text, static_cast<std::size_t>(length))) return false;
        text.resize(std::min(text.size(), text.find('\0')));
        return true;
    }
    // Three floats per point, in the file's order.
    bool Points(std::span<float> into) { return Take(into.size_bytes()) && ReadBigEndianBlock(in_, into); }

private:
    bool Take(std::optional<std::uint64_t> bytes) {
        if (!Fits(bytes)) return false;
        left_ -= *bytes;
        return true;
    }

    std::istream& in_;
    std::uint64_t left_;
};

// The header up to M, the bead records and the points; false for a file that ends early or
// whose counts or lengths do not fit what is left of it.
bool ReadSet(XyzFile& file, xxMesoMoleculeSet& set) {
    double version = 0;
    std::int32_t unusedInt = 0;
    double unusedDouble = 0;
    std::array<double, 3> box{};
    std::string text;
    if (!file.Double(version) || !file.Int(unusedInt) || !file.Double(unusedDouble) || !file.Double(box[0]) ||
        !file.Double(box[1]) || !file.Double(box[2]) || !file.Skip(12) || !file.Text(text))
        return false;
    std::string molecule;
    const bool hasMolecule = version > 2.1;
    if (hasMolecule && !file.Text(molecule)) return false;
    std::int32_t beads = 0, molecules = 0;
    if (!file.Int(beads) || !file.Int(molecules) || beads < 0 || molecules < 0) return false;
    const std::uint64_t b = AsUnsignedCount(beads), m = AsUnsignedCount(molecules);
    // Each bead record takes at least 20 bytes, each point 12: counts the file cannot hold size nothing.
    const std::optional<std::uint64_t> points = CheckedMultiply(b, m);
    if (!file.Fits(CheckedAdd(CheckedMultiply(b, 20), CheckedMultiply(points, 12)))) return false;

    set.DefineDimensions(box[0], box[1], box[2]);
    if (hasMolecule) set.AssignMoleculeString(molecule, "DPD");
    set.DefineSize(beads, molecules);
    for (std::int32_t bead = 0; bead < beads; ++bead) {
        std::array<std::int32_t, 4> record{};
        for (std::int32_t& value : record)
            if (!file.Int(value)) return false;
        for (std::size_t i = 1; i < record.size(); ++i)
            if (record[i] >= 0 && record[i] < beads) set.AddConnections(bead, record[i]);
        std::string name;
        if (!file.Text(name)) return false;
        set.DefineBeadTypeName(bead, name);
    }
    if (!file.Fits(CheckedMultiply(points, 12))) return false;

    set.StartPointAddition();
    std::array<float, 3 * kPointBlock> block;
    bool ok = true;
    for (std::uint64_t done = 0; ok && done < *points;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kPointBlock, *points - done));
        const std::span<float> values(block.data(), 3 * count);
        ok = file.Points(values);
        if (ok) set.AddPoints(values);
        done += count;
    }
    set.EndPointAddition(ok);
    return ok;
}

}  // namespace

bool ReadDpdXyzFile(ISBStream* stream, xxSelfLoadingObject* target) {
    auto* set = target ? target->As<xxMesoMoleculeSet>() : nullptr;
    if (!set) return false;
    if (!stream) {
        set->ClearBeadsList();
        return true;
    }
    CheckHost(stream->SetBinaryMode(VARIANT_TRUE));
    ULONG size = 0;
    CheckHost(stream->GetSize(&size));
    CSBStreamBuf buffer(stream);
    std::istream in(&buffer);
    set->ClearBeadsList();
    XyzFile file(in, size);
    const bool ok = ReadSet(file, *set);
    if (!ok) set->ClearBeadsList();
    return ok;
}

HRESULT CDPDXyzImpExp::Import(ISBStream* stream, ISBDocumentRoot* document, const VARIANT&) {
    return Cfx::Guarded(CLSID_DPDXyzImpExp, IID_ISBImporter, [&]() -> HRESULT {
        xxTreeRoot& tree = DpdTreeRoot(document);
        auto created = std::make_unique<xxMesoMoleculeSet>();
        xxMesoMoleculeSet& set = *created;
        set.InitialiseObjectToDefault();
        set.SetName(ObjectNameOf(stream));
        tree.AdoptChild(std::move(created));
        if (!ReadDpdXyzFile(stream, &set))
            return CfxReportError(E_UNEXPECTED, CLSID_DPDXyzImpExp, msg::DPDXYZLOAD_LOADERROR);
        return S_OK;
    });
}

void CDPDXyzImpExp::Load(IUnknown* source, xxObject* target) {
    auto* set = target ? target->As<xxMesoMoleculeSet>() : nullptr;
    if (!set || !source) return;
    CfxComPtr<ISBStream> stream;
    if (FAILED(source->QueryInterface(IID_ISBStream, stream.OutVoid()))) return;
    ReadDpdXyzFile(stream.Get(), set);
}

}  // namespace cartovane
