// The FLD example (examples/fld_run/): a document "run.xtd" of three atoms with a TRJ trajectory
// and a 4 x 4 x 4 field whose key names the FLD file beside it, "run.trj" with three frames and
// "run.fld" with three frames of the field. make_fld_example writes it; a test writes it again
// and compares.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "datamodel/fields.h"
#include "host/documents.h"
#include "tools/cartovane/session.h"
#include "support/fld_file.h"
#include "support/trj_file.h"
#include "support/trj_model.h"

namespace cvtest {

inline TrjParameters FldExampleTrj() {
    TrjParameters p;
    p.totalAtoms = 3;
    p.movingIds = {1, 2, 3};
    p.frames = 3;
    return p;
}

inline FldParameters FldExampleField() {
    FldParameters p;
    p.counts = {4, 4, 4};
    p.spacing = 0.5;
    p.frames = 3;
    return p;
}

// Writes the three files into dir; the tool's outcome of the document's export.
inline cartovane::tool::Outcome WriteFldExample(const std::filesystem::path& dir) {
    std::ofstream((dir / "run.trj").string(), std::ios::binary) << MakeTrj(FldExampleTrj()).Bytes();
    const FldParameters field = FldExampleField();
    std::ofstream((dir / "run.fld").string(), std::ios::binary) << MakeFld(field);

    const std::string path = (dir / "run.xtd").string();
    TrjModel model(path, {1, 2, 3});
    auto& density = model.Tree().CreateChild<xxFloatField>();
    density.SetName("density");
    density.SetLoadKey("%RootName%.fld");
    density.SetLoaderClass("FieldLoader");
    const double span = field.spacing * 3;
    density.SetStorageRegion(xxDiscretizedBoundedSimpleImpl({}, {span, 0, 0}, {0, span, 0}, {0, 0, span}, 4, 4, 4), 3);
    model.Trajectory();
    cartovane::tool::Session session;
    CfxComPtr<host::Arguments> none = host::Arguments::Create();
    return session.Export(*model.document.Get(), path, *none.Get());
}

}  // namespace cvtest
