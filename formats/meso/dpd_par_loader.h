// The frame loader of a DPD run ("DPD_PARLoader"): a density grid file per bead and a
// coordinate file per molecule kind for each saved step, named with the step in eight digits.
#pragma once

#include <memory>

#include "formats/meso/frame_keys.h"
#include "frame/loader_registration.h"

namespace cartovane {

class DPDParLoader final : public RegisteredLoader<DPDParLoader, FrameKeyLoader> {
public:
    static const LoaderRegistration<DPDParLoader> registration;
    // The trajectory type the import gives its runs; the loader reports "DPD_par".
    static constexpr const char* kTrajectoryType = "Dpd_par";

    DPDParLoader();
    std::unique_ptr<xxFrameProvider> Clone() override;

private:
    DPDParLoader(const DPDParLoader&) = default;
};

}  // namespace cartovane
