#include "formats/meso/frame_keys.h"

#include <set>
#include <utility>

#include "base/file_names.h"
#include "cfx/cfx.h"
#include "com/oleauto.h"
#include "datamodel/iterator.h"
#include "datamodel/self_loading.h"
#include "host/documents.h"
#include "host/streams.h"
#include "utilities/file_listing.h"
#include "utilities/trajectory.h"

namespace cartovane {
namespace {

// The names the listing service gives for pattern, one at a time as it hands them out; none
// when the listing fails.
void ListNames(ISBFileListing& listing, const std::string& pattern, std::vector<std::string>& names) {
    CfxComPtr<ISBEnumFileNames> found;
    const CfxBSTR glob(pattern);
    if (FAILED(listing.ListFiles(glob.Get(), found.Out())) || !found) return;
    for (;;) {
        LPOLESTR name = nullptr;
        ULONG fetched = 0;
        const HRESULT hr = found->Next(1, &name, &fetched);
        if (name) {
            if (SUCCEEDED(hr) && fetched == 1) names.push_back(com::BstrToUtf8(name));
            CoTaskMemFree(name);
        }
        if (hr != S_OK || fetched != 1) return;
    }
}

}  // namespace

CfxComPtr<ISBStream> OpenFrameFile(const std::string& path) {
    CfxComPtr<ISBStream> stream = CreateHostFileStream();
    // Only a failure counts: a stream may open with a success code other than S_OK.
    if (!Cfx::CfxResult::Succeeded(Cfx::MakeResultFromHresult(stream->Open(1, CfxVariant(path).Get())))) return {};
    return stream;
}

std::string DocumentUrlOf(const xxTreeRoot* tree) {
    if (!tree) return {};
    IUnknown* owner = host::GetDocumentInterface(*tree);
    if (!owner) return {};
    CfxComPtr<ISBDocumentRoot> document;
    if (FAILED(owner->QueryInterface(IID_ISBDocumentRoot, document.OutVoid())) || !document) return {};
    const CfxComPtr<ISBDocumentInfo> info = host::GetDocumentInfo(document.Get());
    if (!info) return {};
    CfxBSTR url;
    if (FAILED(info->GetURL(url.Out()))) throw Cfx::CfxResult(E_UNEXPECTED, "Cannot get document's URL");
    return url.ToString();
}

std::string RootNameOf(const xxTreeRoot* tree) { return std::string(PathWithoutExtension(DocumentUrlOf(tree))); }

CfxComPtr<ISBStream> CreateHostFileStream() {
    CfxComPtr<ISBStream> stream;
    Cfx::CfxCreateImpl(host::CLSID_HostFileStream, nullptr, 21, IID_ISBStream, stream.OutVoid(), false);
    Cfx::CheckNullDereference(stream.Get());
    return stream;
}

FrameKeyLoader::FrameKeyLoader(const FrameKeyLoader& other)
    : TrajectoryLoader(other), texts_(other.texts_), searched_(other.searched_) {
    SetCurrentFrame(kNoFrame);
}

std::optional<double> FrameKeyLoader::FrameTime(int frame) {
    if (frame < 0 || frame >= GetNumFrames()) return std::nullopt;
    return file_.Step(frame);
}

std::vector<unsigned> FrameKeyLoader::DefaultClassTypes() const { return {xxSelfLoadingObject::classType}; }

bool FrameKeyLoader::ReadTrajectory(const xxTrajectory*, const std::vector<unsigned>&) {
    file_ = StepListFrames(texts_->stepDigits);
    CollectTimeSteps();
    searched_ = true;
    if (file_.Count() == 0) return Refuse(Cfx::CfxFormat("No frame files were found for %1", {RootName()}));
    return true;
}

void FrameKeyLoader::AddListings(const xxObject& object, const std::string& rootName,
                                 std::vector<StepListFrames::Pattern>& patterns) const {
    if (const auto* loading = object.As<xxSelfLoadingObject>())
        patterns.push_back(StepListFrames::PatternOf(loading->GetLoadKey(), rootName));
}

void FrameKeyLoader::CollectTimeSteps() {
    ISBFileListing* listing = FileListing();
    if (!listing || !treeRoot_) return;
    const std::string root = RootName();
    xxModelIterator objects(*treeRoot_, classTypes_);
    std::vector<StepListFrames::Pattern> patterns;
    std::set<std::pair<std::string, std::size_t>> listed;  // objects of one key list their files once
    std::vector<std::string> names;
    while (xxObject* object = objects.GetNext()) {
        patterns.clear();
        AddListings(*object, root, patterns);
        for (const StepListFrames::Pattern& pattern : patterns) {
            if (!pattern.stepAt) continue;  // a key that names no step has no files to list
            if (!listed.emplace(pattern.glob, *pattern.stepAt).second) continue;
            names.clear();
            ListNames(*listing, pattern.glob, names);
            file_.AddSteps(pattern, names);
        }
    }
}

bool FrameKeyLoader::PlayFrame(int frame, bool again, xxIterator& objects, const xxTransformMatrix*) {
    const int step = file_.Step(frame);
    results_ = {.energy = std::nullopt, .time = step, .third = 0.0, .timeStep = 0.0};
    if (again) return true;  // the objects hold the frame already
    // The trajectory is bound as const, but it is the document's own object, and the step is
    // its property to show.
    const_cast<xxTrajectory*>(trajectory_)->SetSimulationStep(step);
    const std::string root = RootName();
    const std::string stepText = file_.StepText(frame);
    // Loading changes the objects, not the tree, but the walk is taken whole first all the same.
    xxObjectSnapshot snapshot;
    objects.Copy(snapshot);
    for (xxObject* object : snapshot.Objects()) {
        auto* loading = object->As<xxSelfLoadingObject>();
        if (!loading) continue;
        const std::string& key = loading->GetLoadKey();
        const std::optional<std::string> name = StepListFrames::FileName(key, root, stepText);
        if (!name) continue;  // a key that names no step loads nothing
        CfxComPtr<ISBStream> stream = OpenFrameFile(*name);
        // A run whose step texts differ from the loader's has its files under the texts found.
        for (const std::string& found : file_.TextsFound(frame)) {
            if (stream) break;
            stream = OpenFrameFile(*StepListFrames::FileName(key, root, found));
        }
        loading->RequestSelfLoad(stream.Get(), step);
    }
    return true;
}

}  // namespace cartovane
