// The Granvex library: both layouts read and refused by their rules, the writers' files read back
// the same, and the loaders that make and fill a document's fields and inclusions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_swap.h"
#include "datamodel/fields.h"
#include "datamodel/meso.h"
#include "granvex/granvex.h"
#include "support/recording_stream.h"

namespace {

using namespace GranvexParserUtils;
using Op = cvtest::RecordingStream::Op;

// 2 x 3 x 4 points, so each field of a frame on this grid holds 24 values.
const GranvexGrid kGrid{2, 3, 4, 0.5};

// Value i is from + i, so every value shows its own index.
std::vector<float> Ramp(std::size_t n, float from) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

std::string FrameBytes(int step, const GranvexGrid& grid, const std::vector<CGranvexWriter::FrameField>& fields,
                       const std::vector<GranvexInclusion>& inclusions) {
    std::ostringstream out;
    CGranvexWriter::WriteFrame(out, step, grid, fields, inclusions);
    return out.str();
}

// A frame of kGrid with fields "A Density" and "// w_A" and inclusions 3 and 9.
std::string TwoFieldFrame() {
    static const std::vector<float> a = Ramp(24, 0.0f), w = Ramp(24, 100.0f);
    // Inclusions read as id, x, y, z, radius, as the update test's centre (-1, 0, 0.25) and radius
    // 2 show.
    return FrameBytes(200, kGrid, {{"A Density", a}, {"// w_A", w}}, {{3, 1, 2, 3, 0.5}, {9, -1, 0, 0.25, 2}});
}

// Gives the description of the CfxResult the parse throws, or "" when the parse succeeds; other
// exceptions pass through.
std::string Failure(const std::string& bytes, bool withDirectory = true) {
    cvtest::RecordingStream stream(bytes);
    try {
        CGranvexParser::Parse(&stream, withDirectory);
    } catch (const Cfx::CfxResult& r) {
        return r.Description();
    }
    return "";
}

GranvexParseInfo Parsed(cvtest::RecordingStream& stream, bool withDirectory = true) {
    return CGranvexParser::Parse(&stream, withDirectory);
}

TEST(GranvexParameters, ReadsItemsInAnyOrderSkippingCommentsAndEmptyLines) {
    // Lines ending in CRLF, a comment, an empty line, tabs and outer blanks; field names and the
    // run name lose only their outer blanks.
    cvtest::RecordingStream stream("granvex_par 1\r\n# a run\r\n\r\nfield   A Density  \r\nname  my run \r\n"
                                   "grid 4\t4 4 0.25\r\ninclusion 7 1 2 3 0.5\r\nfield // w_A\r\ninclusion 0 -1 0 1e-3 2");
    const GranvexParseInfo info = Parsed(stream);
    // The stream is put into binary mode before anything else is done with it.
    EXPECT_EQ(stream.Calls().front().op, Op::SetBinaryMode);
    EXPECT_EQ(info.layout, GranvexLayout::Parameters);
    EXPECT_EQ(info.name, "my run");
    EXPECT_EQ(info.grid.nx, 4);
    EXPECT_EQ(info.grid.spacing, 0.25);
    ASSERT_EQ(info.fields.size(), 2u);
    EXPECT_EQ(info.fields[0].name, "A Density");
    EXPECT_EQ(info.fields[1].name, "// w_A");
    ASSERT_EQ(info.inclusions.size(), 2u);
    EXPECT_EQ(info.inclusions[0].id, 7);
    EXPECT_EQ(info.inclusions[1].z, 1e-3);
    // A parameter file keeps no stream, since there are no field values left to read from it.
    EXPECT_FALSE(info.stream);
}

TEST(GranvexParameters, RefusesWhatTheLayoutForbidsNamingTheLine) {
    const std::string head = "granvex_par 1\ngrid 2 2 2 1\n";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "Not a Granvex file."},
        {"granvex", "Not a Granvex file."},
        {"Granvex_par 1\n", "Not a Granvex file."},
        {"granvex_par 2\ngrid 1 1 1 1\n", "Granvex file, line 1: unsupported version 2."},
        {"granvex_par\n", "Granvex file, line 1: expected \"granvex_par 1\"."},
        {"granvex_par 1 x\n", "Granvex file, line 1: expected \"granvex_par 1\"."},
        {"granvex_par 1\nfield A\n", "Granvex file, line 2: no grid item."},
        {head + "grid 2 2 2 1\n", "Granvex file, line 3: grid given twice."},
        {"granvex_par 1\ngrid 2 0 2 1\n", "Granvex file, line 2: grid counts must be at least 1."},
        {"granvex_par 1\ngrid 2 2 2 0\n", "Granvex file, line 2: grid spacing must be finite and above 0."},
        {"granvex_par 1\ngrid 2 2 2 inf\n", "Granvex file, line 2: grid spacing must be finite and above 0."},
        {"granvex_par 1\ngrid 2 2 2\n", "Granvex file, line 2: grid takes 4 values."},
        {"granvex_par 1\ngrid 2 2 2.5 1\n", "Granvex file, line 2: NZ is not a number."},
        {"granvex_par 1\ngrid 2 2 9999999999 1\n", "Granvex file, line 2: NZ is not a number."},
        {head + "field \t \n", "Granvex file, line 3: field name is empty."},
        {head + "field " + std::string(256, 'x') + "\n", "Granvex file, line 3: field name is longer than 255 bytes."},
        {head + "field A\nfield  A \n", "Granvex file, line 4: field \"A\" given twice."},
        {head + "inclusion -1 0 0 0 1\n", "Granvex file, line 3: inclusion id must be at least 0."},
        {head + "inclusion 1 0 0 0 1\ninclusion 1 0 0 0 1\n", "Granvex file, line 4: inclusion 1 given twice."},
        {head + "inclusion 1 0 0 0 0\n", "Granvex file, line 3: inclusion radius must be finite and above 0."},
        {head + "inclusion 1 nan 0 0 1\n", "Granvex file, line 3: inclusion centre must be finite."},
        {head + "inclusion 1 0 0 0\n", "Granvex file, line 3: inclusion takes 5 values."},
        {head + "name a\nname b\n", "Granvex file, line 4: name given twice."},
        {head + "name a\rb\n", "Granvex file, line 3: name holds a line break."},
        {head + "field a\rb\n", "Granvex file, line 3: field name holds a line break."},
        {head + "fields A\n", "Granvex file, line 3: unknown item \"fields\"."},
        {head + "field " + std::string(5000, 'x') + "\n", "Granvex file, line 3: line longer than 4096 bytes."},
    };
    // Only the first 60 characters go into a failure message, to keep the 5000-byte case readable.
    for (const auto& c : cases) EXPECT_EQ(Failure(c.text), c.message) << c.text.substr(0, 60);
}

TEST(GranvexWriters, FilesReadBackToTheSameGridNamesValuesAndInclusions) {
    const CGranvexWriter::Parameters parameters{
        "run", {4, 4, 4, 0.1}, {"A Density", "// w_A", "x"}, {{1, 0.1, 0.2, 1.0 / 3, 0.5}, {4, 1e-300, -2, 3, 1e10}}};
    std::ostringstream text;
    CGranvexWriter::WriteParameters(text, parameters);
    cvtest::RecordingStream parameterStream(text.str());
    const GranvexParseInfo p = Parsed(parameterStream);
    EXPECT_EQ(p.name, "run");
    EXPECT_EQ(p.grid.nz, 4);
    EXPECT_EQ(p.grid.spacing, 0.1);
    ASSERT_EQ(p.fields.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(p.fields[i].name, parameters.fields[i]);
    ASSERT_EQ(p.inclusions.size(), 2u);
    EXPECT_EQ(p.inclusions[0].z, 1.0 / 3);
    EXPECT_EQ(p.inclusions[1].x, 1e-300);
    EXPECT_EQ(p.inclusions[1].radius, 1e10);

    cvtest::RecordingStream frameStream(TwoFieldFrame());
    const GranvexParseInfo f = Parsed(frameStream);
    EXPECT_EQ(f.layout, GranvexLayout::Frame);
    EXPECT_EQ(f.step, 200);
    EXPECT_EQ(f.grid.nx, 2);
    EXPECT_EQ(f.grid.nz, 4);
    ASSERT_EQ(f.fields.size(), 2u);
    EXPECT_EQ(f.fields[1].name, "// w_A");
    ASSERT_EQ(f.inclusions.size(), 2u);
    EXPECT_EQ(f.inclusions[1].id, 9);
    EXPECT_EQ(f.inclusions[1].z, 0.25);
    for (const GranvexField& entry : f.fields) {
        xxFloatField field;
        field.SetName(entry.name);
        CGranvexFieldLoader::Update(f, &field);
        const std::shared_ptr<xxFieldAccessor> accessor = field.GetFieldAccessor(3, true, false, false);
        const float first = entry.name == "A Density" ? 0.0f : 100.0f;
        // The third index runs fastest: (1, 2, 3) is element (1*3 + 2)*4 + 3 = 23, so the value is
        // first + 23.
        EXPECT_EQ(accessor->ValueAt(0, 0, 1), first + 1) << entry.name;  // third index fastest
        EXPECT_EQ(accessor->ValueAt(1, 2, 3), first + 23) << entry.name;
    }
}

TEST(GranvexWriters, RefuseWhatTheReaderWouldRefuse) {
    // 24 zeros, exactly one field of kGrid.
    const std::vector<float> values(24);
    const struct {
        const char* what;
        std::function<void(std::ostream&)> write;
    } cases[] = {
        {"short values", [&](std::ostream& o) { CGranvexWriter::WriteFrame(o, 1, kGrid, {{{"A", std::span(values).first(23)}}}, {}); }},
        {"empty name", [&](std::ostream& o) { CGranvexWriter::WriteFrame(o, 1, kGrid, {{{"", values}}}, {}); }},
        {"zero radius", [&](std::ostream& o) { CGranvexWriter::WriteFrame(o, 1, kGrid, {}, {{{1, 0, 0, 0, 0}}}); }},
        {"flat grid", [&](std::ostream& o) { CGranvexWriter::WriteFrame(o, 1, {2, 0, 2, 1}, {}, {}); }},
        {"past 4 GiB", [&](std::ostream& o) { CGranvexWriter::WriteFrame(o, 1, {1024, 1024, 1024, 1}, {{{"A", {}}}}, {}); }},
        {"name with a line break", [&](std::ostream& o) { CGranvexWriter::WriteParameters(o, {"a\nb", kGrid, {}, {}}); }},
        {"field twice", [&](std::ostream& o) { CGranvexWriter::WriteParameters(o, {"", kGrid, {"A", "A"}, {}}); }},
        {"field with outer blank", [&](std::ostream& o) { CGranvexWriter::WriteParameters(o, {"", kGrid, {"A "}, {}}); }},
        {"inclusion twice", [&](std::ostream& o) {
             CGranvexWriter::WriteParameters(o, {"", kGrid, {}, {{1, 0, 0, 0, 1}, {1, 0, 0, 0, 1}}});
         }},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        try {
            c.write(out);
            // Reaching this line means the writer accepted input the reader would refuse.
            ADD_FAILURE() << c.what << " was written";
        } catch (const Cfx::CfxResult& r) {
            EXPECT_EQ(r.Hr(), E_INVALIDARG) << c.what;
        }
        // Every refusal comes before any byte is written, so the stream stays empty.
        EXPECT_TRUE(out.str().empty()) << c.what;
    }
}

// A frame cut anywhere is refused, with or without the directory; a whole one is not.
TEST(GranvexFrames, EveryCutIsRefused) {
    const std::string whole = TwoFieldFrame();
    for (std::size_t size = 0; size < whole.size(); ++size)
        for (bool withDirectory : {true, false}) {
            const std::string message = Failure(whole.substr(0, size), withDirectory);
            // Prefixes shorter than 4 bytes are refused as no Granvex file at all; longer ones as
            // a damaged frame.
            EXPECT_TRUE(message.starts_with(size < 4 ? "Not a Granvex file." : "Granvex frame file: "))
                << size << ": " << message;
        }
    EXPECT_EQ(Failure(whole), "");
}

TEST(GranvexFrames, RefusesHeadersCountsAndRecordsBeforeReadingOrAllocating) {
    const std::string good = TwoFieldFrame();
    // Overwrites sizeof value bytes at offset at with the value in little-endian order, patching
    // one header or record field of a valid frame.
    auto with = [&](std::size_t at, auto value) {
        std::ostringstream stored;
        cartovane::WriteLittleEndian(stored, value);
        std::string bytes = good;
        bytes.replace(at, sizeof value, stored.str());
        return bytes;
    };
    // The 40-byte header is followed by the first name length; the two inclusion records fill the
    // last 72 bytes, 36 each.
    const std::size_t firstName = 40, inclusions = good.size() - 72;
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {with(4, std::uint32_t{2}), "Granvex frame file: unsupported version 2."},
        {with(16, std::int32_t{0}), "Granvex frame file: grid counts must be at least 1."},
        {with(24, std::numeric_limits<double>::quiet_NaN()), "Granvex frame file: grid spacing must be finite and above 0."},
        {with(32, std::uint32_t{2147483647}), "Granvex frame file: 2147483647 fields do not fit in the file."},
        {with(36, std::uint32_t{2147483647}), "Granvex frame file: 2147483647 inclusions do not fit in the file."},
        {with(20, std::int32_t{2147483647}),
         "Granvex frame file: a field of 2 x 3 x 2147483647 values does not fit in the file."},
        {with(firstName, std::uint32_t{0}), "Granvex frame file: field 1 has a name of 0 bytes, not 1 to 255."},
        {with(firstName, std::uint32_t{256}), "Granvex frame file: field 1 has a name of 256 bytes, not 1 to 255."},
        {with(firstName, std::uint32_t{60}), "Granvex frame file: field 1 does not fit in the file."},
        {with(inclusions + 28, 0.0), "Granvex frame file: inclusion record 1: inclusion radius must be finite and above 0."},
        {with(inclusions + 36 + 4, std::numeric_limits<double>::infinity()),
         "Granvex frame file: inclusion record 2: inclusion centre must be finite."},
    };
    for (const auto& c : cases) EXPECT_EQ(Failure(c.bytes), c.message);
}

// A field's update reads its own values and nothing else; the directory costs its names only,
// and without it the fields are passed by.
TEST(GranvexFrames, AFieldReadsOnlyItsOwnSection) {
    const std::vector<float> a = Ramp(8 * 8 * 8, 0.0f), b = Ramp(8 * 8 * 8, 1000.0f);
    const std::string bytes = FrameBytes(5, {8, 8, 8, 1.0}, {{"A", a}, {"B Density", b}}, {{1, 0, 0, 0, 1}});
    auto bytesRead = [](const cvtest::RecordingStream& s) {
        std::uint64_t n = 0;
        for (ULONG d : s.Done(Op::Read)) n += d;
        return n;
    };

    cvtest::RecordingStream stream(bytes);
    const GranvexParseInfo info = Parsed(stream);
    // Parsing reads the 40-byte header, each name with its 4-byte length ("A" is 4 + 1, "B
    // Density" is 4 + 9) and one 36-byte inclusion, never the values.
    EXPECT_EQ(bytesRead(stream), 40u + (4 + 1) + (4 + 9) + 36);
    stream.ClearCalls();
    xxFloatField field;
    field.SetName("B Density");
    CGranvexFieldLoader::Update(info, &field);
    // The update reads only B's 512 floats, 2048 bytes; a minimum of 1000 shows they are B's and
    // not A's.
    EXPECT_EQ(bytesRead(stream), 4u * 512);
    EXPECT_EQ(field.GetFieldValuesMinimum(), 1000.0);

    cvtest::RecordingStream bare(bytes);
    const GranvexParseInfo inclusionsOnly = Parsed(bare, false);
    // Without the directory, only 4 bytes per field are read besides the header and the inclusion,
    // and no fields or stream are kept.
    EXPECT_EQ(bytesRead(bare), 40u + 4 + 4 + 36);
    EXPECT_TRUE(inclusionsOnly.fields.empty());
    EXPECT_FALSE(inclusionsOnly.stream);
    EXPECT_EQ(inclusionsOnly.inclusions.size(), 1u);
}

TEST(GranvexFrames, StreamFailuresAreTheStreamsResults) {
    const std::string bytes = TwoFieldFrame();
    for (Op op : {Op::SetBinaryMode, Op::GetSize, Op::Read, Op::Seek}) {
        cvtest::RecordingStream stream(bytes);
        // The first call of each operation fails, and the parse must throw that operation's own
        // HRESULT.
        stream.FailNth(op, 1, STG_E_READFAULT);
        try {
            CGranvexParser::Parse(&stream, true);
            ADD_FAILURE() << cvtest::RecordingStream::Name(op);
        } catch (const Cfx::CfxResult& r) {
            EXPECT_EQ(r.Hr(), STG_E_READFAULT) << cvtest::RecordingStream::Name(op);
        }
    }
    cvtest::RecordingStream shrunk(bytes);
    const GranvexParseInfo info = Parsed(shrunk);
    shrunk.SetReadLimit(0);
    xxFloatField field;
    field.SetName("// w_A");
    // Parsing has already succeeded, so the failing read hits the later field update, which must
    // throw.
    shrunk.FailFrom(Op::Read, 1, E_FAIL);
    EXPECT_THROW(CGranvexFieldLoader::Update(info, &field), Cfx::CfxResult);
}

TEST(GranvexLoaders, CreateTheRequestedFieldsAndEveryInclusion) {
    cvtest::RecordingStream stream("granvex_par 1\ngrid 4 1 2 0.5\nfield A Potential\nfield // w_A\nfield B Density\n"
                                   "field Density\ninclusion 12 1 2 3 0.75\n");
    const GranvexParseInfo info = Parsed(stream);
    xxMesoTreeRoot root;
    const std::vector<xxScalarFieldBase*> fields =
        CGranvexFieldLoader::Create(info, {" Density", "// w_"}, "/r/run.Granvex_par", "/r/run.mtd", &root);
    ASSERT_EQ(fields.size(), 2u);  // "Density" lacks the blank of " Density"
    EXPECT_EQ(fields[0]->GetName(), "// w_A");
    EXPECT_EQ(fields[1]->GetName(), "B Density");
    EXPECT_EQ(fields[0]->GetLoadKey(), "%RootName%.%TimeStep%.Granvex_bin");
    EXPECT_EQ(fields[0]->GetLoaderClass(), "Granvex_Loader");
    EXPECT_EQ(fields[0]->GetParent(), &root);
    const xxGridGeometry grid = fields[1]->GetStorageGrid();
    EXPECT_EQ(grid.Count(2), 1);
    // Edge lengths: (4 - 1) x 0.5 = 1.5 along x; y has one point, so max(1 - 1, 1) x 0.5 = 0.5.
    EXPECT_EQ(grid.Region().Edge(1), (xxPoint3d{1.5, 0, 0}));
    EXPECT_EQ(grid.Region().Edge(2), (xxPoint3d{0, 0.5, 0}));  // max(n - 1, 1) spacings

    const std::vector<xxMesoSolidInclusion*> inclusions = CGranvexSolidInclusionLoader::Create(info, &root);
    ASSERT_EQ(inclusions.size(), 1u);
    EXPECT_EQ(inclusions[0]->GetName(), "Inclusion 12");
    EXPECT_EQ(inclusions[0]->GetCentre(), (xxPoint3d{1, 2, 3}));
    EXPECT_EQ(inclusions[0]->GetRadius(), 0.75);

    // Neither loader accepts a null parent or an inclusion as parent.
    for (xxObject* parent : {static_cast<xxObject*>(nullptr), static_cast<xxObject*>(inclusions[0])}) {
        EXPECT_THROW(CGranvexFieldLoader::Create(info, {" Density"}, "", "", parent), Cfx::CfxResult);
        EXPECT_THROW(CGranvexSolidInclusionLoader::Create(info, parent), Cfx::CfxResult);
    }
}

// A frame's update: the field takes the frame's grid, a field the frame lacks is cleared, the
// inclusions the frame holds move and the others stay; a parameter file's info changes nothing.
TEST(GranvexLoaders, UpdatesTakeWhatTheFrameHolds) {
    xxMesoTreeRoot root;
    auto& kept = root.CreateChild<xxFloatField>();
    kept.SetName("A Density");
    auto& missing = root.CreateChild<xxFloatField>();
    missing.SetName("C Density");
    for (xxFloatField* f : {&kept, &missing}) {
        // A 2 x 2 x 2 grid filled with ones, so any change of grid or values shows.
        f->SetStorageRegion(xxDiscretizedBoundedSimpleImpl({}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2, 2, 2), 3);
        const float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        f->GetFieldAccessor(3, true, false, false)->WriteBlock(ones);
    }
    auto& moved = root.CreateChild<xxMesoSolidInclusion>();
    moved.SetInclusionId(9);
    auto& stays = root.CreateChild<xxMesoSolidInclusion>();
    stays.SetInclusionId(4);
    stays.SetRadius(7);

    cvtest::RecordingStream parameterStream("granvex_par 1\ngrid 2 2 2 1\nfield A Density\ninclusion 9 5 5 5 5\n");
    const GranvexParseInfo parameters = Parsed(parameterStream);
    CGranvexFieldLoader::Update(parameters, &kept);
    // Information from a parameter file leaves the field's values as they were.
    EXPECT_EQ(kept.GetFieldValuesMean(), 1.0);

    cvtest::RecordingStream frameStream(TwoFieldFrame());
    const GranvexParseInfo frame = Parsed(frameStream);
    CGranvexFieldLoader::Update(frame, &kept);
    CGranvexFieldLoader::Update(frame, &missing);
    EXPECT_EQ(kept.GetStorageGrid().Count(3), 4);
    // The frame's grid replaces the old one: 4 points along z at spacing 0.5 give an edge of 1.5,
    // and 23 is the last value of the ramp.
    EXPECT_EQ(kept.GetStorageGrid().Region().Edge(3), (xxPoint3d{0, 0, 1.5}));
    EXPECT_EQ(kept.GetFieldValuesMaximum(), 23.0);
    EXPECT_FALSE(missing.HasValues());
    EXPECT_EQ(missing.GetStorageGrid().Count(3), 2);  // no section: the grid stays

    // A null entry is passed over; inclusion 4 is not in the frame, so its radius of 7 stays.
    CGranvexSolidInclusionLoader::Update(frame, {&moved, &stays, nullptr});
    EXPECT_EQ(moved.GetCentre(), (xxPoint3d{-1, 0, 0.25}));
    EXPECT_EQ(moved.GetRadius(), 2.0);
    EXPECT_EQ(stays.GetRadius(), 7.0);
}

}  // namespace
