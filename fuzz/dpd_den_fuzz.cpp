// The ".Dpd_den" object loader on any bytes, into a FloatField from a memory stream. What it
// reads, and where it stops, must be what a plain std::istringstream reads from the same bytes
// with >> (int, double, then float after float); counts the bytes could not hold must be
// refused before the field takes memory.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datamodel/fields.h"
#include "formats/meso/dpd_den.h"
#include "fuzz/fuzz_check.h"
#include "host/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(bytes.begin(), bytes.end()));
    auto field = std::make_unique<xxFloatField>();
    cartovane::CDPDDenImpExp loader;
    bool failed = false;
    try {
        loader.Load(stream.Get(), field.get());
    } catch (const Cfx::CfxResult& failure) {
        Check(failure.Hr() == E_UNEXPECTED);
        failed = true;
    }

    std::istringstream in(bytes);
    int nx = 0, ny = 0, nz = 0;
    double spacing = 0;
    if (!(in >> nx >> ny >> nz) || nx <= 1 || ny <= 1 || nz <= 1 || !(in >> spacing) || !(spacing > 0)) {
        Check(failed && field->GetStorageGrid().NumPoints() == 0);
        return 0;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    const double points = double(nx) * double(ny) * double(nz);
    if (points > double((size + 1) / 2)) {
        Check(failed && !field->HasValues());
        return 0;
    }
    const xxGridGeometry grid = field->GetStorageGrid();
    Check(double(grid.NumPoints()) == points && grid.Count(1) == nx && grid.Count(2) == ny && grid.Count(3) == nz);
    const auto accessor = field->GetFieldAccessor(0, true, false, false);
    bool stopped = false;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                float expected = 0;  // the blank value once the reading stopped
                if (!stopped && !(in >> expected)) {
                    stopped = true;
                    expected = 0;
                }
                Check(SameFloat(accessor->ValueAt(i, j, k), expected));
            }
    Check(failed == stopped);
    return 0;
}
