/*
 * Reads trajectory frames from a file named after its model's document. Init takes the document
 * path without its extension, adds a ".", and records the tree, its first symmetry system, the
 * trajectory and the class types. OpenFile and CloseFile nest on one shared stream, and only the
 * outermost close releases it. Skip, ReadTranslate and Read take raw bytes from that stream,
 * swapping the byte order of numbers when swapBytes_ is set. Each read checks that its byte count
 * fits a std::streamsize before casting it.
 */
#include "utilities/frame_loader.h"

#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "base/byte_swap.h"
#include "base/file_names.h"
#include "datamodel/symmetry/system.h"
#include "host/documents.h"
#include "utilities/trajectory.h"

namespace {

// This is the largest count one stream read or ignore accepts. Larger counts throw rather than
// wrap around when cast.
constexpr auto kMaxBytes = static_cast<std::size_t>(std::numeric_limits<std::streamsize>::max());
}  // namespace

// True only for something that exists and is not a regular file, such as a directory. A missing
// path or a status error gives false, so the open is still attempted.
bool cartovane::IsNonRegularFile(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

xxFrameLoader::xxFrameLoader(int frameLoaderType)
    : type_(frameLoaderType), fileListing_(cartovane::CreateFileListing()) {
    // Only the text and binary types are accepted; any other value throws before the loader can be
    // used.
    if (type_ != kTextFile && type_ != kBinaryFile)
        throw Cfx::CfxResult(E_INVALIDARG,
                             Cfx::CfxFormat("Unknown frame loader type %1", {std::to_string(frameLoaderType)}));
}

// stream_ and openDepth_ are not copied, so the copy does not share the original's open file and
// must open its own.
xxFrameLoader::xxFrameLoader(const xxFrameLoader& other)
    : xxFrameProvider(other),
      xxLoad(other),
      xxEventSink(other),
      fileName_(other.fileName_),
      swapBytes_(other.swapBytes_),
      modelObject_(other.modelObject_),
      targetObject_(other.targetObject_),
      symmetrySystem_(other.symmetrySystem_),
      treeRoot_(other.treeRoot_),
      trajectory_(other.trajectory_),
      classTypes_(other.classTypes_),
      type_(other.type_),
      currentFrame_(other.currentFrame_),
      trajectoryType_(other.trajectoryType_),
      fileListing_(other.fileListing_) {}

xxFrameLoader::~xxFrameLoader() = default;

bool xxFrameLoader::Init(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) {
    // The error is cleared first, so any message left afterwards belongs to this call. On failure
    // the loader's recorded fields stay as they were.
    SetErrorMessage({});
    if (!trajectory) {
        SetErrorMessage("There is no trajectory to play.");
        return false;
    }
    xxTreeRoot* tree = trajectory->GetParent() ? trajectory->GetParent()->GetTreeRoot() : nullptr;
    if (!tree) {
        SetErrorMessage("The trajectory is not part of a model.");
        return false;
    }
    const std::string document = host::DocumentFilePath(*tree);
    if (document.empty()) {
        SetErrorMessage("The trajectory's document has no file.");
        return false;
    }
    // "<stem>." whatever the document's extension; a "." in a directory name is no extension.
    fileName_ = std::string(cartovane::PathWithoutExtension(document)) + ".";
    modelObject_ = tree;
    targetObject_ = tree;
    symmetrySystem_ = xxMatterSymmetrySystem::FirstOf(*tree);
    treeRoot_ = tree;
    trajectory_ = trajectory;
    classTypes_ = classTypes;
    return true;
}

// The frame is only recorded here; the read methods do not use it.
void xxFrameLoader::OnNewFrame(long frame) { currentFrame_ = frame; }

// No trigger is set up yet (SetupAnimateTrigger), so there is nothing to react to.
void xxFrameLoader::OnProcessEvent(const xxEvent&) {}
void xxFrameLoader::OnTriggerDeletion(xxTrigger*) {}

bool xxFrameLoader::OpenFile() {
    // Opens nest: each successful OpenFile needs a matching CloseFile. A later open only counts up
    // and reuses the stream already open.
    if (openDepth_ > 0) {
        ++openDepth_;
        return true;
    }
    // Directories and other non-regular files are refused before the stream is opened.
    if (cartovane::IsNonRegularFile(fileName_)) return false;
    const auto mode = type_ == kBinaryFile ? std::ios::in | std::ios::binary : std::ios::in;
    // Clearing the stream drops failbit or eofbit left from a previous file, which would otherwise
    // make the new stream look failed.
    stream_.clear();
    stream_.open(fileName_, mode);
    if (!stream_.is_open()) {
        std::optional<std::string> other = cartovane::FindFileIgnoringCase(fileName_);
        // There is no fallback when no name matches ignoring case, or when the match is the very
        // name that just failed.
        if (!other || *other == fileName_) return false;
        stream_.clear();
        stream_.open(*other, mode);
        if (!stream_.is_open()) return false;
        // The name that was found replaces fileName_, so later opens go straight to it.
        fileName_ = std::move(*other);
    }
    openDepth_ = 1;
    return true;
}

void xxFrameLoader::CloseFile() {
    // A CloseFile with nothing open does nothing, so an unbalanced extra close cannot underflow
    // the depth.
    if (openDepth_ == 0) return;
    if (--openDepth_ == 0) stream_.close();
}

// Worked example: Skip(10) with 4 bytes left makes ignore stop after 4. gcount is then 4, which is
// less than 10, so failbit is set and the result is false.
bool xxFrameLoader::Skip(std::size_t bytes) {
    if (bytes > kMaxBytes) throw Cfx::CfxResult(E_INVALIDARG, "Read beyond any file size");
    const auto wanted = static_cast<std::streamsize>(bytes);
    stream_.ignore(wanted);
    // ignore() stops quietly at the end; a real read of the same bytes would have failed.
    if (stream_.gcount() < wanted) stream_.setstate(std::ios::failbit);
    return !stream_.fail();
}

template <class T>
bool xxFrameLoader::ReadElements(T* destination, std::size_t width, std::size_t count, bool skip) {
    // The width must equal sizeof(T), because elements are read in place with no conversion
    // between sizes.
    if (width != sizeof(T))
        throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("Elements of %1 bytes cannot be read into %2-byte values",
                                                          {std::to_string(width), std::to_string(sizeof(T))}));
    // The check divides instead of multiplying, so width * count cannot overflow. For 8-byte
    // values, any count above kMaxBytes / 8 throws.
    if (count > kMaxBytes / width) throw Cfx::CfxResult(E_INVALIDARG, "Read beyond any file size");
    const std::size_t bytes = width * count;
    if (skip) return Skip(bytes);
    // Zero elements read nothing and need no buffer; the result reports the stream's current
    // state.
    if (bytes == 0) return !stream_.fail();
    if (!destination) throw Cfx::CfxResult(E_POINTER, "No buffer for the values read");
    auto* raw = reinterpret_cast<char*>(destination);
    stream_.read(raw, static_cast<std::streamsize>(bytes));
    // Only whole elements that arrived are swapped. If 10 bytes of 8-byte values arrive, 1 element
    // is swapped and the 2 trailing bytes are left as read.
    if (swapBytes_) cartovane::ByteSwapEach(raw, width, static_cast<std::size_t>(stream_.gcount()) / width);
    return !stream_.fail();
}

bool xxFrameLoader::ReadTranslate(int* destination, std::size_t width, std::size_t count, bool skip) {
    return ReadElements(destination, width, count, skip);
}
bool xxFrameLoader::ReadTranslate(float* destination, std::size_t width, std::size_t count, bool skip) {
    return ReadElements(destination, width, count, skip);
}
bool xxFrameLoader::ReadTranslate(double* destination, std::size_t width, std::size_t count, bool skip) {
    return ReadElements(destination, width, count, skip);
}

bool xxFrameLoader::Read(std::string& text, std::size_t length, bool skip) {
    if (skip) return Skip(length);
    if (length > kMaxBytes) throw Cfx::CfxResult(E_INVALIDARG, "Read beyond any file size");
    return cartovane::ReadBytes(stream_, text, length);
}
