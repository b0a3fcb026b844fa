// What writes a trajectory file frame by frame. A writer is made by the registered class name
// of its trajectory type ("trj" -> "TRJWriter"), as trajectories make their loaders, begins a
// file for the matter that moves, takes one frame after the other and finishes the file. The
// file appears whole at Finish: until then its bytes lie in the host's temporary file beside
// it, so a writer released unfinished, or one whose writing failed, leaves no file.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cfx/cfx.h"
#include "datamodel/class.h"
#include "datamodel/geometry.h"
#include "host/stream.h"

class xxMatter;

class xxFrameWriter : public xxClassInstance {
public:
    static const xxClass Class;  // "FrameWriter", abstract

    // One frame of the run.
    struct Frame {
        std::span<const xxPoint3d> positions;  // of the moving matter, in its order
        // The lattice vectors a, b and c (of a run with a cell only).
        std::optional<std::array<xxPoint3d, 3>> cell;
        double time = 0;
    };

    ~xxFrameWriter() override;
    xxFrameWriter(const xxFrameWriter&) = delete;
    xxFrameWriter& operator=(const xxFrameWriter&) = delete;

    const xxClass& GetClass() const override { return Class; }

    // The registered class name of the frame writer for a type: "trj" -> "TRJWriter".
    static std::string WriterClassName(const std::string& type);
    // A new writer of that class; null when none is registered.
    static std::unique_ptr<xxFrameWriter> Create(const std::string& type);

    // Begins the file at path (host::CreateFileStream, FileMode::Write) for the matter that
    // moves, in the order the frames give its positions. A failure throws CfxResult: E_UNEXPECTED
    // when a file is begun already, the writer's refusal of the run, or the stream's failure as
    // "Cannot write the trajectory file PATH: TEXT".
    void Begin(const std::string& path, std::span<const xxMatter* const> moving, bool hasCell);
    // The same on a stream the caller opened for writing the file at path.
    void Begin(CfxComPtr<ISBStream> stream, const std::string& path, std::span<const xxMatter* const> moving,
               bool hasCell);
    // Writes the frame: as many finite positions as matter moves, a finite cell exactly when
    // the run has one (else E_INVALIDARG), a finite time; E_UNEXPECTED without a file begun.
    void WriteFrame(const Frame& frame);
    // Writes what is left and commits the file in its place (host::CommitFileStream).
    void Finish();

    bool IsBegun() const { return static_cast<bool>(stream_); }
    const std::string& Path() const { return path_; }

protected:
    xxFrameWriter() = default;

    // What the format writes at the start, at each frame (its values checked) and at the end.
    virtual void WriteHeader(std::span<const xxMatter* const> moving, bool hasCell) = 0;
    virtual void WriteFrameRecords(const Frame& frame) = 0;
    virtual void WriteEnd() {}

    // Puts the bytes into the file; a failing or short write throws the stream's failure as
    // "Cannot write the trajectory file PATH: TEXT".
    void WriteBytes(const void* data, std::size_t size);

private:
    // Runs step; whatever it throws abandons the file first.
    template <class Step>
    void Abandoning(Step&& step);
    // The stream's failure, with the file's path.
    [[noreturn]] void ThrowStreamFailure(const Cfx::CfxResult& failure) const;
    void CheckStream(HRESULT hr) const;

    CfxComPtr<ISBStream> stream_;
    std::string path_;
    std::size_t moving_ = 0;
    bool hasCell_ = false;
};
