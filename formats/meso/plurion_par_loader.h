// The frame loader of a Plurion run ("PLURION_PARLoader"): a density and a potential collection
// file per bead for each saved step, named with the step as "%i" writes it. Runs that pad their
// step texts ("000100") load through the texts the step discovery keeps.
#pragma once

#include <memory>

#include "formats/meso/frame_keys.h"
#include "frame/loader_registration.h"

namespace cartovane {

class PlurionParLoader final : public RegisteredLoader<PlurionParLoader, FrameKeyLoader> {
public:
    static const LoaderRegistration<PlurionParLoader> registration;
    static constexpr const char* kTrajectoryType = "Plurion_par";

    PlurionParLoader();
    std::unique_ptr<xxFrameProvider> Clone() override;

private:
    PlurionParLoader(const PlurionParLoader&) = default;
};

}  // namespace cartovane
