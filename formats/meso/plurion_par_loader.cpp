#include "formats/meso/plurion_par_loader.h"

namespace cartovane {
namespace {
// The filter as the host has always shown it (the DPD extension in its description).
constexpr FrameKeyTexts kPlurionParTexts{0, "Plurion_par", "Plurion_par", "Plurion Par Files *.Dpd_par) |*.Plurion_par|"};
}  // namespace

const LoaderRegistration<PlurionParLoader> PlurionParLoader::registration{"PLURION_PARLoader"};

PlurionParLoader::PlurionParLoader() : RegisteredLoader(kPlurionParTexts) {}

std::unique_ptr<xxFrameProvider> PlurionParLoader::Clone() {
    return std::unique_ptr<xxFrameProvider>(new PlurionParLoader(*this));
}

}  // namespace cartovane
