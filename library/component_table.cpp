/*
 * Builds the library's component factory table and checks at compile time that the format list in
 * library/formats.h agrees with it. Each row is made by one macro from a class ID, a creator
 * function, a description and a short name, which it widens into the description, the two ProgIDs
 * and the type library. The row's position is its index for the XPCOM-style entry:
 * module_entry.cpp makes wrapper i read the creator of row i. A constexpr function walks every
 * format row against the table, and static_asserts stop the build when a format names no row, an
 * unknown document class, an empty extension or a repeated one.
 */
#include "library/component_table.h"

#include <string_view>

#include "documents/binary_component.h"
#include "documents/conversion_components.h"
#include "documents/singleton_components.h"
#include "documents/xsd_components.h"
#include "formats/arc/arc_component.h"
#include "formats/carmdf/car_component.h"
#include "formats/his/his_component.h"
#include "formats/meso/dpd_den.h"
#include "formats/meso/dpd_par_component.h"
#include "formats/meso/dpd_xyz.h"
#include "formats/meso/granvex_component.h"
#include "formats/meso/plurion_mask.h"
#include "formats/meso/plurion_coll.h"
#include "formats/meso/plurion_par_component.h"
#include "formats/chemxml/chemxml_component.h"
#include "formats/qor/qor_component.h"
#include "formats/trj/trj_component.h"
#include "formats/xtl/xtl_component.h"
#include "frame/clsids.h"
#include "frame/component_frame.h"
#include "library/formats.h"

namespace cartovane {
namespace {

// The name gives both ProgIDs by literal concatenation: "QORImportExport" yields
// "SDCartovane.QORImportExport.1" and "SDCartovane.QORImportExport". The fifth field, the one
// without ".1", is the form library/formats.h names and FormatsMatchTheTable compares against.
#define CARTOVANE_ROW(clsid, creator, text, name)                                            \
    {&clsid, creator, "Kelvarin: " text, "SDCartovane." name ".1", "SDCartovane." name,     \
     &LIBID_SDCartovane, nullptr, nullptr}

}  // namespace

constexpr CCfxFactoryData ComponentFactoryTable[kComponentCount] = {
    CARTOVANE_ROW(CLSID_QORImportExport, &CQORImportExport::CreateInstance, "QORImportExport component",
                  "QORImportExport"),
    CARTOVANE_ROW(CLSID_HistImportExport, &CMHistImportExport::CreateInstance, "HistImportExport component",
                  "HistImportExport"),
    CARTOVANE_ROW(CLSID_ARCImportExport, &CARCImportExport::CreateInstance, "ARCImportExport component", "ARCImportExport"),
    CARTOVANE_ROW(CLSID_CARImportExport, &CCARImportExport::CreateInstance, "CARImportExport component", "CARImportExport"),
    CARTOVANE_ROW(CLSID_XTLImportExport, &CXTLImportExport::CreateInstance, "XTLImportExport component", "XTLImportExport"),
    CARTOVANE_ROW(CLSID_TRJImportExport, &CTRJImportExport::CreateInstance, "TRJImportExport component",
                  "TRJImportExport"),
    CARTOVANE_ROW(CLSID_XSDImportExport, &XSDImportExport::CreateInstance,
                  "eXtensible Structure Document ImportExport component", "XSDImportExport"),
    CARTOVANE_ROW(CLSID_XTDImportExport, &XTDImportExport::CreateInstance,
                  "eXtensible Trajectory Document ImportExport component", "XTDImportExport"),
    CARTOVANE_ROW(CLSID_XODImportExport, &XODImportExport::CreateInstance,
                  "eXtensible Collection Document ImportExport component", "XODImportExport"),
    CARTOVANE_ROW(CLSID_MSDImportExport, &MSDImportExport::CreateInstance,
                  "Mesoscale Structure Document ImportExport component", "MSDImportExport"),
    CARTOVANE_ROW(CLSID_MTDImportExport, &MTDImportExport::CreateInstance,
                  "Mesoscale Trajectory Document ImportExport component", "MTDImportExport"),
    CARTOVANE_ROW(CLSID_GSDImportExport, &GSDImportExport::CreateInstance,
                  "Growth Structure Document ImportExport component", "GSDImportExport"),
    CARTOVANE_ROW(CLSID_PeriodicTableImportExport, &PeriodicTableImportExport::CreateInstance,
                  "Periodic Table ImportExport component",
                  "PeriodicTableImportExport"),
    CARTOVANE_ROW(CLSID_BeadTypesImportExport, &BeadTypesImportExport::CreateInstance, "Bead Types ImportExport component",
                  "BeadTypesImportExport"),
    CARTOVANE_ROW(CLSID_BinaryImportExport, &CBinaryImportExport::CreateInstance,
                  "Undo/Redo Binary Document ImportExport component", "BinaryImportExport"),
    CARTOVANE_ROW(CLSID_ChemistryXMLImportExport, &ChemistryXMLImportExport::CreateInstance,
                  "Vintrell Chemistry XML ImportExport component", "ChemistryXMLImportExport"),
    CARTOVANE_ROW(CLSID_XSDToXODImport, &XSDToXODImport::CreateInstance, "XSD insertion component", "XSDToXODImport"),
    CARTOVANE_ROW(CLSID_QORToXODImport, &QORToXODImport::CreateInstance, "QOR insertion component", "QORToXODImport"),
    CARTOVANE_ROW(CLSID_CARToXODImport, &CARToXODImport::CreateInstance, "CAR insertion component", "CARToXODImport"),
    CARTOVANE_ROW(CLSID_XTLToXODImport, &XTLToXODImport::CreateInstance, "XTL insertion component", "XTLToXODImport"),
    CARTOVANE_ROW(CLSID_ChemistryXMLToXODImport, &ChemistryXMLToXODImport::CreateInstance,
                  "Vintrel Chemistry XML insertion component", "ChemistryXMLToXODImport"),
    CARTOVANE_ROW(CLSID_PlurionCollImpExp, &CPlurionCollImpExp::CreateInstance, "3dModel Plurion_Coll Import component",
                  "PlurionCollImpExp"),
    CARTOVANE_ROW(CLSID_DPDDenImpExp, &CDPDDenImpExp::CreateInstance, "3dModel DPD_Den Import component", "DPDDenImpExp"),
    CARTOVANE_ROW(CLSID_DPDXyzImpExp, &CDPDXyzImpExp::CreateInstance, "3dModel DPD_XYZ Import component", "DPDXyzImpExp"),
    CARTOVANE_ROW(CLSID_DPDParImpExp, &CDPDParImpExp::CreateInstance, "3dModel DPD_PAR Import component", "DPDParImpExp"),
    CARTOVANE_ROW(CLSID_PlurionParImpExp, &CPlurionParImpExp::CreateInstance, "3dModel Plurion_PAR Import component",
                  "PlurionParImpExp"),
    CARTOVANE_ROW(CLSID_PlurionMaskImpExp, &CPlurionMaskImpExp::CreateInstance, "3dModel .mask.Plurion_ascii Import component",
                  "PlurionMaskImpExp"),
    CARTOVANE_ROW(CLSID_GranvexImpExp, &CGranvexImpExp::CreateInstance, "Granvex Import component", "GranvexImpExp"),
    CARTOVANE_ROW(CLSID_MSDToXSDExport, &MSDToXSDExport::CreateInstance, "Mesoscale to coarse-grained export",
                  "MSDToXSDExport"),
    CARTOVANE_ROW(CLSID_MTDToXTDExport, &MTDToXTDExport::CreateInstance,
                  "Mesoscale to coarse-grained trajectory export", "MTDToXTDExport"),
    CARTOVANE_ROW(CLSID_XSDToMSDExport, &XSDToMSDExport::CreateInstance, "Coarse-grained to mesoscale export",
                  "XSDToMSDExport"),
};

#undef CARTOVANE_ROW

namespace {

// Every format names a component of the table, opens into one of the host's 3-D document
// classes, and has an extension of its own. (That the component is built, a test checks: the
// addresses of functions are no constants to compare in every build.)
constexpr bool FormatsMatchTheTable() {
    // Row i is compared only with earlier rows, so each pair of extensions is checked once.
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
        const FormatRow& format = kFormats[i];
        bool found = false;
        // The scan never stops early; found stays true once any row's ProgID equals the format's
        // component.
        for (const CCfxFactoryData& row : ComponentFactoryTable) found = found || format.component == row.progId;
        if (!found) return false;
        // Only the two document classes declared in formats.h are accepted, so a typo in a row's
        // document name fails the build.
        if (format.document != kAtomisticDocument && format.document != kMesoDocument) return false;
        // An empty extension is refused, so every format row has an extension to match.
        if (format.extension.empty()) return false;
        // A repeat is refused because FindFormat returns the first matching row, and a later row
        // with the same extension would never be reached.
        for (std::size_t j = 0; j < i; ++j)
            if (kFormats[j].extension == format.extension) return false;
    }
    // Reached only when every row passed all four checks.
    return true;
}
// Any of the four failures stops the build, although the message names only the missing-component
// case.
static_assert(FormatsMatchTheTable(), "a row of library/formats.h names no component of the table");
// This ties the two strings in formats.h to the host's ProgID constants, so formats.h can stay
// free of includes while still agreeing with the host's document classes.
static_assert(kAtomisticDocument == kAtomistic3dDocumentProgID && kMesoDocument == kMeso3dDocumentProgID);

}  // namespace

}  // namespace cartovane
