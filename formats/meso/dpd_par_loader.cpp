/*
 * Registers the DPD run frame loader as "DPD_PARLoader"; its behaviour comes from FrameKeyLoader
 * set up with kDpdParTexts.
 */
#include "formats/meso/dpd_par_loader.h"

namespace cartovane {
namespace {
constexpr FrameKeyTexts kDpdParTexts{8, "DPD_par", "Dpd_par", "DPD Par Files *.Dpd_par) |*.Dpd_par|"};
}  // namespace

const LoaderRegistration<DPDParLoader> DPDParLoader::registration{"DPD_PARLoader"};

DPDParLoader::DPDParLoader() : RegisteredLoader(kDpdParTexts) {}

std::unique_ptr<xxFrameProvider> DPDParLoader::Clone() { return std::unique_ptr<xxFrameProvider>(new DPDParLoader(*this)); }

}  // namespace cartovane
