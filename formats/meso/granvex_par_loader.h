// The frame loader of a Granvex run ("GRANVEX_PARLoader"): one frame file per saved step,
// "<root>.<step>.Granvex_bin" beside the document with the step in at least six digits, holding
// every field's values and where each solid inclusion is. The name the first self-loading
// object's key gives serves every object of the frame; the inclusions are read from the same
// file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "formats/meso/frame_keys.h"
#include "frame/loader_registration.h"

namespace cartovane {

class GranvexParLoader final : public RegisteredLoader<GranvexParLoader, FrameKeyLoader> {
public:
    static const LoaderRegistration<GranvexParLoader> registration;
    static constexpr const char* kTrajectoryType = "Granvex_par";

    GranvexParLoader();
    std::unique_ptr<xxFrameProvider> Clone() override;
    // A run's trajectory read from a document moves its fields and its inclusions.
    std::vector<unsigned> DefaultClassTypes() const override;

    // Where the document lies, split: the directory (with its last "/" or "\"; empty for none)
    // and the root, the file name without its extension.
    struct Place {
        std::string directory;
        std::string root;
    };
    Place DocumentPlace() const;
    // The frame file of step for a load key: the directory, then the key with the root for
    // "%RootName%" and the step text (at least six digits) for "%TimeStep%"; for an empty key
    // the directory, the root, ".", the step text and ".Granvex_bin".
    static std::string BuildFrameFileName(const Place& place, const std::string& key, int step);

private:
    GranvexParLoader(const GranvexParLoader&) = default;
    // The key's files in the document's directory; for an inclusion, the frame files of the
    // empty key, which LoadFrame reads inclusions from when no field names another.
    void AddListings(const xxObject& object, const std::string& rootName,
                     std::vector<StepListFrames::Pattern>& patterns) const override;
    // The steps found, but a step 0 (the starting state) is no frame.
    void CollectTimeSteps() override;
    // Each field gets the frame file (or nothing when it does not open); the inclusions move
    // to the file's records, and keep their place when it does not open.
    bool PlayFrame(int frame, bool again, xxIterator& objects, const xxTransformMatrix* transform) override;
};

}  // namespace cartovane
