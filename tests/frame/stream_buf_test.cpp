// CSBStreamBuf, the host-stream adapter, over a recording test stream and
// over the host's own streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "cfx/cfx.h"
#include "frame/stream_buf.h"
#include "host/streams.h"
#include "support/recording_stream.h"
#include "support/temp_dir.h"

namespace {

using cartovane::CSBStreamBuf;
using cvtest::RecordingStream;
using Op = RecordingStream::Op;
using Traits = std::char_traits<char>;

// The adapter with its areas and protected operations in view.
class Probe : public CSBStreamBuf {
public:
    using CSBStreamBuf::CSBStreamBuf;
    using CSBStreamBuf::eback;
    using CSBStreamBuf::egptr;
    using CSBStreamBuf::gptr;
    using CSBStreamBuf::pbase;
    using CSBStreamBuf::pptr;
    using CSBStreamBuf::epptr;
    using CSBStreamBuf::overflow;
    using CSBStreamBuf::underflow;

    // True only when all three get pointers are null, meaning no get area was ever set up or it
    // was released. An area that is merely exhausted has equal but non-null pointers.
    bool GetAreaEmpty() const { return !eback() && !gptr() && !egptr(); }
    bool PutAreaEmpty() const { return !pbase() && !pptr() && !epptr(); }
    // The bytes put but not yet written to the stream, or empty when no put area exists.
    std::string Pending() const { return pbase() ? std::string(pbase(), pptr()) : std::string(); }
    // The bytes between gptr and egptr that are read into the get area but not yet consumed.
    std::string Unread() const { return eback() ? std::string(gptr(), egptr()) : std::string(); }
};

// streampos(-1) is the standard failure result of seekoff and seekpos.
const std::streampos kInvalid = std::streampos(std::streamoff(-1));

// Produces n bytes cycling through 23 letters starting at 'A', so byte 23 is 'A' again. Slices of
// the pattern can then be compared by position.
std::string Pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i % 23));
    return s;
}

// Reads from the current position until the buffer reports end of file.
std::string ReadThrough(std::streambuf* buf) {
    return std::string(std::istreambuf_iterator<char>(buf), std::istreambuf_iterator<char>());
}

// ---- construction, null stream, reference --------------------------------------------------

TEST(StreamBuf, HoldsOneReferenceAndStartsEmpty) {
    // The test holds the stream's first reference. The adapter adds a second one and gives it back
    // on destruction.
    RecordingStream stream("abc");
    {
        Probe buf(&stream);
        EXPECT_EQ(stream.Refs(), 2u);
        EXPECT_TRUE(buf.GetAreaEmpty());
        EXPECT_TRUE(buf.PutAreaEmpty());
    }
    EXPECT_EQ(stream.Refs(), 1u);
    EXPECT_TRUE(stream.Calls().empty());  // nothing pending: the destructor's sync calls nothing
}

// With a null stream, neither construction nor destruction touches a stream, so neither one
// throws.
TEST(StreamBuf, NullStreamConstructsAndDestroysWithoutACall) {
    { CSBStreamBuf buf(nullptr); }
    SUCCEED();
}

// Each operation that needs the stream throws CfxResult with E_POINTER.
TEST(StreamBuf, NullStreamThrowsAtTheFirstStreamCall) {
    auto expectNull = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "no throw";
        } catch (const Cfx::CfxResult& r) {
            EXPECT_EQ(r.Hr(), E_POINTER);
        }
    };
    {
        Probe buf(nullptr);
        expectNull([&] { buf.sgetc(); });
        expectNull([&] { buf.pubseekoff(0, std::ios_base::beg); });
        expectNull([&] { buf.pubseekpos(0); });
        EXPECT_EQ(buf.pubsync(), 0);  // nothing pending, no call
    }
    {
        Probe buf(nullptr);
        EXPECT_EQ(buf.sputc('x'), 'x');  // the first put only sets up the put area
        // The pending 'x' now needs a write, which throws, and the byte stays pending.
        expectNull([&] { buf.pubsync(); });
        EXPECT_EQ(buf.Pending(), "x");
        // The destructor's sync throws the same; it is dropped.
    }
}

// ---- reading -------------------------------------------------------------------------------

TEST(StreamBuf, ZeroByteStreamIsAtEndAtOnce) {
    // One read asks for 1024 bytes and gets 0, so sgetc gives eof and no get area is left.
    // outGiven shows that a pointer for the count read was passed.
    RecordingStream stream("");
    Probe buf(&stream);
    EXPECT_EQ(buf.sgetc(), Traits::eof());
    EXPECT_TRUE(buf.GetAreaEmpty());
    ASSERT_EQ(stream.CallsOf(Op::Read).size(), 1u);
    EXPECT_EQ(stream.Counts(Op::Read), std::vector<ULONG>({1024}));
    EXPECT_EQ(stream.Done(Op::Read), std::vector<ULONG>({0}));
    EXPECT_TRUE(stream.CallsOf(Op::Read)[0].outGiven);
}

// 2500 bytes take three reads, 1024 + 1024 + 452. A fourth read returning 0 marks the end. Every
// request asks for the full 1024.
TEST(StreamBuf, ReadsInRefillsOf1024Bytes) {
    const std::string data = Pattern(2500);
    RecordingStream stream(data);
    Probe buf(&stream);
    std::istream in(&buf);
    std::string got(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    EXPECT_TRUE(got == data);
    EXPECT_EQ(stream.Counts(Op::Read), std::vector<ULONG>({1024, 1024, 1024, 1024}));
    EXPECT_EQ(stream.Done(Op::Read), std::vector<ULONG>({1024, 1024, 452, 0}));
    EXPECT_TRUE(buf.GetAreaEmpty());
}

TEST(StreamBuf, UnderflowReturnsTheByteAtThePointerWithoutReading) {
    RecordingStream stream("\xFF" "b");
    Probe buf(&stream);
    EXPECT_EQ(buf.sgetc(), 0xFF);  // as unsigned char, never mistaken for end of file
    // While gptr is inside the area, underflow returns the current byte without reading. After
    // sbumpc it returns 'b' from the same single fill.
    EXPECT_EQ(buf.underflow(), 0xFF);
    EXPECT_EQ(buf.sbumpc(), 0xFF);
    EXPECT_EQ(buf.underflow(), 'b');
    EXPECT_EQ(stream.CallsOf(Op::Read).size(), 1u);
}

// The first refill gives 1024 bytes and the second fails, which reads as end of file and drops the
// get area. The next sgetc tries again, and the third read succeeds with data[1024].
TEST(StreamBuf, FailedReadIsEndOfFile) {
    const std::string data = Pattern(1500);
    {
        RecordingStream stream(data);
        stream.FailNth(Op::Read, 2, STG_E_READFAULT);
        Probe buf(&stream);
        EXPECT_EQ(ReadThrough(&buf).size(), 1024u);  // the second refill fails: end of file
        EXPECT_TRUE(buf.GetAreaEmpty());
        EXPECT_EQ(buf.sgetc(), data[1024]);  // and reading goes on once the host does
    }
    {
        RecordingStream stream(data);
        // With every read failing, the istream sees eof but not badbit: a failed read is end of
        // file, not an exception.
        stream.FailFrom(Op::Read, 1, STG_E_READFAULT);
        Probe buf(&stream);
        std::istream in(&buf);
        char c = 0;
        EXPECT_FALSE(in.get(c));
        EXPECT_TRUE(in.eof());
        EXPECT_FALSE(in.bad());
        EXPECT_TRUE(buf.GetAreaEmpty());
    }
}

// ---- large reads --------------------------------------------------------------------------

// The adapter as it read before large requests went straight to the stream: every byte through
// the get area.
class ThroughTheBuffer : public CSBStreamBuf {
public:
    using CSBStreamBuf::CSBStreamBuf;

protected:
    // Falling back to std::streambuf's own xsgetn routes sgetn through underflow and the 1024-byte
    // get area. This gives a reference result for comparison with the adapter's own xsgetn.
    std::streamsize xsgetn(char* out, std::streamsize n) override { return std::streambuf::xsgetn(out, n); }
};

// One operation for Transcript. n is the byte count for Get, the repeat count for Unget and the
// target for SeekTo, and it is unused for Bump and Tell.
struct ReadStep {
    enum Kind { Get, Bump, Unget, Tell, SeekTo } kind;
    std::streamsize n = 0;
};

// What each step gave, as text.
std::string Transcript(std::streambuf& buf, const std::vector<ReadStep>& steps) {
    // Each step's result becomes one text line, so two buffers given the same steps can be
    // compared as strings. End of file prints as "eof".
    std::string t;
    auto character = [](Traits::int_type c) {
        return Traits::eq_int_type(c, Traits::eof()) ? std::string("eof") : std::string(1, Traits::to_char_type(c));
    };
    for (const ReadStep& step : steps) {
        switch (step.kind) {
        case ReadStep::Get: {
            std::string got(static_cast<std::size_t>(step.n), '\0');
            // Near the end sgetn may give fewer bytes than asked. resize trims the string so the
            // line shows only what was given, for example "get 0: " past the end.
            got.resize(static_cast<std::size_t>(buf.sgetn(got.data(), step.n)));
            t += "get " + std::to_string(got.size()) + ": " + got + "\n";
            break;
        }
        case ReadStep::Bump: t += "bump " + character(buf.sbumpc()) + "\n"; break;
        case ReadStep::Unget:
            for (std::streamsize i = 0; i < step.n; ++i) t += "unget " + character(buf.sungetc()) + "\n";
            break;
        // seekoff(0, cur) runs sync's back-seek, so the line shows the position as the stream
        // counts it.
        case ReadStep::Tell: t += "at " + std::to_string(std::streamoff(buf.pubseekoff(0, std::ios_base::cur))) + "\n"; break;
        case ReadStep::SeekTo: t += "seek " + std::to_string(std::streamoff(buf.pubseekpos(step.n))) + "\n"; break;
        }
    }
    return t;
}

TEST(StreamBuf, LargeReadsGoStraightToTheStreamAndGiveTheSameBytes) {
    using K = ReadStep::Kind;
    // The steps mix reads larger and smaller than the 1024-byte area with ungets, tells, a seek
    // back to 100, and reads past the end (9000, then 10 more).
    const std::vector<ReadStep> steps = {
        {K::Get, 10},   {K::Get, 3000},  // what the buffer holds, then the rest straight
        {K::Unget, 5},  {K::Get, 5},     {K::Tell},       {K::Get, 1024},  {K::Bump},     {K::Bump},
        {K::Unget, 2},  {K::Get, 2500},  {K::Unget, 60}, {K::Tell},       {K::Get, 1100}, {K::SeekTo, 100},
        {K::Get, 1500}, {K::Unget, 1},   {K::Get, 40},    {K::Get, 9000},  {K::Get, 10},   {K::Tell},
    };
    // Text with CR LF pairs, whose positions count the CR that reading drops.
    std::string text;
    // The line lengths are i % 70. Four full cycles give 4 × 2415 = 9660 letters, the last 20
    // lines add 190, and the CR LF pairs add 600, for 10450 bytes.
    for (int i = 0; i < 300; ++i) text += Pattern(static_cast<std::size_t>(i % 70)) + "\r\n";
    ASSERT_GT(text.size(), 10000u);
    const std::vector<char> textBytes(text.begin(), text.end());
    const std::string binary = Pattern(12000);
    {
        SCOPED_TRACE("binary recording stream");
        RecordingStream before(binary, true), after(binary, true);
        // Each buffer reads its own identical stream, so the two transcripts must match byte for
        // byte.
        ThroughTheBuffer old(&before);
        CSBStreamBuf buf(&after);
        EXPECT_EQ(Transcript(buf, steps), Transcript(old, steps));
        const std::vector<ULONG> counts = after.Counts(Op::Read);
        // After the 10-byte get, the area still holds 1014 of its first 1024 bytes. The 3000-byte
        // request takes those and asks the stream directly for the other 1986.
        EXPECT_TRUE(std::find(counts.begin(), counts.end(), ULONG{1986}) != counts.end())
            << "3000 bytes less the 1014 left in the buffer";
    }
    {
        SCOPED_TRACE("host memory stream in text mode");
        // Over the host memory stream in text mode, CRs are dropped and positions still count
        // them, and the transcripts must still match.
        CfxComPtr<ISBStream> before = host::CreateMemoryStream(textBytes), after = host::CreateMemoryStream(textBytes);
        ThroughTheBuffer old(before.Get());
        CSBStreamBuf buf(after.Get());
        EXPECT_EQ(Transcript(buf, steps), Transcript(old, steps));
    }
}

// Each read returns at most 1500 bytes. The first direct read gives 1500 and the second fails, so
// sgetn reports 1500 rather than an error. Those bytes remain available: sungetc gives back
// data[1499].
TEST(StreamBuf, LargeReadKeepsWhatItReadBeforeAFailure) {
    const std::string data = Pattern(5000);
    RecordingStream stream(data, true);
    stream.SetReadLimit(1500);
    stream.FailNth(Op::Read, 2, STG_E_READFAULT);
    CSBStreamBuf buf(&stream);
    std::string got(4000, '\0');
    EXPECT_EQ(buf.sgetn(got.data(), 4000), 1500);  // the second read fails: end of file
    EXPECT_EQ(got.substr(0, 1500), data.substr(0, 1500));
    EXPECT_EQ(buf.sungetc(), Traits::to_int_type(data[1499]));
    EXPECT_EQ(buf.sgetn(got.data(), 3000), 3000);  // and reading goes on once the host does
    // The next read starts at the put-back byte, so it returns data from 1499 on.
    EXPECT_EQ(got.substr(0, 3000), data.substr(1499, 3000));
}

// ---- sync's back-seek ----------------------------------------------------------------------

struct BackSeekCase {
    std::string consumed;  // read through the adapter first
    std::string unread;    // left in the get area
    // How far sync must seek back over the unread bytes in text mode; binaryBack is the same for
    // binary mode.
    LONG textBack;
    LONG binaryBack;
};

// In binary mode each unread byte counts once. In text mode an unread LF not directly after an
// unread CR counts twice. So "x\ny" gives 1 + 2 + 1 = 4 against 3, and "\n\r\n" gives 2 + 1 + 1 =
// 4, because the second LF follows a CR.
TEST(StreamBuf, SyncSeeksBackOverUnreadBytes) {
    const BackSeekCase cases[] = {
        {"", "x\r\ny", 4, 4},   // the LF follows a CR: adds nothing
        {"", "\ny", 3, 2},      // a leading LF counts
        {"", "x\ny", 4, 3},
        {"\r", "\ny", 3, 2},    // the byte before the first unread one is not examined
        {"ab", "\n\n", 4, 2},
        {"", "\r\n\r\n", 4, 4},
        {"", "\n\r\n", 4, 3},
        {"", "plain", 5, 5},
        {"", "\r", 1, 1},
    };
    for (bool binary : {false, true})
        for (const BackSeekCase& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.consumed + c.unread) + (binary ? " binary" : " text"));
            // Padding first, so that the back-seek never reaches before the stream's start.
            const std::string consumed = "PPPP" + c.consumed;
            RecordingStream stream(consumed + c.unread, binary);
            Probe buf(&stream);
            // Consume the prefix, then sgetc makes sure the get area holds exactly the unread
            // tail.
            for (std::size_t i = 0; i < consumed.size(); ++i) buf.sbumpc();
            ASSERT_NE(buf.sgetc(), Traits::eof());
            ASSERT_EQ(buf.Unread(), c.unread);
            // Calls are cleared so that only sync's calls are checked: GetBinaryMode, then one
            // relative Seek that passes no out position.
            stream.ClearCalls();
            EXPECT_EQ(buf.pubsync(), 0);
            ASSERT_EQ(stream.Calls().size(), 2u);
            EXPECT_EQ(stream.Calls()[0].op, Op::GetBinaryMode);
            const RecordingStream::Call& seek = stream.Calls()[1];
            EXPECT_EQ(seek.op, Op::Seek);
            EXPECT_EQ(seek.offset, -(binary ? c.binaryBack : c.textBack));
            EXPECT_EQ(seek.origin, SB_SEEK_CUR);
            EXPECT_FALSE(seek.outGiven);
            EXPECT_TRUE(buf.GetAreaEmpty());
            // The stream ends at the start of the unread bytes, as the stream counts them.
            EXPECT_EQ(stream.Position(), consumed.size() + c.unread.size() -
                                             static_cast<std::size_t>(binary ? c.binaryBack : c.textBack));
        }
}

// With both bytes consumed, sync still issues its Seek, by 0, and the position stays at 2.
TEST(StreamBuf, SyncWithAnExhaustedGetAreaSeeksByZero) {
    RecordingStream stream("ab");
    Probe buf(&stream);
    buf.sbumpc();
    buf.sbumpc();
    stream.ClearCalls();
    EXPECT_EQ(buf.pubsync(), 0);
    ASSERT_EQ(stream.CallsOf(Op::Seek).size(), 1u);
    EXPECT_EQ(stream.CallsOf(Op::Seek)[0].offset, 0);
    EXPECT_EQ(stream.Position(), 2u);
}

TEST(StreamBuf, FailedSeekInSyncReturnsMinusOneAndKeepsTheGetArea) {
    RecordingStream stream("hello");
    // Only the first Seek fails. sync returns -1 and keeps "ello", so reading goes on from the
    // kept bytes.
    stream.FailNth(Op::Seek, 1);
    Probe buf(&stream);
    buf.sbumpc();
    EXPECT_EQ(buf.pubsync(), -1);
    EXPECT_EQ(buf.Unread(), "ello");
    EXPECT_EQ(buf.sbumpc(), 'e');  // reading goes on from the kept area
    // After one more byte is consumed, the retry seeks back over "llo" by 3, from 5 to 2.
    EXPECT_EQ(buf.pubsync(), 0);
    EXPECT_EQ(stream.CallsOf(Op::Seek).back().offset, -3);
    EXPECT_EQ(stream.Position(), 2u);
}

TEST(StreamBuf, FailingGetBinaryModeThrowsTheLastError) {
    // The stream records its failure as the last error: that is what is thrown.
    {
        RecordingStream stream("abc");
        // GetBinaryMode fails inside sync, so sync throws before any Seek and the get area stays
        // as it was.
        stream.FailNth(Op::GetBinaryMode, 1, STG_E_READFAULT);
        stream.RecordLastError(true);
        Probe buf(&stream);
        buf.sgetc();
        try {
            buf.pubsync();
            ADD_FAILURE() << "no throw";
        } catch (const Cfx::CfxResult& r) {
            EXPECT_EQ(r.Hr(), STG_E_READFAULT);
            EXPECT_EQ(r.Description(), "RecordingStream: injected GetBinaryMode failure");
        }
        EXPECT_TRUE(stream.CallsOf(Op::Seek).empty());
        EXPECT_EQ(buf.Unread(), "abc");
    }
    // Nothing recorded (the last error reads S_OK): the call's own failure is thrown.
    {
        // The last error is cleared so that nothing left by earlier tests can be picked up and
        // thrown.
        Cfx::ClearLastError();
        RecordingStream stream("abc");
        stream.FailNth(Op::GetBinaryMode, 1, E_ACCESSDENIED);
        Probe buf(&stream);
        buf.sgetc();
        try {
            buf.pubsync();
            ADD_FAILURE() << "no throw";
        } catch (const Cfx::CfxResult& r) {
            EXPECT_EQ(r.Hr(), E_ACCESSDENIED);
        }
    }
}

TEST(StreamBuf, DestructorSwallowsAFailingGetBinaryMode) {
    RecordingStream stream("abc");
    // Every GetBinaryMode fails, so both the istream's sync and the destructor's sync fail. There
    // are two calls, and the reference is still given back.
    stream.FailFrom(Op::GetBinaryMode, 1, E_FAIL);
    stream.RecordLastError(true);
    {
        Probe buf(&stream);
        std::istream in(&buf);
        char c = 0;
        in.get(c);
        EXPECT_EQ(c, 'a');
        // Through the standard stream the throw is swallowed and becomes badbit.
        in.sync();
        EXPECT_TRUE(in.bad());
    }  // the destructor's sync throws again: dropped
    EXPECT_EQ(stream.Refs(), 1u);
    EXPECT_EQ(stream.CallsOf(Op::GetBinaryMode).size(), 2u);
}

// ---- writing -------------------------------------------------------------------------------

TEST(StreamBuf, Writes3000BytesAs1024And1024ThenTheRestOnFlush) {
    // The put area holds 1024 bytes, so the write sends each full area as it fills: 3000 = 1024 +
    // 1024 + 952. flush sends the rest.
    const std::string data = Pattern(3000);
    RecordingStream stream;
    Probe buf(&stream);
    std::ostream out(&buf);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    EXPECT_EQ(stream.Counts(Op::Write), std::vector<ULONG>({1024, 1024}));
    EXPECT_EQ(buf.Pending().size(), 952u);
    out.flush();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(stream.Counts(Op::Write), std::vector<ULONG>({1024, 1024, 952}));
    // Each Write passes a pointer for the count written.
    for (const auto& call : stream.CallsOf(Op::Write)) EXPECT_TRUE(call.outGiven);
    EXPECT_TRUE(buf.PutAreaEmpty());
    EXPECT_TRUE(stream.Data() == data);
}

TEST(StreamBuf, DestructionWritesWhatIsPending) {
    // With no explicit flush, the destructor's sync writes the last 952 bytes.
    const std::string data = Pattern(3000);
    RecordingStream stream;
    {
        CSBStreamBuf buf(&stream);
        std::ostream out(&buf);
        out << data;
    }
    EXPECT_EQ(stream.Counts(Op::Write), std::vector<ULONG>({1024, 1024, 952}));
    EXPECT_TRUE(stream.Data() == data);
    EXPECT_EQ(stream.Refs(), 1u);
}

TEST(StreamBuf, OverflowWithEofSetsUpThePutAreaAndReturnsZero) {
    RecordingStream stream;
    Probe buf(&stream);
    // overflow(eof) only sets up the 1024-byte put area and returns 0, not eof, with no stream
    // call.
    EXPECT_EQ(buf.overflow(Traits::eof()), 0);
    EXPECT_EQ(buf.epptr() - buf.pbase(), 1024);
    EXPECT_EQ(buf.pptr(), buf.pbase());
    EXPECT_TRUE(stream.Calls().empty());
    EXPECT_EQ(buf.overflow('q'), 'q');
    EXPECT_EQ(buf.Pending(), "q");
}

TEST(StreamBuf, FailedOrShortWriteInOverflowIsEndOfFile) {
    // 1024 sputc calls fill the area, and the 1025th triggers the write. A failed write, or a
    // short one of 1000 bytes, gives eof and drops the put area.
    for (bool shortWrite : {false, true}) {
        SCOPED_TRACE(shortWrite ? "short write" : "failed write");
        RecordingStream stream;
        if (shortWrite)
            stream.SetWriteLimit(1000);
        else
            stream.FailNth(Op::Write, 1, STG_E_WRITEFAULT);
        Probe buf(&stream);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(buf.sputc('w'), 'w');
        EXPECT_EQ(buf.sputc('!'), Traits::eof());
        EXPECT_TRUE(buf.PutAreaEmpty());
        EXPECT_EQ(stream.Counts(Op::Write), std::vector<ULONG>({1024}));
    }
    // Through a standard stream the failure sets badbit.
    RecordingStream stream;
    // Every write fails. The 2000 bytes overflow the area once, and the ostream turns the eof into
    // badbit.
    stream.FailFrom(Op::Write, 1);
    Probe buf(&stream);
    std::ostream out(&buf);
    out << Pattern(2000);
    EXPECT_TRUE(out.bad());
}

// A short write in sync must not go unseen: the unwritten bytes stay for the next sync.
TEST(StreamBuf, ShortWriteInSyncReturnsMinusOneAndKeepsTheTail) {
    // At most 30 bytes per write. The first sync writes 30 of 100 and moves the other 70 to the
    // start of the area. The second writes 30 of 70, leaving 40. Once the limit is lifted, '+'
    // makes 41, which the third sync writes in full.
    const std::string data = Pattern(100);
    RecordingStream stream;
    stream.SetWriteLimit(30);
    Probe buf(&stream);
    ASSERT_EQ(buf.sputn(data.data(), 100), 100);
    EXPECT_EQ(buf.pubsync(), -1);
    EXPECT_TRUE(stream.CallsOf(Op::Write)[0].outGiven);
    EXPECT_EQ(stream.Data(), data.substr(0, 30));
    EXPECT_EQ(buf.Pending(), data.substr(30));  // the unwritten tail, at the start of the area
    EXPECT_EQ(buf.pbase(), buf.epptr() - 1024);
    EXPECT_EQ(buf.pubsync(), -1);  // 30 more
    stream.SetWriteLimit(0);
    EXPECT_EQ(buf.sputc('+'), '+');
    EXPECT_EQ(buf.pubsync(), 0);
    EXPECT_EQ(stream.Counts(Op::Write), std::vector<ULONG>({100, 70, 41}));
    EXPECT_EQ(stream.Data(), data + "+");
    EXPECT_TRUE(buf.PutAreaEmpty());
}

TEST(StreamBuf, FailedWriteInSyncReturnsMinusOneAndKeepsThePutArea) {
    RecordingStream stream;
    // Only the first write fails. All 7 bytes stay pending, and the next sync writes them.
    stream.FailNth(Op::Write, 1, STG_E_WRITEFAULT);
    Probe buf(&stream);
    ASSERT_EQ(buf.sputn("pending", 7), 7);
    EXPECT_EQ(buf.pubsync(), -1);
    EXPECT_EQ(buf.Pending(), "pending");
    EXPECT_EQ(buf.pubsync(), 0);
    EXPECT_EQ(stream.Data(), "pending");
}

TEST(StreamBuf, PutAreaNeverDropsBytesSilentlyOnDestruction) {
    RecordingStream stream;
    // With 4 bytes per write, the destructor's sync writes "abcd". "efgh" goes with the adapter,
    // and the reference is still given back.
    stream.SetWriteLimit(4);
    {
        CSBStreamBuf buf(&stream);
        buf.sputn("abcdefgh", 8);
    }  // destructor's sync: a short write, reported as -1 and dropped with the adapter
    EXPECT_EQ(stream.Data(), "abcd");
    EXPECT_EQ(stream.Refs(), 1u);
}

// ---- seeking -------------------------------------------------------------------------------

TEST(StreamBuf, SeekoffBeginningRewindsAfterEmptyingBothAreas) {
    {
        // Two of ten bytes consumed leaves 8 unread. sync seeks back by 8, from 10 to 2, then a
        // SEEK_SET to 0 with an out position follows, and reading restarts at '0'.
        RecordingStream stream("0123456789");
        Probe buf(&stream);
        buf.sbumpc();
        buf.sbumpc();
        stream.ClearCalls();
        EXPECT_EQ(buf.pubseekoff(0, std::ios_base::beg), std::streampos(0));
        EXPECT_TRUE(buf.GetAreaEmpty());
        ASSERT_EQ(stream.CallsOf(Op::Seek).size(), 2u);
        EXPECT_EQ(stream.CallsOf(Op::Seek)[0].offset, -8);  // sync's back-seek
        EXPECT_EQ(stream.CallsOf(Op::Seek)[1].offset, 0);
        EXPECT_EQ(stream.CallsOf(Op::Seek)[1].origin, SB_SEEK_SET);
        EXPECT_TRUE(stream.CallsOf(Op::Seek)[1].outGiven);
        EXPECT_EQ(ReadThrough(&buf), "0123456789");
    }
    {
        // On the put side, the pending "abc" is written before the seek. The later 'X' then
        // overwrites position 0, giving "Xbc".
        RecordingStream stream;
        Probe buf(&stream);
        buf.sputn("abc", 3);
        EXPECT_EQ(buf.pubseekoff(0, std::ios_base::beg), std::streampos(0));
        EXPECT_TRUE(buf.PutAreaEmpty());
        EXPECT_EQ(stream.Data(), "abc");
        ASSERT_EQ(stream.Calls().size(), 2u);
        EXPECT_EQ(stream.Calls()[0].op, Op::Write);
        EXPECT_EQ(stream.Calls()[1].op, Op::Seek);
        buf.sputn("X", 1);
        buf.pubsync();
        EXPECT_EQ(stream.Data(), "Xbc");
    }
}

TEST(StreamBuf, SeekMapsTheDirectionAndReturnsTheNewPosition) {
    RecordingStream stream("0123456789");
    Probe buf(&stream);
    // beg 4, then cur +2 gives 6, then end −3 on 10 bytes gives 7, then seekpos 1.
    EXPECT_EQ(buf.pubseekoff(4, std::ios_base::beg), std::streampos(4));
    EXPECT_EQ(buf.pubseekoff(2, std::ios_base::cur), std::streampos(6));
    EXPECT_EQ(buf.pubseekoff(-3, std::ios_base::end), std::streampos(7));
    EXPECT_EQ(buf.pubseekpos(1), std::streampos(1));
    EXPECT_EQ(buf.sbumpc(), '1');
    std::vector<DWORD> origins;
    // Only Seeks that pass an out position are kept. This leaves out sync's back-seeks, so the
    // origins read SET, CUR, END, SET.
    for (const auto& c : stream.CallsOf(Op::Seek))
        if (c.outGiven) origins.push_back(c.origin);
    EXPECT_EQ(origins, std::vector<DWORD>({SB_SEEK_SET, SB_SEEK_CUR, SB_SEEK_END, SB_SEEK_SET}));
    // `which` is not consulted: input and output share one position.
    EXPECT_EQ(buf.pubseekoff(0, std::ios_base::cur, std::ios_base::out), std::streampos(2));
    // A failed Seek is the invalid position.
    stream.FailFrom(Op::Seek, 1);
    // From here every Seek fails, so both calls give the invalid position.
    EXPECT_EQ(buf.pubseekoff(1, std::ios_base::beg), kInvalid);
    EXPECT_EQ(buf.pubseekpos(1), kInvalid);
}

TEST(StreamBuf, UnknownDirectionIsTheInvalidPositionWithoutSeeking) {
    RecordingStream stream("abc");
    Probe buf(&stream);
    // 3 is none of beg, cur or end, so the call fails before any stream call.
    EXPECT_EQ(buf.pubseekoff(0, static_cast<std::ios_base::seekdir>(3)), kInvalid);
    EXPECT_TRUE(stream.CallsOf(Op::Seek).empty());
}

TEST(StreamBuf, OffsetsThatDoNotFit32BitsThrowBadCast) {
    RecordingStream stream("abc");
    Probe buf(&stream);
    // Offsets are narrowed to a 32-bit LONG before seeking. 2^31 is one too large and −2^31 − 1
    // one too small, and a negative position is refused the same way. Each throws std::bad_cast
    // before any Seek.
    const std::streamoff two31 = std::streamoff(1) << 31;
    auto expectBadCast = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "no throw";
        } catch (const std::bad_cast& e) {
            EXPECT_STREQ(e.what(), "bad cast");
            // Cfx::ExceptionText gives the same text as what().
            EXPECT_EQ(Cfx::ExceptionText(e), "bad cast");
        }
    };
    expectBadCast([&] { buf.pubseekoff(two31, std::ios_base::beg); });
    expectBadCast([&] { buf.pubseekoff(-two31 - 1, std::ios_base::cur); });
    expectBadCast([&] { buf.pubseekpos(std::streampos(two31)); });
    expectBadCast([&] { buf.pubseekpos(std::streampos(-1)); });
    EXPECT_TRUE(stream.CallsOf(Op::Seek).empty());
    // The extremes that fit reach the stream.
    EXPECT_EQ(buf.pubseekoff(two31 - 1, std::ios_base::beg), std::streampos(two31 - 1));
    EXPECT_EQ(buf.pubseekpos(std::streampos(two31 - 1)), std::streampos(two31 - 1));
    // −2^31 fits and reaches the stream as the LONG minimum, but the recording stream refuses a
    // position below 0.
    EXPECT_EQ(buf.pubseekoff(-two31, std::ios_base::cur), kInvalid);  // the stream refuses < 0
    ASSERT_EQ(stream.CallsOf(Op::Seek).size(), 3u);
    EXPECT_EQ(stream.CallsOf(Op::Seek)[2].offset, std::numeric_limits<LONG>::min());
}

// A seek after a failed sync would start from the wrong position, so it does not happen.
TEST(StreamBuf, SeeksDoNothingWhenSyncFails) {
    {
        RecordingStream stream;
        // The write fails, so sync fails. Neither seek reaches the stream, and "abc" stays
        // pending.
        stream.FailFrom(Op::Write, 1, STG_E_WRITEFAULT);
        Probe buf(&stream);
        buf.sputn("abc", 3);
        EXPECT_EQ(buf.pubseekoff(10, std::ios_base::beg), kInvalid);
        EXPECT_EQ(buf.pubseekpos(10), kInvalid);
        EXPECT_TRUE(stream.CallsOf(Op::Seek).empty());
        EXPECT_EQ(buf.Pending(), "abc");
        stream.ClearFaults();
        // With the faults cleared, sync writes "abc" and only then does the seek happen.
        EXPECT_EQ(buf.pubseekpos(1), std::streampos(1));  // sync succeeds now, then the seek
        EXPECT_EQ(stream.Data(), "abc");
    }
    {
        RecordingStream stream("abcdef");
        // sync's back-seek fails, so the seek to the end is never issued and the unread bytes are
        // kept.
        stream.FailNth(Op::Seek, 1);
        Probe buf(&stream);
        buf.sbumpc();
        EXPECT_EQ(buf.pubseekoff(0, std::ios_base::end), kInvalid);
        EXPECT_EQ(stream.CallsOf(Op::Seek).size(), 1u);  // only sync's back-seek
        EXPECT_EQ(buf.Unread(), "bcdef");
    }
}

// ---- over the host's own streams -----------------------------------------------------------

TEST(StreamBuf, TextModeRoundTripOverTheHostFileStream) {
    cvtest::TempDir dir;
    const std::string path = dir.File("round.car");
    {
        CfxComPtr<ISBStream> s;
        // The host file stream in text mode stores each LF as CR LF. The 17-character header and
        // its LF take 19 bytes on disk.
        ASSERT_EQ(host::CreateFileStream(path, host::FileMode::Write, s.Out()), S_OK);
        CSBStreamBuf buf(s.Get());
        std::ostream out(&buf);
        out << "!BIOSYM archive 3\n";
        for (int i = 0; i < 500; ++i) out << "atom " << i << "\n";
        out << "end\n";
        // flush writes the pending bytes through sync. CommitFileStream follows, once all writes
        // are done.
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(host::CommitFileStream(s.Get()), S_OK);
    }
    const std::string raw = cvtest::TempDir::Slurp(path);
    EXPECT_EQ(raw.substr(0, 19), "!BIOSYM archive 3\r\n");
    CfxComPtr<ISBStream> s;
    ASSERT_EQ(host::CreateFileStream(path, host::FileMode::Read, s.Out()), S_OK);
    CSBStreamBuf buf(s.Get());
    std::istream in(&buf);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "!BIOSYM archive 3");
    // tellg is the raw position in the file: sync counts each unread LF as CR LF.
    std::streampos mark = in.tellg();
    // tellg runs sync's back-seek, which counts each LF still in the get area as two bytes. That
    // lands at 17 + CR + LF = 19, the start of the second line.
    EXPECT_EQ(mark, std::streampos(19));
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "atom 0");
    for (int i = 1; i < 500; ++i) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "atom " + std::to_string(i));
    }
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "end");
    EXPECT_FALSE(std::getline(in, line));
    // eof must be cleared before seekg can work.
    in.clear();
    in.seekg(mark);
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "atom 0");
    in.seekg(0, std::ios_base::end);
    // The end position equals the raw file size, with every CR included.
    EXPECT_EQ(in.tellg(), std::streampos(static_cast<std::streamoff>(raw.size())));
}

TEST(StreamBuf, BinaryModeOverTheHostMemoryStream) {
    CfxComPtr<ISBStream> s = host::CreateMemoryStream();
    // In binary mode CR LF, a lone LF and NUL all pass through unchanged in both directions.
    ASSERT_EQ(s->SetBinaryMode(VARIANT_TRUE), S_OK);
    const std::string data = std::string("a\r\nb\n\0c", 7) + Pattern(2000);
    {
        CSBStreamBuf buf(s.Get());
        std::ostream out(&buf);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::vector<char> bytes = host::MemoryStreamBytes(s.Get());
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == data);
    // The underlying stream is rewound directly before a new adapter reads from it.
    ASSERT_EQ(s->Seek(0, SB_SEEK_SET, nullptr), S_OK);
    CSBStreamBuf buf(s.Get());
    std::istream in(&buf);
    char head[5];
    ASSERT_TRUE(in.read(head, 5));
    EXPECT_EQ(in.tellg(), std::streampos(5));  // binary: unread bytes count once
    EXPECT_TRUE(ReadThrough(&buf) == data.substr(5));
}

}  // namespace
