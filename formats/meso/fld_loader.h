// FLD fields in a trajectory: documents whose fields follow a trajectory name an FLD file in
// their load key ("%RootName%.fld", docs/formats/fld.md) and the object loader "FieldLoader".
// The TRJ loader makes "FLDLoader" as its companion when its trajectory moves self-loading
// objects: it learns each such field's file at Init and hands each field its file's stream,
// positioned at the frame, on every frame; "FieldLoader" then reads the frame into the field.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/object_loader.h"
#include "datamodel/self_loading.h"
#include "frame/loader_registration.h"
#include "utilities/frame_loader.h"

namespace cartovane {

// A key that holds "%RootName%" and whose first ".fld" stands at its very end.
bool IsFieldLoadKey(std::string_view key);

// What the scan learnt of a field's file.
struct FldFrameInfo {
    int headerSize = 0;
    int frameSize = 0;
    int frameCount = 0;
};

}  // namespace cartovane

class xxLoadFLD final : public cartovane::RegisteredLoader<xxLoadFLD, xxFrameLoader> {
public:
    static const cartovane::LoaderRegistration<xxLoadFLD> registration;

    xxLoadFLD() : RegisteredLoader(kTextFile) {}

    // The map comes along; the copy has loaded no frame.
    std::unique_ptr<xxFrameProvider> Clone() override;
    // The base's Init, "fld" after the file name, then the scan: every self-loading object of
    // the model (below its symmetry system when it has one) not known yet whose key is an FLD
    // key and whose file's header reads is entered with its file's sizes; a file that does not
    // open or whose header fails a check is skipped.
    bool Init(const xxTrajectory* trajectory, const std::vector<unsigned>& classTypes) override;
    std::string GetTrajectoryType() const override { return "fld"; }
    int GetNumFrames() const override { return -1; }
    // Hands each known object of the frame its file's host stream (binary mode, opened, sought
    // to header + frame x frame size in 64 bits) through RequestSelfLoad; an object whose file
    // lacks the frame gets nothing. A stream that cannot be set up throws its last error, and
    // the frame counts as loaded only once every object got its stream. True at once without
    // known objects, or when frame is the one loaded last. The results are not written.
    xxBool LoadFrame(int frame, xxIterator& objects, double* energy, double* time, double* third, double* timeStep,
                     const xxTransformMatrix* transform) override;
    xxBool IsCompatibleWith(xxIterator* objects) override { return objects != nullptr; }

    xxBool IsFileExtension(std::string extension) const override { return extension == "fld"; }
    std::string GetFileExtension() const override { return "fld"; }
    std::string GetFileFilter() const override { return "Field data files *.fld) |*.fld|"; }

    const std::map<xxSelfLoadingObject*, cartovane::FldFrameInfo>& Known() const { return known_; }

private:
    xxLoadFLD(const xxLoadFLD& other);
    void Scan();

    std::map<xxSelfLoadingObject*, cartovane::FldFrameInfo> known_;
};

namespace cartovane {

// The object loader "FieldLoader": one FLD frame from a host stream into a scalar field.
class CFLDImportExport final : public RegisteredLoader<CFLDImportExport, xxObjectLoader> {
public:
    static const LoaderRegistration<CFLDImportExport> registration;

    CFLDImportExport() = default;

    // Reads the field section at the stream's position; a field without a grid takes the
    // frame's counts. Sets the region (frame origin; A (nA - 1) / nA, B (nB - 1) / nB,
    // C (nC - 1) / nC) and writes the values. Nothing changes for a null source, a source that
    // is no stream or a target that is no scalar field; a section that fails to read
    // (xbf::FieldSection::Read) or whose counts differ from the field's grid throws E_UNEXPECTED,
    // the field as it was.
    void Load(IUnknown* source, xxObject* target) override;
};

}  // namespace cartovane
