/*
 * Links FLD field files to trajectories in two stages. At Init, xxLoadFLD scans the model for
 * self-loading objects whose load key names an FLD file. It reads each file's header and records
 * its header size, frame size and frame count per object in known_. On each LoadFrame it opens the
 * file, seeks to that frame's byte offset and passes the stream to the object's RequestSelfLoad.
 * CFLDImportExport::Load then reads one field section from that position into a scalar field.
 * Until Init has scanned, known_ is empty and LoadFrame does nothing.
 */
#include "formats/meso/fld_loader.h"

#include <cstdint>
#include <fstream>
#include <istream>
#include <limits>

#include "datamodel/fields.h"
#include "datamodel/iterator.h"
#include "datamodel/symmetry/system.h"
#include "fieldfile/fld_file.h"
#include "formats/meso/frame_keys.h"
#include "frame/stream_buf.h"
#include "host/stream.h"

const cartovane::LoaderRegistration<xxLoadFLD> xxLoadFLD::registration{"FLDLoader"};
const cartovane::LoaderRegistration<cartovane::CFLDImportExport> cartovane::CFLDImportExport::registration{
    "FieldLoader"};

namespace cartovane {

bool IsFieldLoadKey(std::string_view key) {
    constexpr std::string_view kExtension = ".fld";
    // "%RootName%.fld" passes; "%RootName%.fld.fld" fails, because its first ".fld" is not the one
    // at the end.
    const std::size_t first = key.find(kExtension);
    return key.find(StepListFrames::kRootName) != std::string_view::npos && first != std::string_view::npos &&
           first + kExtension.size() == key.size();
}

namespace {

// A failed call on the frame's stream: its recorded failure leaves LoadFrame.
void Check(HRESULT hr) {
    // Only failure codes throw; S_FALSE and other success codes pass.
    if (FAILED(hr)) Cfx::CfxResult::LastErrorCheckNotS_OK(hr);
}

// The stream at offset from the start: ISBStream::Seek moves by signed 32-bit offsets, so an
// offset from 2^31 on is reached in steps.
void SeekFromStart(ISBStream& stream, std::uint64_t offset) {
    // An offset of 5,000,000,000 becomes SET 2,147,483,647, then CUR 2,147,483,647, then CUR
    // 705,032,706. An offset of 0 is a single SET 0.
    constexpr std::uint64_t kStep = std::numeric_limits<LONG>::max();
    std::uint64_t step = std::min(offset, kStep);
    Check(stream.Seek(static_cast<LONG>(step), SB_SEEK_SET, nullptr));
    for (offset -= step; offset > 0; offset -= step) {
        step = std::min(offset, kStep);
        Check(stream.Seek(static_cast<LONG>(step), SB_SEEK_CUR, nullptr));
    }
}

}  // namespace

void CFLDImportExport::Load(IUnknown* source, xxObject* target) {
    auto* field = target ? target->As<xxScalarFieldBase>() : nullptr;
    if (!field || !source) return;
    CfxComPtr<ISBStream> stream;
    if (FAILED(source->QueryInterface(IID_ISBStream, stream.OutVoid())) || !stream) return;
    // What the stream holds from here on, told to the section so that it seeks nothing: the
    // adapter's positions stop at 2^31 - 1, and frames lie beyond.
    std::optional<std::uint64_t> left;
    ULONG size = 0, at = 0;
    // left is set only when both calls succeed and the position is not past the end: size 1000 at
    // position 200 gives 800. Otherwise the section gets no length.
    if (SUCCEEDED(stream->GetSize(&size)) && SUCCEEDED(stream->Seek(0, SB_SEEK_CUR, &at)) && at <= size) left = size - at;
    CSBStreamBuf buffer(stream.Get());
    std::istream in(&buffer);
    fld::Frame frame;
    xbf::FieldSection(frame, left).Read(in);

    const xxGridGeometry grid = field->GetStorageGrid();
    fld::Counts counts{grid.Count(1), grid.Count(2), grid.Count(3)};
    // A producer may leave the grid to the file.
    if (counts[0] == 0 || counts[1] == 0 || counts[2] == 0) counts = frame.GetCounts();
    if (counts != frame.GetCounts()) {
        const fld::Counts& f = frame.GetCounts();
        throw Cfx::CfxResult(
            E_UNEXPECTED, Cfx::CfxFormat("The FLD frame's grid of %1 x %2 x %3 points differs from the field's of %4 x %5 x %6.",
                                         {std::to_string(f[0]), std::to_string(f[1]), std::to_string(f[2]),
                                          std::to_string(counts[0]), std::to_string(counts[1]),
                                          std::to_string(counts[2])}));
    }
    // An A of length 10 over 5 points gives a region edge of 8.
    auto spanned = [](const xxPoint3d& edge, int n) { return (static_cast<double>(n - 1) / n) * edge; };
    field->SetStorageRegion(
        xxDiscretizedBoundedSimpleImpl(frame.GetOrigin(), spanned(frame.GetVectorA(), counts[0]),
                                       spanned(frame.GetVectorB(), counts[1]), spanned(frame.GetVectorC(), counts[2]),
                                       counts[0], counts[1], counts[2]),
        3);
    // The values are written only after the count check and the region update have passed.
    field->GetFieldAccessor(3, true, false, false)->WriteBlock(frame.Values());
}

}  // namespace cartovane

// The copy resets its current frame, so its first LoadFrame is not skipped by the same-frame test.
xxLoadFLD::xxLoadFLD(const xxLoadFLD& other) : RegisteredLoader(other), known_(other.known_) {
    SetCurrentFrame(kNoFrame);
}

std::unique_ptr<xxFrameProvider> xxLoadFLD::Clone() { return std::unique_ptr<xxFrameProvider>(new xxLoadFLD(*this)); }

bool xxLoadFLD::Init(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) {
    if (!xxFrameLoader::Init(trajectory, classTypes)) return false;
    fileName_ += GetTrajectoryType();
    SetTrajectoryType(GetTrajectoryType());
    Scan();
    SetupAnimateTrigger();
    return true;
}

void xxLoadFLD::Scan() {
    // With no tree root nothing is scanned; known_ stays empty, and LoadFrame then returns at
    // once.
    if (!treeRoot_) return;
    const std::string root = cartovane::RootNameOf(treeRoot_);
    std::vector<xxObject*> objects;
    // With a symmetry system the objects include its symmetry images; otherwise a plain model walk
    // collects them.
    if (symmetrySystem_) {
        objects = symmetrySystem_->Iterator(xxSelfLoadingObject::classType, xxSymmetrySystem::kParentsAndSymmetryImages,
                                            false);
    } else {
        xxModelIterator walk(*treeRoot_, {xxSelfLoadingObject::classType});
        while (xxObject* object = walk.GetNext()) objects.push_back(object);
    }
    for (xxObject* object : objects) {
        auto* loading = object->As<xxSelfLoadingObject>();
        // Objects already known are skipped, so a repeated scan keeps the sizes recorded first.
        if (!loading || known_.contains(loading) || !cartovane::IsFieldLoadKey(loading->GetLoadKey())) continue;
        const std::string path = cartovane::StepListFrames::WithRootName(loading->GetLoadKey(), root);
        // A pipe or a device is never opened: reading it might not end.
        if (cartovane::IsNonRegularFile(path)) continue;
        // The file is opened here only for its header; frames are later read through a new host
        // stream each time.
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        fld::File file(in);
        try {
            file.ReadHeaderSection();
        } catch (...) {
            continue;  // not a file of ours: the object keeps what it shows
        }
        known_[loading] = {file.GetHeaderSize(), file.GetFrameSize(), file.GetFrameCount()};
    }
}

xxBool xxLoadFLD::LoadFrame(int frame, xxIterator& objects, double*, double*, double*, double*,
                            const xxTransformMatrix*) {
    // Asking again for the frame loaded last does nothing.
    if (known_.empty() || frame == CurrentFrame()) return true;
    xxObjectSnapshot snapshot;
    // The objects are copied into a snapshot before any is loaded, and the loop runs over the
    // copy.
    objects.Copy(snapshot);
    const std::string root = cartovane::RootNameOf(treeRoot_);
    for (xxObject* object : snapshot.Objects()) {
        auto* loading = object->As<xxSelfLoadingObject>();
        const auto known = loading ? known_.find(loading) : known_.end();
        // A frame the file lacks leaves the object as it is.
        if (known == known_.end() || frame < 0 || frame >= known->second.frameCount) continue;
        const cartovane::FldFrameInfo& info = known->second;
        const std::string path = cartovane::StepListFrames::WithRootName(loading->GetLoadKey(), root);
        CfxComPtr<ISBStream> stream = cartovane::CreateHostFileStream();
        cartovane::Check(stream->SetBinaryMode(VARIANT_TRUE));
        cartovane::Check(stream->Open(1, CfxVariant(path).Get()));
        // With a header of 512 bytes, frames of 100,000,000 bytes and frame 30, the offset is
        // 3,000,000,512. That is past the signed 32-bit range, which is why SeekFromStart moves in
        // steps.
        cartovane::SeekFromStart(*stream.Get(), static_cast<std::uint64_t>(info.headerSize) +
                                              static_cast<std::uint64_t>(frame) * static_cast<std::uint64_t>(info.frameSize));
        loading->RequestSelfLoad(stream.Get(), 0);
    }
    // Set only after every object got its stream; a throw above leaves the current frame
    // unchanged.
    SetCurrentFrame(frame);
    return true;
}
