// The TRJ frame writer, registered as "TRJWriter": version 3000 in the host's byte order, by
// the record layout the loader reads (trj_layout.h). The moving matter is listed by ID; a run
// with a cell is periodic (three-dimensional) and its frames carry the cell and stress records;
// frames carry their time and positions, no energies, velocities or forces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/trj/trj_layout.h"
#include "frame/loader_registration.h"
#include "utilities/frame_writer.h"

class xxWriteTRJ final : public cartovane::RegisteredLoader<xxWriteTRJ, xxFrameWriter> {
public:
    static const cartovane::LoaderRegistration<xxWriteTRJ> registration;

    static constexpr int kVersion = 3000;
    // A coordinate record's length word counts its bytes in 32 bits.
    static constexpr std::size_t kMaxMoving = INT32_MAX / 8;

    xxWriteTRJ() = default;

private:
    // E_INVALIDARG for more matter than kMaxMoving or matter whose ID is below 1 (the loader
    // finds moving matter by ID).
    void WriteHeader(std::span<const xxMatter* const> moving, bool hasCell) override;
    // The positions turned with the cell into the file's layout (c along z, b in the yz plane);
    // E_INVALIDARG for a cell that is not a right-handed set of vectors with a volume.
    void WriteFrameRecords(const Frame& frame) override;

    cartovane::trj::RecordSizes sizes_;
    std::size_t moving_ = 0;
    std::vector<char> frame_;  // one frame's bytes, reused
};
