// The ".Plurion_coll" import on any bytes, from a memory stream into a mesoscale document. What
// it reads, and where it stops, must be what a plain std::istringstream reads from the same bytes
// with >> (the word, int, double, then float after float); counts the bytes could not hold must
// be refused before the field takes memory, and a failed import attaches nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "datamodel/fields.h"
#include "formats/meso/plurion_coll.h"
#include "fuzz/fuzz_check.h"
#include "host/documents.h"
#include "host/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (host::RegisterHostClasses(), true);
    static_cast<void>(registered);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(bytes.begin(), bytes.end()));
    stream->SetBinaryMode(VARIANT_TRUE);  // the import reads the bytes the check reads
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kMeso3dDocumentProgID);
    cartovane::CPlurionCollImpExp importer;
    const HRESULT hr = importer.Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{});
    const auto fields = document->Tree().ChildrenOf<xxFloatField>();
    Check(hr == S_OK || hr == E_UNEXPECTED);
    Check(fields.size() == (hr == S_OK ? 1u : 0u));

    std::istringstream in(bytes);
    std::string word;
    int nx = 0, ny = 0, nz = 0;
    double spacing = 0;
    in >> std::setw(6) >> word;
    if (word != "#GRID" || !(in >> nx >> ny >> nz) || nx <= 0 || ny <= 0 || nz <= 0 || !(in >> spacing) ||
        !(spacing > 0)) {
        Check(hr == E_UNEXPECTED);
        return 0;
    }
    const double points = double(nx) * double(ny) * double(nz);
    if (points > double((size + 1) / 2)) {
        Check(hr == E_UNEXPECTED);
        return 0;
    }
    bool stopped = false;
    std::vector<float> values;
    for (double i = 0; i < points && !stopped; ++i) {
        float value = 0;
        if (in >> value)
            values.push_back(value);
        else
            stopped = true;
    }
    Check(stopped == (hr != S_OK));
    if (stopped) return 0;
    const xxGridGeometry grid = fields[0]->GetStorageGrid();
    Check(grid.Count(1) == nx && grid.Count(2) == ny && grid.Count(3) == nz);
    Check(grid.Region().Edge(1).x == spacing * std::max(nx - 1, 1));
    const auto accessor = fields[0]->GetFieldAccessor(0, true, false, false);
    std::size_t n = 0;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) Check(SameFloat(accessor->ValueAt(i, j, k), values[n++]));
    return 0;
}
