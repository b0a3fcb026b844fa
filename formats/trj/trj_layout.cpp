/*
 * Walks kFrameRecords and keeps the size of each record whose condition holds for these flags and
 * this periodicity, then splits a cell record that is read into lead-in, values and rest.
 */
#include "formats/trj/trj_layout.h"

namespace cartovane::trj {

RecordSizes SizeRecords(int version, int periodicity, const std::array<int, 8>& flags) {
    const bool periodic = periodicity != 0;
    const auto flag = [&](std::size_t i) { return flags[i] != 0; };
    const auto present = [&](Present when) {
        switch (when) {
            case Present::Always: return true;
            case Present::F2AndF5: return flag(2) && flag(5);
            case Present::F2WithoutF5: return flag(2) && !flag(5);
            case Present::F3: return flag(3);
            case Present::Periodic: return periodic;
            case Present::PeriodicAndF6: return periodic && flag(6);
            case Present::F7: return flag(7);
            case Present::F4: return flag(4);
        }
        return false;
    };
    RecordSizes s;
    for (const FrameRecord& r : kFrameRecords)
        if (present(r.when))
            if (const std::int64_t size = SizeFor(r.sizes, version); size > 0) s.record[r.number] = size;
    const bool cellRead = periodic && version >= 220;
    s.cellLeadIn = cellRead ? SizeFor(kCellLeadIn, version) : 0;
    // Example: a periodic run at version 2010 has 176 - (16 + 96) = 64 bytes after the values.
    // Below 220 the whole old record 5 counts as rest.
    s.cellRest = s.record[5] - (cellRead ? s.cellLeadIn + SizeFor(kCellValues, version) : 0);
    s.coordinateWidth = SizeFor(kCoordinateWidth, version);
    return s;
}

}  // namespace cartovane::trj
