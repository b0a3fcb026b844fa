// The XTL crystal component (import only) and the XTL insertion component.
#pragma once

#include <string>

#include "frame/component_frame.h"
#include "utilities/insert_physical_system.h"

namespace cartovane {

// An import-only component that reads a whole XTL stream into a document root.
class CXTLImportExport final : public ImportOnlyFrame {
public:
    // Creates a new instance on the heap and returns it through out.
    static HRESULT CreateInstance(CCfxUnknown** out) { return CreateOnHeap<CXTLImportExport>(out); }

    HRESULT Import(ISBStream* stream, ISBDocumentRoot* root, const VARIANT& args) override;
};

// An insertion component built on the XTL importer's CLSID; it reports the importer ProgID below.
class XTLToXODImport final : public InsertPhysicalSystemImport {
public:
    static HRESULT CreateInstance(CCfxUnknown** out) { return CreateOnHeap<XTLToXODImport>(out); }
    XTLToXODImport();
    std::string GetImporterProgID() const override { return "SDCartovane.XTLImportExport"; }
};

}  // namespace cartovane
