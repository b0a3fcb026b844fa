// What the mesoscale component tests share: imports through the components made by ProgID into a
// new document, and a look at a field's grid and values.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "datamodel/fields.h"
#include "documents/xsd_file.h"
#include "host/documents.h"
#include "host/streams.h"
#include "support/library_components.h"

namespace cvtest {

class MesoImportTest : public ConnectedComponentTest {
protected:
    void SetUp() override {
        ConnectedComponentTest::SetUp();
        Cfx::ClearLastError();
    }

    // A new document of that class, kept as the test's document.
    host::Model3dDocument& NewDocument(const char* documentClass = kMeso3dDocumentProgID) {
        document = host::Model3dDocument::Create(documentClass);
        return *document.Get();
    }
    // The component's import of stream into the test's document (a new mesoscale one unless the
    // test made one).
    HRESULT Import(const char* progId, ISBStream* stream, const VARIANT& args = VARIANT{}) {
        if (!document) NewDocument();
        CfxComPtr<ISBImporter> importer = Create<ISBImporter>(progId);
        return importer->Import(stream, static_cast<ISBDocumentRoot*>(document.Get()), args);
    }
    // The test's document exported through the component into the file at path; false (with a
    // test failure) when the export or the file failed.
    bool ExportTo(const char* progId, const std::string& path) {
        CfxComPtr<ISBStream> out;
        if (host::CreateFileStream(path, host::FileMode::Write, out.Out()) != S_OK) return false;
        const HRESULT hr = Create<ISBExporter>(progId)->Export(out.Get(), static_cast<ISBDocumentRoot*>(document.Get()),
                                                                VARIANT{});
        EXPECT_EQ(hr, S_OK) << Cfx::GetLastError().description;
        return hr == S_OK && host::CommitFileStream(out.Get()) == S_OK;
    }
    // A new mesoscale document located at path, with the file at path imported through the
    // component; null (with a test failure) when the import failed.
    CfxComPtr<host::Model3dDocument> ReadBack(const char* progId, const std::string& path) {
        CfxComPtr<host::Model3dDocument> back = host::Model3dDocument::Create(kMeso3dDocumentProgID);
        back->SetURL(path);
        CfxComPtr<ISBStream> in;
        if (host::CreateFileStream(path, host::FileMode::Read, in.Out()) != S_OK) return {};
        const HRESULT hr = Create<ISBImporter>(progId)->Import(in.Get(), static_cast<ISBDocumentRoot*>(back.Get()), VARIANT{});
        EXPECT_EQ(hr, S_OK) << Cfx::GetLastError().description;
        return hr == S_OK ? back : CfxComPtr<host::Model3dDocument>{};
    }
    // The tree as an XML document writes it: its objects and their properties.
    static std::string XsdText(xxTreeRoot& tree) {
        std::ostringstream out;
        EXPECT_TRUE(xxSaveXSD().SaveObjectToStream(out, &tree, ""));
        return out.str();
    }

    template <class T>
    std::vector<T*> ChildrenOf() const {
        return document->Tree().template ChildrenOf<T>();
    }

    CfxComPtr<host::Model3dDocument> document;
};

// The field's values in value order; the blank value where none was written.
inline std::vector<double> FieldValues(xxScalarFieldBase& field) {
    const xxGridGeometry grid = field.GetStorageGrid();
    const auto accessor = field.GetFieldAccessor(0, true, false, false);
    std::vector<double> values;
    for (int i = 0; i < grid.Count(1); ++i)
        for (int j = 0; j < grid.Count(2); ++j)
            for (int k = 0; k < grid.Count(3); ++k) values.push_back(accessor->ValueAt(i, j, k));
    return values;
}

}  // namespace cvtest
