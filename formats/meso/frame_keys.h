// The frame loader of a run that saves one file per time step and per object: the run imports
// make the document's fields and molecule sets self-loading objects, each with a load key that
// names its files ("%RootName%.%TimeStep%.A.Dpd_den"), and a trajectory whose loader stands on
// this base. Init finds the steps that have files on disk; frame i is the i-th step in ascending
// order, and LoadFrame hands each object the file its key names for that step (or nothing when
// there is none, which clears a field and leaves a molecule set as it was).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfx/cfx.h"
#include "formats/trajectory/frame_locators.h"
#include "host/stream.h"
#include "formats/trajectory/trajectory_loader.h"

class xxObject;
class xxTreeRoot;

namespace cartovane {

// The host file stream open for reading on path; null when the file cannot be opened (it is
// missing, or unreadable, or no regular file). A stream that cannot be created is the null
// dereference of the framework.
CfxComPtr<ISBStream> OpenFrameFile(const std::string& path);
// The location of the document that holds tree, directory included; empty for no tree, when no
// document holds it or the document has no information. A failing GetURL throws CfxResult
// E_UNEXPECTED "Cannot get document's URL".
std::string DocumentUrlOf(const xxTreeRoot* tree);
// DocumentUrlOf without the extension of its last component: what "%RootName%" stands for.
std::string RootNameOf(const xxTreeRoot* tree);
// The host file stream the frame loaders create through the registry, not yet open; the
// framework's null-dereference failure when none can be made.
CfxComPtr<ISBStream> CreateHostFileStream();

// What tells the run loaders apart.
struct FrameKeyTexts {
    int stepDigits;               // the step text: at least this many digits, zeros in front
    std::string_view type;        // the type text the loader reports ("DPD_par")
    std::string_view extension;   // the parameter file's extension ("Dpd_par")
    std::string_view filter;      // the file filter, as stored
};

class FrameKeyLoader : public TrajectoryLoader<StepListFrames> {
public:
    std::string GetTrajectoryType() const override { return std::string(texts_->type); }
    // -1 until Init has looked for the steps, then how many it found.
    int GetNumFrames() const override { return searched_ ? file_.Count() : -1; }
    xxBool IsCompatibleWith(xxIterator* objects) override { return objects != nullptr; }
    // The step of frame, no file opened; nothing for a frame outside the count.
    std::optional<double> FrameTime(int frame) override;
    // A run's trajectory read from a document moves its self-loading objects.
    std::vector<unsigned> DefaultClassTypes() const override;

    xxBool IsFileExtension(std::string extension) const override { return extension == texts_->extension; }
    std::string GetFileExtension() const override { return std::string(texts_->extension); }
    std::string GetFileFilter() const override { return std::string(texts_->filter); }

    // DocumentUrlOf and RootNameOf the trajectory's tree.
    std::string GetDocumentUrl() const { return DocumentUrlOf(treeRoot_); }
    std::string RootName() const { return RootNameOf(treeRoot_); }

protected:
    explicit FrameKeyLoader(const FrameKeyTexts& texts) : TrajectoryLoader(kTextFile), texts_(&texts) {}
    // The steps and their texts come along; the copy has loaded no frame.
    FrameKeyLoader(const FrameKeyLoader& other);

    // The listings that find the steps of an object of the trajectory's class types, rootName
    // being RootName(): for a self-loading object, its key with the root name in place and "*"
    // for the step. A run that names its files otherwise adds its own.
    virtual void AddListings(const xxObject& object, const std::string& rootName,
                             std::vector<StepListFrames::Pattern>& patterns) const;
    // Fills file_ with the steps the listing service finds for each object's listings (each
    // listing asked once); none without the service.
    virtual void CollectTimeSteps();
    // Hands each self-loading object the file its key names for the frame's step.
    bool PlayFrame(int frame, bool again, xxIterator& objects, const xxTransformMatrix* transform) override;

private:
    // The steps CollectTimeSteps finds. False, with "No frame files were found for <root
    // name>", when there is none.
    bool ReadTrajectory(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) override;

    const FrameKeyTexts* texts_;
    bool searched_ = false;
};

}  // namespace cartovane
