// The host's own streams (platform/host/streams.h): file and memory streams.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cfx/cfx.h"
#include "host/documents.h"
#include "host/streams.h"
#include "support/temp_dir.h"
#include "support/unwritable_file.h"

namespace {

using cvtest::TempDir;

// Opens a file stream through the host factory. A failed open is reported against the path, but
// the pointer is still returned, so the caller's next use of it shows the failure too.
CfxComPtr<ISBStream> Open(const std::string& path, host::FileMode mode) {
    CfxComPtr<ISBStream> s;
    HRESULT hr = host::CreateFileStream(path, mode, s.Out());
    EXPECT_EQ(hr, S_OK) << path;
    return s;
}

// Reads to the end in calls of chunk bytes.
std::string ReadAll(ISBStream* s, ULONG chunk) {
    // Gathers the logical bytes Read hands out, whatever the stream's mode, until a Read gives
    // back zero bytes.
    std::string all;
    std::vector<char> buf(chunk);
    for (;;) {
        // Starts at a count no Read here can honestly return. A Read that reports S_OK without
        // setting the count then trips EXPECT_LE, rather than passing as a zero-byte end of data.
        ULONG got = 12345;
        HRESULT hr = s->Read(buf.data(), chunk, &got);
        EXPECT_EQ(hr, S_OK);
        // A zero count is the end of data, as ReadEdgeCases expects. A failed call also stops the
        // loop, so a broken stream cannot spin forever.
        if (FAILED(hr) || got == 0) break;
        EXPECT_LE(got, chunk);
        all.append(buf.data(), got);
    }
    return all;
}

// Sends the whole view in one Write. A null written pointer is passed straight through, which
// Write accepts, as WriteEdgeCases checks.
HRESULT WriteText(ISBStream* s, std::string_view text, ULONG* written = nullptr) {
    return s->Write(text.data(), static_cast<ULONG>(text.size()), written);
}

ULONG Position(ISBStream* s) {
    // A seek of zero from the current position asks where the stream is without moving it. The
    // sentinel stays visible if Seek returns S_OK but never sets the output.
    ULONG pos = 0xDEADBEEF;
    EXPECT_EQ(s->Seek(0, SB_SEEK_CUR, &pos), S_OK);
    return pos;
}

std::string Bytes(ISBStream* s) {
    // The raw bytes the memory stream holds, as stored. In text mode each LF written appears here
    // as CR LF, not as the logical text.
    std::vector<char> v = host::MemoryStreamBytes(s);
    return std::string(v.begin(), v.end());
}

// The given bytes become the stream's raw content. A text-mode read of it then turns CR LF back
// into LF.
CfxComPtr<ISBStream> Memory(std::string_view bytes) {
    return host::CreateMemoryStream(std::vector<char>(bytes.begin(), bytes.end()));
}

// The same cases run against both kinds of stream.
struct Kind {
    // Printed in failure messages, so each expectation shows which kind of stream broke it.
    const char* name;
    // A readable stream over raw bytes.
    std::function<CfxComPtr<ISBStream>(const TempDir&, std::string_view)> reader;
    // A new, empty writable stream and a way to get its raw bytes afterwards (the stream
    // released first).
    std::function<CfxComPtr<ISBStream>(const TempDir&)> writer;
    // For the file kind this commits and then releases the stream before reading the file back. A
    // file opened to write is replaced only on commit (see
    // AWriteReplacesTheFileOnlyWhenCommitted).
    std::function<std::string(const TempDir&, CfxComPtr<ISBStream>&)> written;
};

// Builds both kinds afresh on each call. Every test that loops over Kinds() therefore checks file
// and memory streams against the same expectations.
std::vector<Kind> Kinds() {
    return {
        Kind{"file",
             [](const TempDir& d, std::string_view raw) { return Open(d.Put("in.txt", raw), host::FileMode::Read); },
             [](const TempDir& d) { return Open(d.File("out.txt"), host::FileMode::Write); },
             [](const TempDir& d, CfxComPtr<ISBStream>& s) {
                 // Without this commit the file at out.txt would not yet hold what was written,
                 // and Slurp would read an old file or none.
                 EXPECT_EQ(host::CommitFileStream(s.Get()), S_OK);
                 s.Reset();
                 return TempDir::Slurp(d.File("out.txt"));
             }},
        Kind{"memory", [](const TempDir&, std::string_view raw) { return Memory(raw); },
             [](const TempDir&) { return host::CreateMemoryStream(); },
             [](const TempDir&, CfxComPtr<ISBStream>& s) { return Bytes(s.Get()); }},
    };
}

// A pair of texts for a test that runs in either direction. logical is what the caller writes or
// reads; raw is the bytes the stream holds.
struct Translation {
    std::string logical;
    std::string raw;
};

// In text mode only LF is widened to CR LF. A CR is left alone even when an LF follows it, so
// "\r\n" becomes "\r\r\n".
TEST(HostStreams, TextModeWritesLfAsCrLf) {
    const Translation cases[] = {
        {"", ""},
        {"a", "a"},
        {"\n", "\r\n"},
        {"a\nb", "a\r\nb"},
        {"a\n\n", "a\r\n\r\n"},
        {"\r", "\r"},          // a lone CR passes
        {"\r\n", "\r\r\n"},    // as the host's text mode does
        {"x\ry\n", "x\ry\r\n"},
    };
    // A fresh TempDir for each case means out.txt starts absent, and no case sees another's bytes.
    for (const Kind& kind : Kinds())
        for (const Translation& c : cases) {
            TempDir dir;
            CfxComPtr<ISBStream> s = kind.writer(dir);
            // written counts logical bytes, while the position counts raw ones. For "a\nb",
            // written is 3 and the position is 4.
            ULONG written = 999;
            EXPECT_EQ(WriteText(s.Get(), c.logical, &written), S_OK);
            EXPECT_EQ(written, c.logical.size()) << kind.name;
            EXPECT_EQ(Position(s.Get()), c.raw.size()) << kind.name << " raw position";
            EXPECT_EQ(kind.written(dir, s), c.raw) << kind.name << " writing " << testing::PrintToString(c.logical);
        }
}

// Reading folds only CR LF into LF. A lone CR, including one at the very end of the data, stays a
// CR.
TEST(HostStreams, TextModeReadsCrLfAsLf) {
    const Translation cases[] = {
        {"", ""},
        {"a\nb", "a\r\nb"},
        {"\n\n", "\r\n\r\n"},
        {"\n", "\n"},          // a bare LF is an LF
        {"\r", "\r"},          // a CR at the end of the data stays a CR
        {"a\r", "a\r"},
        {"\rx", "\rx"},        // a lone CR passes
        {"\r\n", "\r\r\n"},
        {"\r\r", "\r\r"},
        {"\n\r", "\n\r"},
    };
    // Read sizes of 1, 2 and 3 split CR LF pairs across calls. The stream must then carry a
    // trailing CR from one Read into the next, rather than emit it early or drop it.
    for (const Kind& kind : Kinds())
        for (const Translation& c : cases)
            for (ULONG chunk : {1u, 2u, 3u, 1024u}) {
                TempDir dir;
                CfxComPtr<ISBStream> s = kind.reader(dir, c.raw);
                EXPECT_EQ(ReadAll(s.Get(), chunk), c.logical)
                    << kind.name << " reading " << testing::PrintToString(c.raw) << " by " << chunk;
                // Once everything is read, the position is the raw size, not the logical length
                // that ReadAll returned.
                EXPECT_EQ(Position(s.Get()), c.raw.size()) << kind.name;
            }
}

// Binary mode must pass every byte value both ways, with CR and LF in every order, untranslated.
TEST(HostStreams, BinaryModePassesBytes) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Appends CR LF, LF and CR after the 256 values, so a text-mode translation would change the
    // byte count and show at once.
    all += "\r\n\n\r";
    for (const Kind& kind : Kinds()) {
        TempDir dir;
        CfxComPtr<ISBStream> w = kind.writer(dir);
        // Set before the first write, so none of the bytes passes through text mode.
        ASSERT_EQ(w->SetBinaryMode(VARIANT_TRUE), S_OK);
        VARIANT_BOOL mode = VARIANT_FALSE;
        ASSERT_EQ(w->GetBinaryMode(&mode), S_OK);
        EXPECT_EQ(mode, VARIANT_TRUE);
        ASSERT_EQ(WriteText(w.Get(), all), S_OK);
        EXPECT_EQ(kind.written(dir, w), all) << kind.name;

        CfxComPtr<ISBStream> r = kind.reader(dir, all);
        ASSERT_EQ(r->SetBinaryMode(VARIANT_TRUE), S_OK);
        // Seven-byte reads split the trailing CR LF and the run of byte values at odd places.
        EXPECT_EQ(ReadAll(r.Get(), 7), all) << kind.name;
    }
}

// The mode can be switched between reads, and each Read translates by the mode in force at that
// call.
TEST(HostStreams, NewStreamsStartInTextModeAndModeSwitches) {
    TempDir dir;
    for (const Kind& kind : Kinds()) {
        CfxComPtr<ISBStream> s = kind.reader(dir, "a\r\nb\r\nc");
        // Neither VARIANT_TRUE nor VARIANT_FALSE, so the check proves GetBinaryMode wrote the
        // value.
        VARIANT_BOOL mode = 7;
        ASSERT_EQ(s->GetBinaryMode(&mode), S_OK);
        EXPECT_EQ(mode, VARIANT_FALSE) << kind.name;
        EXPECT_EQ(s->GetBinaryMode(nullptr), E_POINTER);
        char buf[3];
        ULONG got = 0;
        // Two logical bytes "a\n" use three raw bytes, so the binary read below starts at raw
        // offset 3.
        ASSERT_EQ(s->Read(buf, 2, &got), S_OK);
        EXPECT_EQ(std::string(buf, got), "a\n");
        ASSERT_EQ(s->SetBinaryMode(VARIANT_TRUE), S_OK);
        // In binary mode the same CR LF reaches the caller untranslated.
        ASSERT_EQ(s->Read(buf, 3, &got), S_OK);
        EXPECT_EQ(std::string(buf, got), "b\r\n");
        ASSERT_EQ(s->SetBinaryMode(VARIANT_FALSE), S_OK);
        ASSERT_EQ(s->GetBinaryMode(&mode), S_OK);
        EXPECT_EQ(mode, VARIANT_FALSE);
        // Asks for 3 but gets only the 1 byte left, with S_OK, not an error.
        ASSERT_EQ(s->Read(buf, 3, &got), S_OK);
        EXPECT_EQ(std::string(buf, got), "c");
    }
}

// Seek and Position work in raw offsets over "ab\r\ncd\r\n". Reading "ab\n" moves to 4, not 3, and
// SEEK_END -2 lands on 6, just before the last CR LF.
TEST(HostStreams, SeekUsesRawOffsets) {
    TempDir dir;
    for (const Kind& kind : Kinds()) {
        CfxComPtr<ISBStream> s = kind.reader(dir, "ab\r\ncd\r\n");  // 8 raw bytes, 6 logical
        char buf[16];
        ULONG got = 0;
        ASSERT_EQ(s->Read(buf, 3, &got), S_OK);
        EXPECT_EQ(std::string(buf, got), "ab\n");
        EXPECT_EQ(Position(s.Get()), 4u) << kind.name;
        ULONG pos = 0;
        ASSERT_EQ(s->Seek(-2, SB_SEEK_END, &pos), S_OK);
        EXPECT_EQ(pos, 6u);
        ASSERT_EQ(s->Read(buf, 16, &got), S_OK);
        EXPECT_EQ(std::string(buf, got), "\n");
        // Seeking to 1 and then 1 further from the current position gives raw offset 2, where
        // "\r\ncd\r\n" reads as "\ncd\n".
        ASSERT_EQ(s->Seek(1, SB_SEEK_SET, nullptr), S_OK);
        ASSERT_EQ(s->Seek(1, SB_SEEK_CUR, &pos), S_OK);
        EXPECT_EQ(pos, 2u);
        ASSERT_EQ(s->Read(buf, 16, &got), S_OK);
        EXPECT_EQ(std::string(buf, got), "\ncd\n");
        // A bad origin or a target before 0 fails and leaves the position.
        ASSERT_EQ(s->Seek(3, SB_SEEK_SET, nullptr), S_OK);
        // A failed Seek must leave the output as it was; 77 shows that it does.
        pos = 77;
        // Origin 3 is none of the three SB_SEEK_ origins.
        EXPECT_EQ(s->Seek(0, 3, &pos), E_INVALIDARG);
        EXPECT_EQ(pos, 77u);
        // From position 3, a move of -4 would reach -1. From the 8-byte end, -9 would also reach
        // -1.
        EXPECT_EQ(s->Seek(-4, SB_SEEK_CUR, nullptr), E_INVALIDARG);
        EXPECT_EQ(s->Seek(-1, SB_SEEK_SET, nullptr), E_INVALIDARG);
        EXPECT_EQ(s->Seek(-9, SB_SEEK_END, nullptr), E_INVALIDARG);
        EXPECT_EQ(Position(s.Get()), 3u) << kind.name;
        // Past the end is allowed; reading there gives nothing.
        ASSERT_EQ(s->Seek(100, SB_SEEK_SET, &pos), S_OK);
        EXPECT_EQ(pos, 100u);
        ASSERT_EQ(s->Read(buf, 16, &got), S_OK);
        EXPECT_EQ(got, 0u);
    }
}

// Checks reads of zero bytes and null arguments. None of them moves the position, and a read past
// the last byte gives zero.
TEST(HostStreams, ReadEdgeCases) {
    TempDir dir;
    for (const Kind& kind : Kinds()) {
        CfxComPtr<ISBStream> s = kind.reader(dir, "abc");
        char buf[4];
        ULONG got = 99;
        EXPECT_EQ(s->Read(buf, 0, &got), S_OK);
        EXPECT_EQ(got, 0u);
        // A null buffer is accepted only when no bytes are asked for.
        EXPECT_EQ(s->Read(nullptr, 0, &got), S_OK);
        // A missing count pointer is refused even though a buffer was given.
        EXPECT_EQ(s->Read(buf, 4, nullptr), E_POINTER) << kind.name;
        EXPECT_EQ(s->Read(nullptr, 4, &got), E_POINTER) << kind.name;
        EXPECT_EQ(Position(s.Get()), 0u);
        ASSERT_EQ(s->Read(buf, 4, &got), S_OK);
        EXPECT_EQ(got, 3u);
        got = 99;
        EXPECT_EQ(s->Read(buf, 4, &got), S_OK);  // end of data
        EXPECT_EQ(got, 0u);
    }
}

// Checks the null and zero-length cases, then writing past the end. The five-byte result shows
// that the gap from 2 to 4 is zero-filled.
TEST(HostStreams, WriteEdgeCases) {
    TempDir dir;
    for (const Kind& kind : Kinds()) {
        CfxComPtr<ISBStream> s = kind.writer(dir);
        ULONG written = 99;
        EXPECT_EQ(s->Write("x", 0, &written), S_OK);
        EXPECT_EQ(written, 0u);
        // A null source with a nonzero count is refused before anything is written.
        EXPECT_EQ(s->Write(nullptr, 3, &written), E_POINTER);
        EXPECT_EQ(s->Write("ab", 2, nullptr), S_OK);
        // Seeking past the end and writing fills the gap with zero bytes.
        ASSERT_EQ(s->Seek(4, SB_SEEK_SET, nullptr), S_OK);
        // Binary, so the one "\n" adds one byte and the size is exactly 4 + 1 = 5.
        ASSERT_EQ(s->SetBinaryMode(VARIANT_TRUE), S_OK);
        EXPECT_EQ(s->Write("\n", 1, nullptr), S_OK);
        ULONG size = 0;
        ASSERT_EQ(s->GetSize(&size), S_OK);
        EXPECT_EQ(size, 5u);
        EXPECT_EQ(s->GetSize(nullptr), E_POINTER);
        EXPECT_EQ(kind.written(dir, s), std::string("ab\0\0\n", 5)) << kind.name;
    }
}

// "a\r\nb\r\n" is 6 raw bytes but only 4 logical ones; GetSize reports the 6.
TEST(HostStreams, GetSizeIsRawSize) {
    TempDir dir;
    for (const Kind& kind : Kinds()) {
        CfxComPtr<ISBStream> s = kind.reader(dir, "a\r\nb\r\n");
        ULONG size = 0;
        ASSERT_EQ(s->GetSize(&size), S_OK);
        EXPECT_EQ(size, 6u) << kind.name;
    }
}

// Checks each stream's COM identity and reference count: a single holder starts at 1.
TEST(HostStreams, InterfacesAndReferenceCount) {
    TempDir dir;
    CfxComPtr<ISBStream> file = Open(dir.Put("f.txt", "x"), host::FileMode::Read);
    CfxComPtr<ISBStream> memory = host::CreateMemoryStream();
    for (ISBStream* s : {file.Get(), memory.Get()}) {
        // A null output pointer is refused as E_POINTER before the interface is even looked at.
        EXPECT_EQ(s->QueryInterface(IID_ISBStream, nullptr), E_POINTER);
        // Preloaded with a non-null value, so the test can see that an unsupported interface
        // resets the output to null.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(s->QueryInterface(IID_IErrorInfo, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        IUnknown* unknown = nullptr;
        // A successful query returns the same object and adds a reference. Its Release therefore
        // drops back to the holder's count of 1.
        ASSERT_EQ(s->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        EXPECT_EQ(unknown, static_cast<IUnknown*>(s));
        EXPECT_EQ(unknown->Release(), 1u);
        EXPECT_EQ(s->AddRef(), 2u);
        EXPECT_EQ(s->Release(), 1u);
    }
    // Only the file stream answers for ISBFileStream; the memory stream below refuses it.
    CfxComPtr<ISBFileStream> fileView;
    ASSERT_EQ(file.QueryInto(fileView), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(fileView->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // Both interface views give the same IUnknown pointer, so the two views are one object.
    EXPECT_EQ(unknown, static_cast<IUnknown*>(file.Get()));  // one identity
    unknown->Release();
    CfxComPtr<ISBFileStream> none;
    EXPECT_EQ(memory.QueryInto(none), E_NOINTERFACE);
    EXPECT_FALSE(none);
}

// A path holding non-ASCII bytes comes back from GetFilePath exactly as it was passed in.
TEST(FileStream, GetFilePathGivesThePath) {
    TempDir dir;
    std::string path = dir.Put("caf\xC3\xA9 file.car", "x");
    CfxComPtr<ISBStream> s = Open(path, host::FileMode::Read);
    CfxComPtr<ISBFileStream> f;
    ASSERT_EQ(s.QueryInto(f), S_OK);
    CfxBSTR text;
    ASSERT_EQ(f->GetFilePath(text.Out()), S_OK);
    EXPECT_EQ(text.ToString(), path);
    EXPECT_EQ(f->GetFilePath(nullptr), E_POINTER);
}

// A missing file fails without a stream, and the failure is recorded in Cfx's last-error record.
TEST(FileStream, MissingFileFails) {
    TempDir dir;
    Cfx::ClearLastError();
    // Non-null on purpose: a failed create must reset the output to nullptr.
    ISBStream* s = reinterpret_cast<ISBStream*>(1);
    std::string missing = dir.File("no-such.car");
    EXPECT_EQ(host::CreateFileStream(missing, host::FileMode::Read, &s), STG_E_FILENOTFOUND);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(Cfx::GetLastError().hr, STG_E_FILENOTFOUND);
    // The description is the path followed by a fixed sentence. A change of wording in the factory
    // shows here.
    EXPECT_EQ(Cfx::GetLastError().description, missing + " could not be found.");
    // A missing directory on the way to the file counts as a file not found, even when opening to
    // write.
    EXPECT_EQ(host::CreateFileStream(dir.File("no-dir/x.car"), host::FileMode::Write, &s), STG_E_FILENOTFOUND);
    // A directory opened to read is refused as E_ACCESSDENIED, not as not found.
    EXPECT_EQ(host::CreateFileStream(dir.Path().string(), host::FileMode::Read, &s), E_ACCESSDENIED);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(host::CreateFileStream(missing, host::FileMode::Read, nullptr), E_POINTER);
}

// Read refuses writes. ReadWrite neither truncates nor needs a commit. Write shows the old file
// until CommitFileStream, which then leaves only what was written, here nothing.
TEST(FileStream, ModesOpenAsStated) {
    TempDir dir;
    std::string path = dir.Put("m.txt", "old content");
    {
        CfxComPtr<ISBStream> r = Open(path, host::FileMode::Read);
        EXPECT_EQ(r->Write("x", 1, nullptr), E_ACCESSDENIED);
        EXPECT_EQ(ReadAll(r.Get(), 100), "old content");
    }
    {
        // The file holds "old content". The buffered read below fills past offset 4, so the write
        // must go to offset 4, not to where the buffer's fill ended.
        CfxComPtr<ISBStream> rw = Open(path, host::FileMode::ReadWrite);  // not truncated
        char buf[4];
        ULONG got = 0;
        ASSERT_EQ(rw->Read(buf, 4, &got), S_OK);
        EXPECT_EQ(std::string(buf, got), "old ");
        ASSERT_EQ(WriteText(rw.Get(), "NEW"), S_OK);  // at raw offset 4, after a buffered read
        EXPECT_EQ(Position(rw.Get()), 7u);
        // "old NEWtent" has 't' and 'e' at raw offsets 7 and 8. These are the bytes read back
        // after the write.
        ASSERT_EQ(rw->Read(buf, 2, &got), S_OK);
        EXPECT_EQ(std::string(buf, got), "te");
        // Rereading from offset 2 must show the "NEW" just written, not buffered bytes of the old
        // "con".
        ASSERT_EQ(rw->Seek(2, SB_SEEK_SET, nullptr), S_OK);  // no stale bytes from before the write
        EXPECT_EQ(ReadAll(rw.Get(), 100), "d NEWtent");
    }
    EXPECT_EQ(TempDir::Slurp(path), "old NEWtent");
    {
        CfxComPtr<ISBStream> w = Open(path, host::FileMode::Write);  // a new file, once committed
        char buf[4];
        ULONG got = 0;
        // A stream opened only to write refuses reads.
        EXPECT_EQ(w->Read(buf, 4, &got), E_ACCESSDENIED);
        ULONG size = 99;
        // Until commit, the stream's size starts from its own empty content, not the old file's 11
        // bytes.
        ASSERT_EQ(w->GetSize(&size), S_OK);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(TempDir::Slurp(path), "old NEWtent");
        EXPECT_EQ(host::CommitFileStream(w.Get()), S_OK);
        EXPECT_EQ(TempDir::Slurp(path), "");
    }
    {
        std::string fresh = dir.File("fresh.txt");
        // ReadWrite on a missing file creates it. Releasing the stream, with no commit, is enough
        // to leave its bytes in the file.
        CfxComPtr<ISBStream> rw = Open(fresh, host::FileMode::ReadWrite);  // created
        ASSERT_EQ(WriteText(rw.Get(), "a\nb"), S_OK);
        ASSERT_EQ(rw->Seek(0, SB_SEEK_SET, nullptr), S_OK);
        EXPECT_EQ(ReadAll(rw.Get(), 100), "a\nb");
        rw.Reset();
        EXPECT_EQ(TempDir::Slurp(fresh), "a\r\nb");
    }
}

// The file stream reads kFileStreamBufferSize raw bytes at a time: a CR LF pair split by the
// end of a fill is still one LF, a lone CR there stays a CR, and a CR at the end of the file
// stays a CR.
TEST(FileStream, CrLfAcrossTheInternalBufferBoundary) {
    // With b-1 'a' bytes first, the CR of a pair falls on the last byte of the first fill and its
    // LF on the first byte of the next.
    const std::size_t b = host::kFileStreamBufferSize;
    const std::string fill(b - 1, 'a');
    const Translation cases[] = {
        {fill + "\nb", fill + "\r\nb"},
        {fill + "\n", fill + "\r\n"},
        {fill + "\rb", fill + "\rb"},
        {fill + "\r", fill + "\r"},
        {fill + "\r\n", fill + "\r\r\n"},
        {fill + "a\nb", fill + "a\r\nb"},                                  // pair just after the boundary
        {fill + "\n" + std::string(b - 2, 'c') + "\nd", fill + "\r\n" + std::string(b - 2, 'c') + "\r\nd"},
        {std::string(2 * b - 1, 'e') + "\nf", std::string(2 * b - 1, 'e') + "\r\nf"},  // second boundary
    };
    // Read sizes of b-1, b and 3b make a Read end at the buffer's edge, or span several fills, as
    // well as splitting the data into small pieces.
    for (const Translation& c : cases)
        for (ULONG chunk : {1u, 100u, static_cast<ULONG>(b - 1), static_cast<ULONG>(b), 3u * static_cast<ULONG>(b)}) {
            TempDir dir;
            CfxComPtr<ISBStream> s = Open(dir.Put("boundary.txt", c.raw), host::FileMode::Read);
            std::string got = ReadAll(s.Get(), chunk);
            EXPECT_EQ(got.size(), c.logical.size()) << "chunk " << chunk;
            // Compares whole strings, but prints only the last 8 characters, since a full print of
            // a buffer-sized string would bury the failure.
            EXPECT_TRUE(got == c.logical) << "chunk " << chunk << ", tail "
                                          << testing::PrintToString(got.substr(got.size() > 8 ? got.size() - 8 : 0));
            EXPECT_EQ(Position(s.Get()), c.raw.size());
        }
}

// A backward seek that stays within the bytes already read, and a jump far ahead, both read the
// raw bytes at the new offset.
TEST(FileStream, SeekBackInsideTheBufferReadsTheSameBytes) {
    TempDir dir;
    std::string raw;
    for (int i = 0; i < 10000; ++i) raw.push_back(static_cast<char>('a' + i % 26));
    CfxComPtr<ISBStream> s = Open(dir.Put("s.txt", raw), host::FileMode::Read);
    char buf[20];
    ULONG got = 0;
    ASSERT_EQ(s->Read(buf, 20, &got), S_OK);
    // After 20 bytes, -5 lands on offset 15. That lies within the first buffer fill, so the buffer
    // may serve it.
    ASSERT_EQ(s->Seek(-5, SB_SEEK_CUR, nullptr), S_OK);
    ASSERT_EQ(s->Read(buf, 5, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), raw.substr(15, 5));
    ASSERT_EQ(s->Seek(9000, SB_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(s->Read(buf, 20, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), raw.substr(9000, 20));
}

// A binary read of a buffer's worth or more takes what the buffer holds, then the rest straight
// from the file: the same bytes and positions as reads through the buffer, and a seek back into
// the buffer still reads what it holds.
TEST(FileStream, LargeBinaryReadsGoStraightFromTheFile) {
    // Checks that reads bypassing the buffer keep the same bytes and positions as reads through
    // it.
    TempDir dir;
    const std::size_t b = host::kFileStreamBufferSize;
    std::string raw;
    // Reducing modulo 251 keeps the pattern from lining up with b, so a byte at the wrong offset
    // cannot match by chance.
    for (std::size_t i = 0; i < 3 * b + 77; ++i) raw.push_back(static_cast<char>((i * 131) % 251));
    CfxComPtr<ISBStream> s = Open(dir.Put("s.bin", raw), host::FileMode::Read);
    ASSERT_EQ(s->SetBinaryMode(VARIANT_TRUE), S_OK);
    std::string got(raw.size() + 10, '\0');
    ULONG n = 0;
    ASSERT_EQ(s->Read(got.data(), 10, &n), S_OK);
    // Ten bytes in, a 2b read must still deliver exactly 2b bytes and end at 2b + 10.
    ASSERT_EQ(s->Read(got.data() + 10, static_cast<ULONG>(2 * b), &n), S_OK);
    EXPECT_EQ(n, 2 * b);
    EXPECT_EQ(Position(s.Get()), 2 * b + 10);
    // Asks for 2b more, but only b + 67 bytes remain (3b + 77 - 10 - 2b), and the read returns
    // just those.
    ASSERT_EQ(s->Read(got.data() + 10 + 2 * b, static_cast<ULONG>(2 * b), &n), S_OK);
    EXPECT_EQ(n, raw.size() - 10 - 2 * b);  // up to the end
    got.resize(raw.size());
    EXPECT_TRUE(got == raw);
    // Offset 3 was read through the buffer at the start. Going back there after the direct reads
    // must not return stale or misplaced bytes.
    ASSERT_EQ(s->Seek(3, SB_SEEK_SET, nullptr), S_OK);
    char buf[5];
    ASSERT_EQ(s->Read(buf, 5, &n), S_OK);
    EXPECT_EQ(std::string(buf, n), raw.substr(3, 5));
}

// A file of 4 GiB or more has no 32-bit size: GetSize fails rather than cut it, and so does a
// seek whose target does not fit. The file is sparse, so it takes no space.
TEST(FileStream, FilesPastFourGibibytesFailGetSize) {
    // Sizes just below, at and just above 2^32 bytes, made sparse by ftruncate, so the test needs
    // no real disk space.
    TempDir dir;
    std::string path = dir.File("big.bin");
    for (std::uint64_t size : {std::uint64_t{0xFFFFFFFFu}, std::uint64_t{0x100000000u}, std::uint64_t{0x100000005u}}) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ASSERT_GE(fd, 0);
        bool grown = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        ::close(fd);
        // Some file systems cannot hold a file this large; the test is skipped there rather than
        // failed.
        if (!grown) GTEST_SKIP() << "the file system cannot hold a sparse file of " << size << " bytes";
        CfxComPtr<ISBStream> s = Open(path, host::FileMode::Read);
        ULONG got = 0;
        HRESULT hr = s->GetSize(&got);
        ULONG pos = 0;
        // 0xFFFFFFFF is the largest size a ULONG holds, so that file still reports its full size,
        // and its end is a reachable position.
        if (size <= 0xFFFFFFFFu) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(got, size);
            EXPECT_EQ(s->Seek(0, SB_SEEK_END, &pos), S_OK);
            EXPECT_EQ(pos, 0xFFFFFFFFu);
        } else {
            // The size is not cut to 32 bits: the call fails and leaves zero in the output.
            EXPECT_TRUE(FAILED(hr));
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(s->Seek(0, SB_SEEK_END, &pos), E_INVALIDARG);
            // For 0x100000005 bytes this seeks -6 from the end, landing on 0xFFFFFFFF, the last
            // offset that fits. One byte further must fail.
            EXPECT_EQ(s->Seek(-static_cast<LONG>(size - 0xFFFFFFFFu), SB_SEEK_END, &pos), S_OK);
            EXPECT_EQ(pos, 0xFFFFFFFFu);
            EXPECT_EQ(s->Seek(1, SB_SEEK_CUR, &pos), E_INVALIDARG);
        }
    }
}

TEST(FileStream, FailedWriteIsAWriteFault) {
    // /dev/full accepts opens but fails every write for lack of space, which gives a dependable
    // failing write.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    CfxComPtr<ISBStream> s;
    ASSERT_EQ(host::CreateFileStream("/dev/full", host::FileMode::ReadWrite, s.Out()), S_OK);
    ULONG written = 99;
    // The text-mode write fails as a whole, and written reports none of the 4 bytes.
    EXPECT_EQ(WriteText(s.Get(), "abc\n", &written), STG_E_WRITEFAULT);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(Cfx::GetLastError().hr, STG_E_WRITEFAULT);
    ASSERT_EQ(s->SetBinaryMode(VARIANT_TRUE), S_OK);
    EXPECT_EQ(WriteText(s.Get(), "abc", &written), STG_E_WRITEFAULT);
    EXPECT_EQ(written, 0u);
}

// ---- writing replaces the file only on Commit

// The hidden temporary files beside name (".name.xxxxxx").
std::vector<std::string> Temporaries(const TempDir& dir, const std::string& name) {
    // Counts names of the form "." + name + "." + six more characters, hence the length name + 8.
    // For "f.car" that is 13 characters, such as ".f.car.a1B2c3". The six are not checked, so
    // ".f.car.ab-123" counts as well.
    std::vector<std::string> out;
    for (const std::string& n : dir.Names())
        if (n.size() == name.size() + 8 && n.starts_with("." + name + ".")) out.push_back(n);
    return out;
}

mode_t ModeOf(const std::string& path) {
    // Zero-initialised, so a failed stat (already reported) yields mode 0 rather than garbage.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the permission bits and the setuid, setgid and sticky bits, and drops the file type
    // bits.
    return st.st_mode & 07777;
}

// Until commit, the written bytes live in one temporary beside the file, which is left as it was.
// Release without commit removes the temporary. A second name of the old file still shows the old
// content.
TEST(FileStream, AWriteReplacesTheFileOnlyWhenCommitted) {
    struct Case {
        const char* what;
        bool existed;
        bool commit;
        bool linked = false;  // the old file has a second name, "g.car", which keeps it
    } cases[] = {
        {"over a file, committed", true, true},
        {"over a file, abandoned", true, false},
        {"a new file, committed", false, true},
        {"a new file, abandoned", false, false},
        {"over a file of two names, committed", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string oldText = "old\n";
        const std::string path = c.existed ? dir.Put("f.car", oldText) : dir.File("f.car");
        if (c.linked) {
            // A hard link gives the old file a second name. After the commit, g.car still reads
            // "old\n", so the commit puts a new file under f.car rather than overwriting the old
            // one in place.
            ASSERT_EQ(::link(path.c_str(), dir.File("g.car").c_str()), 0);
        }
        {
            CfxComPtr<ISBStream> w = Open(path, host::FileMode::Write);
            ASSERT_EQ(w->SetBinaryMode(VARIANT_TRUE), S_OK);
            ASSERT_EQ(WriteText(w.Get(), "new\n"), S_OK);
            // Until the commit the file is as it was; the bytes lie beside it.
            EXPECT_EQ(std::filesystem::exists(path), c.existed);
            if (c.existed) {
                EXPECT_EQ(TempDir::Slurp(path), oldText);
            }
            // Exactly one temporary exists while writing: the stream's bytes go there, not into
            // f.car.
            ASSERT_EQ(Temporaries(dir, "f.car").size(), 1u) << testing::PrintToString(dir.Names());
            if (c.commit) {
                EXPECT_EQ(host::CommitFileStream(w.Get()), S_OK);
                // Committing again does nothing, and reports S_OK rather than an error.
                EXPECT_EQ(host::CommitFileStream(w.Get()), S_OK) << "a second commit does nothing";
                EXPECT_EQ(TempDir::Slurp(path), "new\n");
            }
        }
        // Checked after the stream's release: no temporary remains, whether it was committed or
        // abandoned.
        EXPECT_TRUE(Temporaries(dir, "f.car").empty()) << testing::PrintToString(dir.Names());
        if (c.commit) {
            EXPECT_EQ(TempDir::Slurp(path), "new\n");
        } else {
            EXPECT_EQ(std::filesystem::exists(path), c.existed);
            if (c.existed) {
                EXPECT_EQ(TempDir::Slurp(path), oldText);
            }
        }
        if (c.linked) {
            EXPECT_EQ(TempDir::Slurp(dir.File("g.car")), oldText);
        }
    }
}

// A replaced file keeps the mode bits it had. A new file gets 0666 less the umask, which is 0644
// under a umask of 022.
TEST(FileStream, AReplacedFileKeepsItsPermissionsAndANewOneFollowsTheUmask) {
    TempDir dir;
    // umask can only be read by setting it, so the old value is put straight back.
    const mode_t umask = ::umask(022);
    ::umask(umask);
    for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
        const std::string path = dir.Put("kept.car", "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        CfxComPtr<ISBStream> w = Open(path, host::FileMode::Write);
        ASSERT_EQ(host::CommitFileStream(w.Get()), S_OK);
        // Each mode is chmodded onto the old file, and the commit must carry it to the new one.
        EXPECT_EQ(ModeOf(path), mode);
    }
    const std::string fresh = dir.File("fresh.car");
    CfxComPtr<ISBStream> w = Open(fresh, host::FileMode::Write);
    ASSERT_EQ(host::CommitFileStream(w.Get()), S_OK);
    EXPECT_EQ(ModeOf(fresh), 0666 & ~umask);
}

// Covers two cases. A file the process may not write is refused with no temporary made. Writing
// through a symbolic link replaces the file it names and leaves the link a link.
TEST(FileStream, AnUnwritableFileIsRefusedAndALinkStays) {
    TempDir dir;
    // A file this process may not write is not replaced either.
    const std::string locked = dir.Put("locked.mdf", "old");
    {
        cvtest::UnwritableFile unwritable(locked);
        // When the helper cannot make the file unwritable in this environment, the check is
        // skipped; the content check after the block still runs.
        if (unwritable.Possible()) {
            ISBStream* s = nullptr;
            EXPECT_EQ(host::CreateFileStream(locked, host::FileMode::Write, &s), E_ACCESSDENIED);
            EXPECT_EQ(s, nullptr);
            EXPECT_TRUE(Temporaries(dir, "locked.mdf").empty());
        }
    }
    EXPECT_EQ(TempDir::Slurp(locked), "old");

    // A link: the file it names is replaced, the link stays.
    const std::string real = dir.Put("real.car", "old");
    const std::string link = dir.File("link.car");
    std::filesystem::create_symlink(real, link);
    {
        CfxComPtr<ISBStream> w = Open(link, host::FileMode::Write);
        ASSERT_EQ(WriteText(w.Get(), "new"), S_OK);
        ASSERT_EQ(host::CommitFileStream(w.Get()), S_OK);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::Slurp(real), "new");

    // A memory stream has no file behind it, so committing one succeeds and does nothing.
    EXPECT_EQ(host::CommitFileStream(host::CreateMemoryStream().Get()), S_OK) << "no file behind it";
}

// A file that is not a regular file is refused before anything is made or written: to write, a
// pipe would block until a reader comes and a device would take the document; to read, a pipe
// would block the open and the reads, and a device like /dev/zero never ends.
TEST(FileStream, AFileThatIsNotARegularFileIsRefused) {
    // Each case is tried in a child process. The check at the end shows that the refusals left
    // nothing in the directory.
    TempDir dir;
    const std::string pipe = dir.File("pipe.mdf");
    // A FIFO: opening it would block with no reader or writer at the other end, hence the alarm in
    // each child.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string folder = dir.File("folder.car");
    std::filesystem::create_directory(folder);
    const std::string linkToPipe = dir.File("link.mdf");
    std::filesystem::create_symlink(pipe, linkToPipe);
    const std::string linkToZero = dir.File("zero.arc");
    std::filesystem::create_symlink("/dev/zero", linkToZero);
    const struct {
        std::string path;
        host::FileMode mode;
    } cases[] = {
        {pipe, host::FileMode::Write},       {folder, host::FileMode::Write},
        {linkToPipe, host::FileMode::Write}, {"/dev/null", host::FileMode::Write},
        {pipe, host::FileMode::Read},        {linkToZero, host::FileMode::Read},
        {"/dev/null", host::FileMode::Read},
    };
    // The child's exit codes separate the failures: 1 for a wrong result or last error, 2 for a
    // wrong description, 0 for a refusal as expected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.mode == host::FileMode::Read ? " to read" : " to write"));
        // In a child stopped by an alarm, so that a stream that opens the pipe fails rather than hangs.
        EXPECT_EXIT(
            {
                ::alarm(10);
                ISBStream* s = nullptr;
                const HRESULT hr = host::CreateFileStream(c.path, c.mode, &s);
                const Cfx::LastErrorRecord error = Cfx::GetLastError();
                if (hr != E_ACCESSDENIED || s || error.hr != E_ACCESSDENIED) std::_Exit(1);
                if (error.description != "Cannot open " + c.path + ": it is not a regular file") std::_Exit(2);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
    // Only the four names made above remain: pipe.mdf, folder.car, link.mdf and zero.arc. No
    // temporary was left beside any of them.
    EXPECT_EQ(dir.Names().size(), 4u) << testing::PrintToString(dir.Names());
}

// A writer stopped mid-write, by a failed write or killed outright: the file stays as it was.
TEST(FileStream, AStoppedWriteLeavesTheFileAsItWas) {
    // A writer stopped mid-write leaves the file as it was. Its temporary survives an exit with no
    // destructors, and the next writer of the file removes it.
    TempDir dir;
    const std::string path = dir.Put("big.car", "old");
    // The 4096-byte file size limit makes 10 writes of 1000 bytes overflow. With SIGXFSZ ignored
    // the write fails with a write fault; otherwise the signal kills the child.
    auto write = [&] {
        // Past the limit a write fails (the signal ignored) or kills the process.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        CfxComPtr<ISBStream> w;
        if (FAILED(host::CreateFileStream(path, host::FileMode::Write, w.Out()))) std::_Exit(2);
        const std::string chunk(1000, 'x');
        HRESULT hr = S_OK;
        for (int i = 0; i < 10 && SUCCEEDED(hr); ++i) hr = WriteText(w.Get(), chunk);
        // The writes may all succeed while bytes are still gathered in the stream. The flush then
        // sends them and meets the limit.
        if (SUCCEEDED(hr)) hr = host::FlushFileStream(w.Get());  // the bytes it still holds
        if (hr != STG_E_WRITEFAULT) std::_Exit(3);
        // Exits only after a write fault, and without committing or releasing, so the temporary is
        // abandoned on disk.
        std::_Exit(0);  // a host that gives up without committing
    };
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            write();
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(TempDir::Slurp(path), "old");
    // _Exit ran no destructor: the abandoned bytes stay under the temporary name, never the file's.
    EXPECT_EQ(Temporaries(dir, "big.car").size(), 1u) << testing::PrintToString(dir.Names());

    // The next writer of the file removes what the last one left.
    EXPECT_EXIT(write(), testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(TempDir::Slurp(path), "old");
    // Still one temporary: the second writer removed the first one's leftover, and then left its
    // own when killed.
    EXPECT_EQ(Temporaries(dir, "big.car").size(), 1u) << testing::PrintToString(dir.Names());
    {
        // A writer that commits removes the leftover it finds, and its own temporary goes with the
        // commit.
        CfxComPtr<ISBStream> w = Open(path, host::FileMode::Write);
        ASSERT_EQ(host::CommitFileStream(w.Get()), S_OK);
    }
    EXPECT_TRUE(Temporaries(dir, "big.car").empty()) << testing::PrintToString(dir.Names());
}

// Opening a file for writing removes the temporary files killed writers of that file left, and
// nothing else: not the files of writers still at work (in this process or another), not files
// of other names or forms, not what is no regular file.
TEST(FileStream, OpeningForWritingRemovesLeftTemporariesOnly) {
    // A fresh open for writing removes only leftover temporaries. It keeps those of writers still
    // at work, and any name of the wrong length, character or prefix, and anything that is not a
    // regular file.
    TempDir dir;
    const std::string path = dir.Put("f.car", "old");
    const std::vector<std::string> left = {".f.car.a1B2c3", ".f.car.zzzzzz"};
    for (const std::string& name : left) dir.Put(name, "left");
    // Each name here misses the pattern: five or seven characters, a '-', another file, no leading
    // dot, or a shorter name.
    const std::vector<std::string> others = {".f.car.abc12", ".f.car.abc1234", ".f.car.ab-123",
                                             ".g.car.abc123", "f.car.abc123",  ".f.ca.abc123"};
    for (const std::string& name : others) dir.Put(name, "other");
    std::filesystem::create_directory(dir.File(".f.car.folder"));
    ASSERT_EQ(::mkfifo(dir.File(".f.car.pipe12").c_str(), 0644), 0);
    const std::string linked = dir.Put("linked.txt", "linked");
    std::filesystem::create_symlink(linked, dir.File(".f.car.link12"));
    // The temporary files of writers at work, named as killed writers' are.
    auto live = [&] {
        std::vector<std::string> out;
        for (const std::string& name : Temporaries(dir, "f.car"))
            if (name != ".f.car.folder" && name != ".f.car.pipe12" && name != ".f.car.link12" && name != ".f.car.ab-123")
                out.push_back(name);
        return out;
    };

    // A writer at work in another process, holding its temporary file until told to go on.
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CfxComPtr<ISBStream> w;
        char c = 0;
        const bool opened = SUCCEEDED(host::CreateFileStream(path, host::FileMode::Write, w.Out()));
        // Reports whether the open succeeded, then holds the stream, and its temporary, until the
        // parent writes a byte.
        if (::write(fromChild[1], opened ? "o" : "x", 1) != 1 || ::read(toChild[0], &c, 1) != 1) std::_Exit(1);
        std::_Exit(SUCCEEDED(WriteText(w.Get(), "theirs")) && SUCCEEDED(host::CommitFileStream(w.Get())) ? 0 : 2);
    }
    char opened = 0;
    ASSERT_EQ(::read(fromChild[0], &opened, 1), 1);
    ASSERT_EQ(opened, 'o');
    // The child's open has already run, and it removed both leftovers.
    for (const std::string& name : left) EXPECT_FALSE(std::filesystem::exists(dir.File(name))) << name;
    // One live temporary: the child's, held open in another process.
    EXPECT_EQ(live().size(), 1u) << testing::PrintToString(dir.Names());

    {
        CfxComPtr<ISBStream> first = Open(path, host::FileMode::Write);
        ASSERT_EQ(WriteText(first.Get(), "first"), S_OK);
        CfxComPtr<ISBStream> second = Open(path, host::FileMode::Write);
        // Three live temporaries: the child's, first's and second's. Opening second did not remove
        // first's, so two writers in one process coexist.
        EXPECT_EQ(live().size(), 3u) << testing::PrintToString(dir.Names());
        EXPECT_EQ(host::CommitFileStream(first.Get()), S_OK) << "a second writer leaves the first's file";
        // first commits its own bytes. second, released here without a commit, removes its
        // temporary and leaves the file as "first".
        EXPECT_EQ(TempDir::Slurp(path), "first");
    }
    EXPECT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's file stayed";
    // The child commits last, so its "theirs" replaces "first". This shows that none of the
    // parent's opens removed the child's temporary.
    EXPECT_EQ(TempDir::Slurp(path), "theirs");
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);

    // With the child and both local writers done, no writer temporary remains.
    EXPECT_TRUE(live().empty()) << testing::PrintToString(dir.Names());
    for (const std::string& name : others) EXPECT_EQ(TempDir::Slurp(dir.File(name)), "other") << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.File(".f.car.folder")));
    EXPECT_TRUE(std::filesystem::is_fifo(dir.File(".f.car.pipe12")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File(".f.car.link12")));
    EXPECT_EQ(TempDir::Slurp(linked), "linked");
}

// Writes into a temporary gather in the stream's buffer before they reach the file; the bytes
// land where they were written whatever the writer does between them.
TEST(FileStream, GatheredWritesLandInPlace) {
    // Piece sizes chosen around the stream's gathering of writes. The first case sums to 2,750,000
    // bytes. The second is 40 pieces of 300,000, 12,000,000 bytes in all.
    const std::vector<std::vector<std::size_t>> cases = {
        // Small pieces and ones larger than the gathering, between gathered ones.
        {1000, 1, 1'120'000, 3, 1'600'000, 28'996},
        // Pieces larger than the buffer, one after the other.
        std::vector<std::size_t>(40, 300'000),
    };
    for (const std::vector<std::size_t>& pieces : cases) {
        SCOPED_TRACE(pieces.size());
        TempDir dir;
        const std::string path = dir.File("g.bin");
        std::string expected;
        {
            CfxComPtr<ISBStream> w = Open(path, host::FileMode::Write);
            ASSERT_EQ(w->SetBinaryMode(VARIANT_TRUE), S_OK);
            std::size_t at = 0;
            for (std::size_t piece : pieces) {
                std::string bytes(piece, '\0');
                // Each byte depends on its offset and on which piece it belongs to. A piece
                // landing at the wrong offset then changes the file.
                for (std::size_t i = 0; i < piece; ++i) bytes[i] = static_cast<char>('a' + (at + i) % 26 + (at / piece) % 7);
                ASSERT_EQ(WriteText(w.Get(), bytes), S_OK);
                expected += bytes;
                at += piece;
            }
            ULONG size = 0;
            ASSERT_EQ(w->GetSize(&size), S_OK);
            // GetSize counts bytes still gathered in the stream, not only those that have reached
            // the temporary file.
            EXPECT_EQ(size, expected.size()) << "the size counts what is still held";
            // Overwrites bytes 10 to 14, which were written and sent long before, then seeks to
            // the end and appends "END".
            ASSERT_EQ(w->Seek(10, SB_SEEK_SET, nullptr), S_OK);
            ASSERT_EQ(WriteText(w.Get(), "PATCH"), S_OK);
            expected.replace(10, 5, "PATCH");
            ASSERT_EQ(w->Seek(0, SB_SEEK_END, nullptr), S_OK);
            ASSERT_EQ(WriteText(w.Get(), "END"), S_OK);
            expected += "END";
            EXPECT_EQ(host::CommitFileStream(w.Get()), S_OK);
        }
        EXPECT_TRUE(TempDir::Slurp(path) == expected);
    }
}

// Text pieces gathered whole, translated into what room is left, and larger than the gathering
// all land translated and in order.
TEST(FileStream, GatheredTextWritesLandInOrder) {
    TempDir dir;
    const std::string path = dir.File("g.txt");
    std::string raw;
    {
        CfxComPtr<ISBStream> w = Open(path, host::FileMode::Write);
        std::size_t at = 0;
        // Piece sizes below, near and above the room left in the gathering. Each LF costs an extra
        // raw byte on translation.
        for (std::size_t piece : {1000u, 1u, 30'000u, 20'000u, 9'000u, 70'000u, 3u, 40'000u, 1'120'000u}) {
            std::string text;
            // Every seventh byte, by overall offset, is an LF. The raw length is therefore not a
            // multiple of any piece size.
            for (std::size_t i = 0; i < piece; ++i) text += (at + i) % 7 == 0 ? '\n' : static_cast<char>('a' + (at + i) % 26);
            ULONG written = 0;
            ASSERT_EQ(WriteText(w.Get(), text, &written), S_OK);
            // written counts the logical bytes of the piece, even when its translated form is
            // larger and is sent in parts.
            EXPECT_EQ(written, piece);
            for (char c : text) {
                if (c == '\n') raw += '\r';
                raw += c;
            }
            at += piece;
        }
        EXPECT_EQ(Position(w.Get()), raw.size());  // asked only now: a seek sends what is gathered
        EXPECT_EQ(host::CommitFileStream(w.Get()), S_OK);
    }
    EXPECT_TRUE(TempDir::Slurp(path) == raw);
}

// A gathered write that fails shows at the call that writes it, at the file's start and past
// bytes written before, and the file is not replaced.
TEST(FileStream, AGatheredFailureFailsWhatSendsIt) {
    // Each case is a call that must send the gathered bytes, and so must report the write fault
    // itself.
    struct Case {
        const char* what;
        HRESULT (*send)(ISBStream*);
    } cases[] = {
        {"Flush", [](ISBStream* s) { return host::FlushFileStream(s); }},
        {"Commit", [](ISBStream* s) { return host::CommitFileStream(s); }},
        {"Seek", [](ISBStream* s) { return s->Seek(0, SB_SEEK_SET, nullptr); }},
        {"GetSize", [](ISBStream* s) {
             ULONG size = 0;
             return s->GetSize(&size);
         }},
        {"a Write past the gathering", [](ISBStream* s) { return WriteText(s, std::string(1'600'000, 'y')); }},
    };
    // Runs with nothing written before, and with 1 MiB written before, so the fault is tested both
    // at the file's start and after bytes that already fit.
    for (const std::size_t before : {std::size_t{0}, std::size_t{1} << 20}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " after " << before << " bytes");
            TempDir dir;
            const std::string path = dir.Put("f.xsd", "old");
            auto write = [&] {
                std::signal(SIGXFSZ, SIG_IGN);
                // The limit lets the first `before` bytes through, then only 100 more. The 1000
                // held back bytes are over it once sent.
                const rlimit limit{before + 100, before + 100};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                CfxComPtr<ISBStream> w;
                if (FAILED(host::CreateFileStream(path, host::FileMode::Write, w.Out()))) std::_Exit(2);
                for (std::size_t at = 0; at < before; at += 1024)
                    if (WriteText(w.Get(), std::string(1024, 'w')) != S_OK) std::_Exit(6);  // fits
                // Expected to succeed because the bytes are only gathered. A failure here would
                // mean the write went straight to the file.
                if (WriteText(w.Get(), std::string(1000, 'x')) != S_OK) std::_Exit(3);  // held back
                if (c.send(w.Get()) != STG_E_WRITEFAULT || Cfx::GetLastError().hr != STG_E_WRITEFAULT) std::_Exit(4);
                // The failed send keeps the bytes gathered, so a later commit meets the same fault
                // and the file is not replaced.
                if (host::CommitFileStream(w.Get()) != STG_E_WRITEFAULT) std::_Exit(5);  // still held
                std::_Exit(0);
            };
            EXPECT_EXIT(write(), testing::ExitedWithCode(0), "");
            // Checked in the parent after the child exits: the child never committed, so the file
            // is unchanged.
            EXPECT_EQ(TempDir::Slurp(path), "old");
        }
    }
}

// 3000 lines are written in one text-mode call. The file gets CR LF, and reading it back in text
// mode returns the original lines.
TEST(FileStream, LongTextWriteRoundTrips) {
    TempDir dir;
    std::string logical;
    // Each line ends in LF, so the raw text is exactly 3000 bytes longer than the logical one.
    for (int i = 0; i < 3000; ++i) logical += "line " + std::to_string(i) + "\n";
    std::string raw;
    for (char c : logical) {
        if (c == '\n') raw += '\r';
        raw += c;
    }
    std::string path = dir.File("long.txt");
    {
        CfxComPtr<ISBStream> w = Open(path, host::FileMode::Write);
        ULONG written = 0;
        ASSERT_EQ(WriteText(w.Get(), logical, &written), S_OK);
        EXPECT_EQ(written, logical.size());
        // The position counts raw bytes, the translated length, not the logical count that written
        // reports.
        EXPECT_EQ(Position(w.Get()), raw.size());
        EXPECT_EQ(host::CommitFileStream(w.Get()), S_OK);
    }
    EXPECT_TRUE(TempDir::Slurp(path) == raw);
    CfxComPtr<ISBStream> r = Open(path, host::FileMode::Read);
    EXPECT_TRUE(ReadAll(r.Get(), 1000) == logical);
}

// ---- the file stream components create and then open ---------------------------------------

CfxComPtr<ISBStream> CreateOpenable() {
    // Registers the host classes before CfxCreateImpl is asked for CLSID_HostFileStream.
    host::RegisterHostClasses();
    CfxComPtr<ISBStream> s;
    EXPECT_EQ(Cfx::CfxCreateImpl(host::CLSID_HostFileStream, nullptr, 21, IID_ISBStream, s.OutVoid(), false), S_OK);
    return s;
}

// The VARIANT takes its string from path.Get(), and each caller keeps the CfxBSTR alive while the
// VARIANT is in use. It is never cleared here.
VARIANT Named(const CfxBSTR& path) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = path.Get();
    return v;
}

// An unopened stream refuses every call but the mode calls as E_UNEXPECTED, and so does one after
// a refused Open. After one good Open, a further Open is refused.
TEST(OpenableFileStream, EveryCallButTheModeWaitsForASuccessfulOpen) {
    TempDir dir;
    const std::string file = dir.Put("run.00000100.A.Dpd_den", "ab\r\ncd");
    CfxComPtr<ISBStream> s = CreateOpenable();
    ASSERT_TRUE(s);

    CfxComPtr<ISBFileStream> f;
    ASSERT_EQ(s.QueryInto(f), S_OK);
    // Every call sets its count to zero even when refusing: n starts at 9 and must read 0 after
    // the calls.
    auto unopened = [&](const char* what) {
        SCOPED_TRACE(what);
        char buffer[4];
        ULONG n = 9;
        CfxBSTR path;
        const struct {
            const char* call;
            std::function<HRESULT()> run;
        } calls[] = {
            {"Read", [&] { return s->Read(buffer, sizeof buffer, &n); }},
            {"Write", [&] { return s->Write("x", 1, &n); }},
            {"Seek", [&] { return s->Seek(0, SB_SEEK_SET, &n); }},
            {"GetSize", [&] { return s->GetSize(&n); }},
            {"GetFilePath", [&] { return f->GetFilePath(path.Out()); }},
        };
        for (const auto& c : calls) {
            SCOPED_TRACE(c.call);
            Cfx::ClearLastError();
            EXPECT_EQ(c.run(), E_UNEXPECTED);
            EXPECT_EQ(Cfx::GetLastError().hr, E_UNEXPECTED);
        }
        EXPECT_EQ(n, 0u);
    };
    unopened("new");

    CfxBSTR name(file);
    CfxBSTR missing(dir.File("run.00000200.A.Dpd_den"));
    CfxBSTR folder(dir.Path().string());
    VARIANT number;
    number.vt = VT_I4;
    number.lVal = 1;
    const struct {
        const char* what;
        LONG mode;
        VARIANT name;
        HRESULT hr;
    } refusals[] = {
        {"mode 0", 0, Named(name), E_INVALIDARG},
        {"mode 2", 2, Named(name), E_INVALIDARG},
        {"a number for the name", 1, number, E_INVALIDARG},
        {"no name", 1, VARIANT{}, E_INVALIDARG},
        {"a file that does not exist", 1, Named(missing), STG_E_FILENOTFOUND},
        {"a directory", 1, Named(folder), E_ACCESSDENIED},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        Cfx::ClearLastError();
        EXPECT_EQ(s->Open(c.mode, c.name), c.hr);
        EXPECT_EQ(Cfx::GetLastError().hr, c.hr);
        // Each refusal leaves a description as well as the code in the last-error record.
        EXPECT_FALSE(Cfx::GetLastError().description.empty());
        unopened("after a refused Open");
    }

    // Mode 1 opens to read: the Write further down is refused as E_ACCESSDENIED.
    ASSERT_EQ(s->Open(1, Named(name)), S_OK);
    EXPECT_EQ(ReadAll(s.Get(), 3), "ab\ncd") << "text mode at first";
    ULONG size = 0;
    EXPECT_EQ(s->GetSize(&size), S_OK);
    EXPECT_EQ(size, 6u);
    CfxBSTR path;
    ASSERT_EQ(f->GetFilePath(path.Out()), S_OK);
    EXPECT_EQ(path.ToString(), file);
    EXPECT_EQ(s->Write("x", 1, nullptr), E_ACCESSDENIED) << "opened to read";

    // Opened once for good: another Open, even of another file, changes nothing.
    const std::string other = dir.Put("other", "zz");
    CfxBSTR otherName(other);
    // A second Open, even with valid arguments for another file, is refused. The stream still
    // reads the first file.
    EXPECT_EQ(s->Open(1, Named(otherName)), E_UNEXPECTED);
    EXPECT_EQ(s->Open(0, VARIANT{}), E_UNEXPECTED);
    EXPECT_EQ(s->Seek(0, SB_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(ReadAll(s.Get(), 64), "ab\ncd");
}

// A binary mode set before Open is kept through it, so the raw CR LF comes through. Switching back
// to text mode then folds it again.
TEST(OpenableFileStream, BinaryModeSetBeforeOpenHolds) {
    TempDir dir;
    CfxBSTR name(dir.Put("run.00000100.M.Dpd_xyz", "ab\r\ncd"));
    CfxComPtr<ISBStream> s = CreateOpenable();
    // Preloaded with VARIANT_TRUE, so reading VARIANT_FALSE proves a fresh stream starts in text
    // mode.
    VARIANT_BOOL binary = VARIANT_TRUE;
    EXPECT_EQ(s->GetBinaryMode(&binary), S_OK);
    EXPECT_EQ(binary, VARIANT_FALSE);
    EXPECT_EQ(s->SetBinaryMode(VARIANT_TRUE), S_OK);
    ASSERT_EQ(s->Open(1, Named(name)), S_OK);
    EXPECT_EQ(s->GetBinaryMode(&binary), S_OK);
    EXPECT_EQ(binary, VARIANT_TRUE);
    EXPECT_EQ(ReadAll(s.Get(), 64), "ab\r\ncd");
    EXPECT_EQ(s->SetBinaryMode(VARIANT_FALSE), S_OK);
    EXPECT_EQ(s->Seek(0, SB_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(ReadAll(s.Get(), 64), "ab\ncd");
}

TEST(OpenableFileStream, StreamsMadeOpenDoNotOpenAgain) {
    TempDir dir;
    CfxBSTR name(dir.Put("a", "x"));
    // Streams created already open, memory or file, refuse Open as not implemented.
    EXPECT_EQ(host::CreateMemoryStream()->Open(1, Named(name)), E_NOTIMPL);
    EXPECT_EQ(Open(dir.File("a"), host::FileMode::Read)->Open(1, Named(name)), E_NOTIMPL);
}

// MemoryStreamBytes gives a memory stream's raw bytes. Any other stream, or null, makes it throw
// Cfx::CfxResult.
TEST(MemoryStream, BytesAndForeignStreams) {
    CfxComPtr<ISBStream> s = Memory("abc");
    EXPECT_EQ(Bytes(s.Get()), "abc");
    // A text-mode LF written at the end is stored as CR LF: "abc" grows to the 5 bytes "abc\r\n".
    ASSERT_EQ(s->Seek(0, SB_SEEK_END, nullptr), S_OK);
    ASSERT_EQ(WriteText(s.Get(), "\n"), S_OK);
    EXPECT_EQ(Bytes(s.Get()), "abc\r\n");
    TempDir dir;
    CfxComPtr<ISBStream> file = Open(dir.Put("f", "x"), host::FileMode::Read);
    try {
        host::MemoryStreamBytes(file.Get());
        ADD_FAILURE() << "no throw";
    } catch (const Cfx::CfxResult& r) {
        // A file stream is rejected with E_INVALIDARG carried in the thrown result.
        EXPECT_EQ(r.Hr(), E_INVALIDARG);
    }
    EXPECT_THROW(host::MemoryStreamBytes(nullptr), Cfx::CfxResult);
}

}  // namespace

namespace {

// Text written in pieces that grow a memory stream past the ends of its blocks (4096 bytes
// first, then each as large as all before): what it holds and reads back, in both modes.
TEST(MemoryStream, TextAcrossItsBlocks) {
    // 700 numbered lines make a long text, full of line ends, for the write that spans several
    // blocks.
    std::string lines;
    for (int i = 0; i < 700; ++i) lines += "line " + std::to_string(i) + "\n";
    const struct {
        const char* what;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a line end split by a block's end", {std::string(4095, 'a'), "\nb"}},
        {"a CR ending a block", {std::string(4095, 'a') + "\r", "b"}},
        {"one write over several blocks", {std::string(5000, 'x'), std::string(20000, 'y') + "\n" + lines}},
        {"many small writes", std::vector<std::string>(300, "ab\ncd\n")},
    };
    for (const auto& c : cases) {
        CfxComPtr<ISBStream> s = host::CreateMemoryStream();
        std::string logical, raw;
        for (const std::string& piece : c.pieces) {
            ASSERT_EQ(WriteText(s.Get(), piece), S_OK) << c.what;
            logical += piece;
            // Each LF costs one extra raw byte. The raw copy built here is what the stream must
            // hold.
            for (char ch : piece) raw += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        }
        EXPECT_TRUE(Bytes(s.Get()) == raw) << c.what;
        ULONG size = 0;
        EXPECT_EQ(s->GetSize(&size), S_OK);
        EXPECT_EQ(size, raw.size()) << c.what;
        // Read sizes of 1, just under a block, exactly a block, and more than all the data.
        for (ULONG chunk : {1u, 4095u, 4096u, 70000u}) {
            ASSERT_EQ(s->Seek(0, SB_SEEK_SET, nullptr), S_OK);
            EXPECT_TRUE(ReadAll(s.Get(), chunk) == logical) << c.what << ", chunk " << chunk;
            EXPECT_EQ(Position(s.Get()), raw.size()) << c.what;
        }
        // Switched once all text-mode reads are done, to check that binary mode returns the stored
        // CR LF pairs unchanged.
        ASSERT_EQ(s->SetBinaryMode(VARIANT_TRUE), S_OK);
        ASSERT_EQ(s->Seek(0, SB_SEEK_SET, nullptr), S_OK);
        EXPECT_TRUE(ReadAll(s.Get(), 3000) == raw) << c.what;
    }
}

// Bytes written over a block's end, and a gap left by a seek past the end over the next.
TEST(MemoryStream, BinaryWritesAcrossItsBlocks) {
    // A ten-byte stream is grown to 9001 bytes. Then 12 bytes are written over offsets 4090 to
    // 4101, across the first block's end at 4096.
    CfxComPtr<ISBStream> s = Memory("0123456789");
    ASSERT_EQ(s->SetBinaryMode(VARIANT_TRUE), S_OK);
    // The seek to 9000 leaves a zero-filled gap from 10 to 8999, which spans into the next block.
    ASSERT_EQ(s->Seek(9000, SB_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(WriteText(s.Get(), "z"), S_OK);
    ASSERT_EQ(s->Seek(4090, SB_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(WriteText(s.Get(), "ABCDEFGHIJKL"), S_OK);
    // The zeros fill offsets 10 to 8999, then 'z' sits at 9000. The replace puts "ABCDEFGHIJKL"
    // over offsets 4090 to 4101.
    std::string expected = "0123456789" + std::string(8990, '\0') + "z";
    expected.replace(4090, 12, "ABCDEFGHIJKL");
    EXPECT_TRUE(Bytes(s.Get()) == expected);
    // Offset 4095 holds 'F', the first block's last byte, and 4096 holds 'G', the next block's
    // first. A two-byte read there must join the blocks.
    ASSERT_EQ(s->Seek(4095, SB_SEEK_SET, nullptr), S_OK);
    char two[2] = {};
    ULONG got = 0;
    ASSERT_EQ(s->Read(two, 2, &got), S_OK);
    EXPECT_EQ(std::string(two, got), "FG");
}

}  // namespace
