// What the mesoscale component tests share: imports through the components made by ProgID into a
// new document, and a look at a field's grid and values.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "datamodel/fields.h"
#include "datamodel/self_loading.h"
#include "documents/xsd_file.h"
#include "host/documents.h"
#include "host/streams.h"
#include "support/library_components.h"
#include "utilities/trajectory.h"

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

    // The component's import of the file at path into the test's document, whose file it becomes.
    HRESULT ImportFile(const char* progId, const std::string& path) {
        if (!document) NewDocument();
        document->SetURL(path);
        CfxComPtr<ISBStream> stream;
        EXPECT_EQ(host::CreateFileStream(path, host::FileMode::Read, stream.Out()), S_OK);
        return Import(progId, stream.Get());
    }
    // The component's import of stream into the test's document, or into no document.
    HRESULT ImportIntoNothing(const char* progId, ISBStream* stream, bool noDocument) {
        if (!document) NewDocument();
        return Create<ISBImporter>(progId)->Import(
            stream, noDocument ? nullptr : static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{});
    }
    // The import of a component made without a connected container root.
    HRESULT ImportUnconnected(const char* progId, ISBStream* stream) {
        if (!document) NewDocument();
        CfxComPtr<ISBImporter> unconnected;
        EXPECT_EQ(Cfx::CfxCreateImpl(progId, nullptr, CLSCTX_INPROC_SERVER, IID_ISBImporter, unconnected.OutVoid(), false),
                  S_OK);
        return unconnected ? unconnected->Import(stream, static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{})
                           : E_FAIL;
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

// Plays frames 1 ... frames of the first trajectories of back (a run read back from a document)
// and original side by side: both over the self-loading objects, their float fields (fieldCount
// of them) holding the same values at every frame; also(frame) adds its own checks.
inline void ExpectSameFrames(host::Model3dDocument& back, host::Model3dDocument& original, int frames,
                             std::size_t fieldCount, const std::function<void(int frame)>& also = {}) {
    const auto trajectory = [](host::Model3dDocument& d) { return d.Tree().ChildrenOf<xxTrajectory>().front(); };
    xxTrajectory& played = *trajectory(back);
    ASSERT_EQ(played.GetNumFrames(), frames) << played.GetLoaderError();
    EXPECT_EQ(played.ClassTypes(), std::vector<unsigned>{xxSelfLoadingObject::classType});
    for (int frame = 1; frame <= frames; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(played.SetCurrentFrame(frame));
        ASSERT_TRUE(trajectory(original)->SetCurrentFrame(frame));
        const auto fields = back.Tree().ChildrenOf<xxFloatField>();
        const auto originalFields = original.Tree().ChildrenOf<xxFloatField>();
        ASSERT_EQ(fields.size(), fieldCount);
        for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(FieldValues(*fields[i]), FieldValues(*originalFields[i]));
        if (also) also(frame);
    }
}

}  // namespace cvtest
