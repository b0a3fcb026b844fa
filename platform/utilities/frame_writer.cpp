/*
 * Implements the frame writer's shared protocol. Create finds a registered, concrete writer class
 * from the upper-cased type. Begin opens or takes a stream and writes the format's header.
 * WriteFrame checks each frame against the run before the format writes its records, and Finish
 * writes the end and commits. Every step that may throw runs inside Abandoning, which releases the
 * stream (and with it the temporary file). Because IsBegun is just whether a stream is held, a
 * failed step also ends the writer's run.
 */
#include "utilities/frame_writer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.h"
#include "host/streams.h"

const xxClass xxFrameWriter::Class{"FrameWriter", nullptr, nullptr, nullptr, 0};

namespace {

// Used both for the three cell vectors and for every position, so a NaN or infinity in any
// coordinate rejects the frame.
bool Finite(const xxPoint3d& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

xxFrameWriter::~xxFrameWriter() = default;

std::string xxFrameWriter::WriterClassName(const std::string& type) { return cartovane::text::ToUpper(type) + "Writer"; }

std::unique_ptr<xxFrameWriter> xxFrameWriter::Create(const std::string& type) {
    const xxClass* cls = xxClass::FindClassIfExists(WriterClassName(type));
    // A missing, abstract or unrelated class yields null rather than a throw, so callers must test
    // the result.
    if (!cls || cls->IsAbstract() || !cls->IsA(Class.TypeId())) return nullptr;
    std::unique_ptr<xxClassInstance> instance = cls->CreateNew();
    auto* writer = dynamic_cast<xxFrameWriter*>(instance.get());
    if (!writer) return nullptr;
    // Ownership moves from the generic instance to the typed pointer; release keeps the writer
    // from being deleted twice.
    instance.release();
    return std::unique_ptr<xxFrameWriter>(writer);
}

template <class Step>
void xxFrameWriter::Abandoning(Step&& step) {
    // The original exception is rethrown after the reset, so callers see the real failure while
    // IsBegun has already turned false.
    try {
        std::forward<Step>(step)();
    } catch (...) {
        stream_.Reset();  // the temporary file goes with the stream
        throw;
    }
}

void xxFrameWriter::ThrowStreamFailure(const Cfx::CfxResult& failure) const {
    // The failure's HRESULT is kept as it was; only its description gains the path.
    throw Cfx::CfxResult(failure.Hr(), "Cannot write the trajectory file " + path_ + ": " + failure.Description());
}

void xxFrameWriter::CheckStream(HRESULT hr) const {
    if (FAILED(hr)) ThrowStreamFailure(Cfx::CfxResult::OfFailedCall(hr));
}

void xxFrameWriter::Begin(const std::string& path, std::span<const xxMatter* const> moving, bool hasCell) {
    // Checked before path_ is overwritten, so a second Begin leaves the running file's path
    // intact; path_ is then set before the stream is created, so a creation failure names the
    // file.
    if (IsBegun()) throw Cfx::CfxResult(E_UNEXPECTED, "The frame writer has begun a file already");
    path_ = path;
    CfxComPtr<ISBStream> stream;
    CheckStream(host::CreateFileStream(path, host::FileMode::Write, stream.Out()));
    Begin(std::move(stream), path, moving, hasCell);
}

void xxFrameWriter::Begin(CfxComPtr<ISBStream> stream, const std::string& path, std::span<const xxMatter* const> moving,
                          bool hasCell) {
    if (IsBegun()) throw Cfx::CfxResult(E_UNEXPECTED, "The frame writer has begun a file already");
    // A null stream throws here, before any member changes.
    Cfx::CheckNullDereference(stream.Get());
    path_ = path;
    stream_ = std::move(stream);
    // Only the count of moving matter is kept; WriteFrame compares each frame's position count
    // against it.
    moving_ = moving.size();
    hasCell_ = hasCell;
    // If binary mode or the header fails, the stream is dropped and the writer is no longer begun,
    // so Begin may be tried again.
    Abandoning([&] {
        CheckStream(stream_->SetBinaryMode(VARIANT_TRUE));
        WriteHeader(moving, hasCell);
    });
}

void xxFrameWriter::WriteFrame(const Frame& frame) {
    if (!IsBegun()) throw Cfx::CfxResult(E_UNEXPECTED, "The frame writer has no file begun");
    Abandoning([&] {
        // All checks run before WriteFrameRecords, so a rejected frame writes nothing. Since they
        // run inside Abandoning, a rejected frame still abandons the whole file.
        if (frame.positions.size() != moving_)
            throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("The frame has %1 positions for %2 moving objects",
                                                              {std::to_string(frame.positions.size()),
                                                               std::to_string(moving_)}));
        if (frame.cell.has_value() != hasCell_)
            throw Cfx::CfxResult(E_INVALIDARG, hasCell_ ? "The frame has no cell and the run has one"
                                                        : "The frame has a cell and the run has none");
        if (frame.cell && !std::ranges::all_of(*frame.cell, Finite))
            throw Cfx::CfxResult(E_INVALIDARG, "The frame's cell is not finite");
        if (!std::isfinite(frame.time)) throw Cfx::CfxResult(E_INVALIDARG, "The frame's time is not finite");
        // Positions are named from 1: a bad entry at offset 2 is reported as Position 3.
        if (const auto bad = std::ranges::find_if_not(frame.positions, Finite); bad != frame.positions.end())
            throw Cfx::CfxResult(E_INVALIDARG, "Position " + std::to_string(bad - frame.positions.begin() + 1) +
                                                   " of the frame is not finite");
        WriteFrameRecords(frame);
    });
}

void xxFrameWriter::Finish() {
    if (!IsBegun()) throw Cfx::CfxResult(E_UNEXPECTED, "The frame writer has no file begun");
    // The commit runs inside Abandoning too, so a failed commit drops the stream; after success
    // the reset below ends the run and IsBegun turns false.
    Abandoning([&] {
        WriteEnd();
        CheckStream(host::CommitFileStream(stream_.Get()));
    });
    stream_.Reset();
}

void xxFrameWriter::WriteBytes(const void* data, std::size_t size) {
    // Pieces of at most 2^30 bytes keep each count within the ULONG the stream takes; a 3 GiB
    // buffer, for example, takes three writes.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const auto count = static_cast<ULONG>(std::min(size, kChunk));
        ULONG written = 0;
        CheckStream(stream_->Write(at, count, &written));
        // A short write whose HRESULT did not fail is reported as STG_E_WRITEFAULT.
        if (written != count) ThrowStreamFailure(Cfx::CfxResult::WithStandardDescription(STG_E_WRITEFAULT));
        at += count;
        size -= count;
    }
}
