// Trajectory imports as the host runs them, and the warnings they post when their trajectory
// cannot be played.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/documents.h"
#include "host/streams.h"
#include "support/library_components.h"
#include "support/recording_stream.h"

namespace cvtest {

inline constexpr char kCannotPlay[] = " cannot be played; only the model was imported.";

// Every message posted must come from source; those that say the trajectory cannot be played
// are warnings (severity 2) and are returned.
inline std::vector<std::string> PlayWarnings(host::ContainerRoot& root, std::string_view source) {
    std::vector<std::string> out;
    for (const host::DiagnosticMessage& m : root.Diagnostics().Messages()) {
        EXPECT_EQ(m.source, source);
        if (m.text.find(kCannotPlay) != std::string::npos) {
            EXPECT_EQ(m.severity, SB_DIAG_WARNING);
            out.push_back(m.text);
        }
    }
    return out;
}

// The warnings hold one, for the trajectory file at path, whose text after its first line holds
// reason.
inline void ExpectOneCannotPlay(const std::vector<std::string>& warnings, const std::string& path,
                                std::string_view reason) {
    ASSERT_EQ(warnings.size(), 1u);
    const std::string first = "The trajectory file " + path + kCannotPlay + "\n";
    EXPECT_EQ(warnings[0].substr(0, first.size()), first);
    EXPECT_NE(warnings[0].find(reason, first.size()), std::string::npos) << warnings[0];
}

// Imports the file at path through the component progId, connected to root, into a new document
// of documentClass whose file it is, as the host opens a file.
inline HRESULT ImportAsTheHostOpens(const char* progId, host::ContainerRoot& root, const std::string& path,
                                    CfxComPtr<host::Model3dDocument>& document,
                                    const char* documentClass = kAtomistic3dDocumentProgID) {
    document = host::Model3dDocument::Create(documentClass);
    document->SetURL(path);
    CfxComPtr<ISBImporter> importer = CreateConnected<ISBImporter>(progId, root);
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
        // The stand-in's file stream refuses a pipe or a device; a host may hand one over all the same.
        RecordingStream device;
        device.SetFilePath(path);
        return importer->Import(&device, static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{});
    }
    CfxComPtr<ISBStream> stream;
    EXPECT_EQ(host::CreateFileStream(path, host::FileMode::Read, stream.Out()), S_OK);
    return importer->Import(stream.Get(), static_cast<ISBDocumentRoot*>(document.Get()), VARIANT{});
}

}  // namespace cvtest
