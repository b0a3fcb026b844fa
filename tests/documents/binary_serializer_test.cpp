/*
 * Tests the binary document writer and reader by saving objects into an in-memory stream, then
 * comparing the bytes and what loads back. Two probe classes run per-test lambdas from Save and
 * Load, so each test decides what a save writes and what a load expects, and ProbeReset clears
 * those lambdas when the test ends. SaveBinary and LoadBinary drive the exporter and importer
 * calls in the order those need. Split takes a saved stream apart into its data, its bit table and
 * its class table, so that tests can check each part. The later tests cover property templates,
 * references, the class table, nesting depth and stream write failures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cfx/cfx.h"
#include "datamodel/atomistic.h"
#include "datamodel/stable_numbers.h"
#include "datamodel/value_types.h"
#include "documents/binary_serializer.h"
#include "documents/xsd_test_classes.h"
#include "documents/xsd_writer.h"
#include "host/streams.h"
#include "support/recording_stream.h"
#include "support/thrown_result.h"
#include "xml/xml.h"

using cartovane::CBinaryDMExporter;
using cartovane::CBinaryDMImporter;

// Objects whose Save and Load run what the test hands them; two classes, so that a stream holds
// two class types.
#define BINARY_PROBE(Cls)                                                \
    class Cls : public xxObject {                                        \
        XX_DECLARE_CLASS(Cls)                                            \
    public:                                                              \
        Cls() = default;                                                 \
        static inline std::function<void(const Cls&, xxOutput&)> onSave; \
        static inline std::function<void(Cls&, xxInput&)> onLoad;        \
        std::vector<std::unique_ptr<xxObject>> kids;                     \
        xxObject* seen = nullptr;                                        \
        void Save(xxOutput& out) const override {                        \
            if (onSave) onSave(*this, out);                              \
        }                                                                \
        void Load(xxInput& in) override {                                \
            if (onLoad) onLoad(*this, in);                               \
        }                                                                \
    };
// Each probe class gets its own static hooks, so ProbeA and ProbeB can be set independently within
// one test.
BINARY_PROBE(ProbeA)
BINARY_PROBE(ProbeB)
#undef BINARY_PROBE
XX_IMPLEMENT_CLASS(ProbeA, "BinaryProbeA", xxObject, 1)
XX_IMPLEMENT_CLASS(ProbeB, "BinaryProbeB", xxObject, 1)

namespace {

using Bytes = std::vector<unsigned char>;

// A local of this type clears the static hooks when the test's scope ends, including when an
// ASSERT returns early, so no lambda that captured test locals survives into the next test.
struct ProbeReset {
    ~ProbeReset() {
        ProbeA::onSave = nullptr;
        ProbeA::onLoad = nullptr;
        ProbeB::onSave = nullptr;
        ProbeB::onLoad = nullptr;
    }
};

// Returns a binary memory stream over a copy of bytes, positioned at at before any read or write.
CfxComPtr<ISBStream> StreamOver(const Bytes& bytes, std::size_t at) {
    CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(bytes.begin(), bytes.end()));
    stream->SetBinaryMode(VARIANT_TRUE);
    stream->Seek(static_cast<LONG>(at), SB_SEEK_SET, nullptr);
    return stream;
}

// The stream of root, written after `before` bytes of other data.
Bytes SaveBinary(const xxSerializable& root, std::size_t before = 0) {
    // The first `before` bytes of the stream are 0xEE filler and writing starts after them. The
    // returned bytes include that filler, so a document saved after 100 bytes comes back 100 bytes
    // longer.
    CfxComPtr<ISBStream> stream = StreamOver(Bytes(before, 0xEE), before);
    CBinaryDMExporter writer(*stream.Get());
    // The header placeholder goes first and is patched later, so WriteTrailer must come after the
    // root has been saved.
    writer.WriteHeaderPlaceholder();
    writer.SaveObject(root, xxSaveKind::WithId);
    writer.WriteTrailer();
    std::vector<char> raw = host::MemoryStreamBytes(stream.Get());
    return Bytes(raw.begin(), raw.end());
}

// Mirrors SaveBinary's order: header and trailer first, then the root, then the check on what was
// read, and only then the loaded notifications.
void LoadBinary(const Bytes& bytes, xxSerializable& root, std::size_t at = 0) {
    CfxComPtr<ISBStream> stream = StreamOver(bytes, at);
    CBinaryDMImporter reader(*stream.Get());
    reader.ReadHeaderAndTrailer(root);
    reader.ReadContainedObject(root, nullptr, xxSaveKind::WithId);
    reader.CheckEverythingRead();
    reader.NotifyAllObjectsLoaded();
}

using cvtest::Thrown;

// Appends the value little-endian, so 0x01020304 appends 04 03 02 01.
void PutU32(Bytes& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// Produces uppercase byte pairs separated by spaces, so a failed EXPECT_EQ shows readable bytes;
// {0x0A, 0xFF} gives "0A FF".
std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The stream's data part, its bits and its class table.
struct Parts {
    Bytes data;
    std::vector<bool> bits;
    std::vector<std::uint32_t> classes;
};
// The first u32 is the absolute offset t of the tail, and the data runs from byte 8 up to t. At t
// come a bit count b and its bits, packed low bit first into (b + 7) / 8 bytes. After those come
// the class count n, four more bytes and n class type identifiers. All offsets count from the
// start of s, so the document must start at byte 0.
Parts Split(const Bytes& s) {
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(s[at]) | std::uint32_t(s[at + 1]) << 8 | std::uint32_t(s[at + 2]) << 16 |
               std::uint32_t(s[at + 3]) << 24;
    };
    Parts p;
    const std::uint32_t t = u32(0);
    p.data.assign(s.begin() + 8, s.begin() + t);
    const std::uint32_t b = u32(t);
    // Bit k lies in byte k / 8 at position k % 8, so bit 10 is bit 2 of the second byte.
    for (std::uint32_t k = 0; k < b; ++k) p.bits.push_back((s[t + 4 + k / 8] >> (k % 8)) & 1);
    std::size_t at = t + 4 + (b + 7) / 8;
    const std::uint32_t n = u32(at);
    // Steps over the count and the four bytes after it, which Split does not check.
    at += 8;
    for (std::uint32_t k = 0; k < n; ++k) p.classes.push_back(u32(at + 4 * k));
    return p;
}

TEST(BinaryStream, SmallestDocumentIsTwentyFourBytes) {
    ProbeReset reset;
    ProbeA root;
    Bytes expected = {0x08, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
    // The expected bytes end with ProbeA's type identifier, which is appended here because it is
    // only known at run time.
    PutU32(expected, ProbeA::Class().TypeId());
    const Bytes saved = SaveBinary(root);
    EXPECT_EQ(Hex(saved), Hex(expected));
    ProbeA back;
    // The only requirement on the load is that it does not throw.
    LoadBinary(saved, back);
}

TEST(BinaryStream, WorkedExampleBothWays) {
    ProbeReset reset;
    ProbeA root;
    root.kids.push_back(std::make_unique<ProbeB>());
    // The loader must read these names in the same order, as the onLoad hook below does.
    ProbeA::onSave = [](const ProbeA& self, xxOutput& out) {
        out.WriteValue("I", 42);
        out.WriteValue("D", 1.5, 0.0);
        out.WriteValue("B", true);
        out.WriteValue("S", std::string("hi"));
        out.SaveChildObject(self.kids[0].get());
    };
    // ProbeB refers back up to the root that is being saved.
    ProbeB::onSave = [&](const ProbeB&, xxOutput& out) {
        out.WriteReference("R", &root);
        out.WriteValue("F", 0.25f, 0.25f);
    };
    Bytes expected = {0x26, 0, 0, 0, 0x01, 0, 0, 0, 0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0x02, 0, 0, 0,
                      0, 0, 0, 0, 0x68, 0x69, 0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x03, 0, 0, 0, 0x03, 0x02, 0, 0,
                      0, 0, 0, 0, 0};
    PutU32(expected, ProbeA::Class().TypeId());
    PutU32(expected, ProbeB::Class().TypeId());
    const Bytes saved = SaveBinary(root);
    // The 59 bytes are the 51 listed bytes plus the two four-byte class identifiers.
    ASSERT_EQ(saved.size(), 59u);
    EXPECT_EQ(Hex(saved), Hex(expected));

    struct Read {
        int i = 0;
        double d = 0;
        bool b = false;
        std::string s;
        float f = 0;
    } read;
    ProbeA::onLoad = [&](ProbeA& self, xxInput& in) {
        in.ReadValue("I", read.i);
        in.ReadValue("D", read.d, 0.0);
        in.ReadValue("B", read.b);
        in.ReadValue("S", read.s);
        // ReadChild makes the ProbeB, so ProbeB's onLoad runs during this call.
        self.kids.push_back(in.ReadChild<xxObject>());
    };
    ProbeB::onLoad = [&](ProbeB& self, xxInput& in) {
        self.seen = in.ReadReferenceTo<xxObject>("R");
        in.ReadValue("F", read.f, 0.25f);
    };
    ProbeA back;
    LoadBinary(saved, back);
    EXPECT_EQ(read.i, 42);
    EXPECT_EQ(read.d, 1.5);
    EXPECT_TRUE(read.b);
    EXPECT_EQ(read.s, "hi");
    EXPECT_EQ(read.f, 0.25f);
    ASSERT_EQ(back.kids.size(), 1u);
    ASSERT_NE(dynamic_cast<ProbeB*>(back.kids[0].get()), nullptr);
    // The reference read inside the child resolves to the loaded root, not to the saved one.
    EXPECT_EQ(static_cast<ProbeB&>(*back.kids[0]).seen, &back);
}

// One call written, what it leaves in the data and the bits, and that it reads back.
struct ValueCase {
    const char* what;
    std::function<void(xxOutput&)> write;
    Bytes data;
    std::vector<bool> bits;
    std::function<bool(xxInput&)> readsBack;
};

TEST(BinaryStream, EachValueHasItsEncoding) {
    ProbeReset reset;
    const std::string text = "same";
    // A call given a default writes one bit, true when the value differs from the default, and
    // writes the value's data only when it differs. Plain bool values live entirely in the bit
    // table, while xxBool takes a data byte. Equality goes by value: -0.0 equals 0.0 and is
    // dropped, NaN never equals NaN and is written, and an equal string from another buffer is
    // dropped.
    const ValueCase cases[] = {
        {"float -0.0 against 0.0", [](xxOutput& o) { o.WriteValue("V", -0.0f, 0.0f); }, {}, {false},
         [](xxInput& i) { float v = 1; i.ReadValue("V", v, 0.0f); return v == 0.0f && !std::signbit(v); }},
        {"float NaN against NaN", [](xxOutput& o) { o.WriteValue("V", std::nanf(""), std::nanf("")); },
         {0x00, 0x00, 0xC0, 0x7F}, {true}, [](xxInput& i) { float v = 0; i.ReadValue("V", v, 0.0f); return std::isnan(v); }},
        {"double equal to its default", [](xxOutput& o) { o.WriteValue("V", 2.5, 2.5); }, {}, {false},
         [](xxInput& i) { double v = 0; i.ReadValue("V", v, 2.5); return v == 2.5; }},
        {"xxBool differing", [](xxOutput& o) { o.WriteXxBoolValue("V", true, false); }, {0x01}, {true},
         [](xxInput& i) { xxBool v = false; i.ReadXxBoolValue("V", v, false); return v; }},
        {"xxBool plain", [](xxOutput& o) { o.WriteXxBoolValue("V", true); }, {0x01}, {},
         [](xxInput& i) { xxBool v = false; i.ReadXxBoolValue("V", v); return v; }},
        {"bool with its default", [](xxOutput& o) { o.WriteValue("V", true, true); }, {}, {true},
         [](xxInput& i) { bool v = false; i.ReadValue("V", v, false); return v; }},
        {"bool plain", [](xxOutput& o) { o.WriteValue("V", false); }, {}, {false},
         [](xxInput& i) { bool v = true; i.ReadValue("V", v); return !v; }},
        {"string equal in another buffer", [&](xxOutput& o) { o.WriteValue("V", std::string("sa") + "me", text); }, {},
         {false}, [](xxInput& i) { std::string v; i.ReadValue("V", v, "same"); return v == "same"; }},
        {"empty string", [](xxOutput& o) { o.WriteValue("V", std::string()); }, {0, 0, 0, 0, 0, 0, 0, 0}, {},
         [](xxInput& i) { std::string v = "x"; i.ReadValue("V", v); return v.empty(); }},
        {"unsigned short", [](xxOutput& o) { o.WriteValue("V", static_cast<unsigned short>(0xBEEF)); }, {0xEF, 0xBE}, {},
         [](xxInput& i) { unsigned short v = 0; i.ReadValue("V", v); return v == 0xBEEF; }},
        {"long", [](xxOutput& o) { o.WriteLong32Value("V", -2); }, {0xFE, 0xFF, 0xFF, 0xFF}, {},
         [](xxInput& i) { std::int32_t v = 0; i.ReadLong32Value("V", v); return v == -2; }},
        {"unsigned long differing", [](xxOutput& o) { o.WriteULong32Value("V", 7u, 0u); }, {7, 0, 0, 0}, {true},
         [](xxInput& i) { std::uint32_t v = 0; i.ReadULong32Value("V", v, 0u); return v == 7u; }},
        {"empty vector", [](xxOutput& o) { o.WriteArray("V", std::vector<int>{}); }, {0, 0, 0, 0, 0, 0, 0, 0}, {},
         [](xxInput& i) { std::vector<int> v{1}; i.ReadArray("V", v); return v.empty(); }},
        {"short vector", [](xxOutput& o) { o.WriteArray("V", std::vector<short>{-1, 2}); },
         {2, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x02, 0x00}, {},
         [](xxInput& i) { std::vector<short> v; i.ReadArray("V", v); return v == std::vector<short>{-1, 2}; }},
        {"string vector", [](xxOutput& o) { o.WriteArray("V", std::vector<std::string>{"a", ""}); },
         {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0}, {},
         [](xxInput& i) {
             // The vector starts non-empty to show that reading replaces the old contents instead
             // of appending to them.
             std::vector<std::string> v{"old"};
             i.ReadArray("V", v);
             return v == std::vector<std::string>{"a", ""};
         }},
        {"xxBool vector", [](xxOutput& o) { o.WriteXxBoolArray("V", std::vector<xxBool>{true, false}); },
         {2, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {},
         [](xxInput& i) { std::vector<xxBool> v; i.ReadXxBoolArray("V", v); return v == std::vector<xxBool>{true, false}; }},
        {"deque of bool", [](xxOutput& o) { o.WriteArray("V", qor::deque<bool>{false, true}); },
         {2, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {},
         [](xxInput& i) { qor::deque<bool> v; i.ReadArray("V", v); return v == qor::deque<bool>{false, true}; }},
        {"deque of float", [](xxOutput& o) { o.WriteArray("V", qor::deque<float>{1.0f}); },
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}, {},
         [](xxInput& i) { qor::deque<float> v; i.ReadArray("V", v); return v == qor::deque<float>{1.0f}; }},
        {"bytes", [](xxOutput& o) { o.WriteBytes("V", "ab", 2); }, {'a', 'b'}, {},
         [](xxInput& i) { char v[2] = {}; i.ReadBytes("V", v, 2); return v[0] == 'a' && v[1] == 'b'; }},
        {"presence", [](xxOutput& o) { o.WriteAttributePresence("V", true); }, {}, {true},
         [](xxInput& i) { return i.HasAttribute("V"); }},
        {"text of a property", [](xxOutput& o) {
             // A presence bit comes first, then the value's data, and the reader gets the text
             // only when the bit says the value is present.
             o.WriteAttributePresence("V", true);
             o.WriteValue("V", std::string("t"));
         }, {1, 0, 0, 0, 0, 0, 0, 0, 't'}, {true},
         [](xxInput& i) { std::string v; return i.ReadTextIfPresent("V", v) && v == "t"; }},
    };
    // Each case has its own save and load with the hooks replaced, so no case's bytes mix with
    // another's.
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeA root;
        ProbeA::onSave = [&](const ProbeA&, xxOutput& out) { c.write(out); };
        const Bytes saved = SaveBinary(root);
        const Parts parts = Split(saved);
        EXPECT_EQ(Hex(parts.data), Hex(c.data));
        EXPECT_EQ(parts.bits, c.bits);
        bool ok = false;
        ProbeA::onLoad = [&](ProbeA&, xxInput& in) { ok = c.readsBack(in); };
        ProbeA back;
        LoadBinary(saved, back);
        // ok stays false if the load hook never ran.
        EXPECT_TRUE(ok);
    }
}

TEST(BinaryStream, BitVectorsTakeWholeWordsWithTheHighBitsZero) {
    ProbeReset reset;
    const struct {
        std::size_t bits;
        std::size_t words;
    } cases[] = {{0, 0}, {1, 1}, {31, 1}, {32, 1}, {33, 2}, {64, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        // A bool vector writes eight leading bytes that begin with its count, then whole 32-bit
        // words. For example, 33 bits take two words, and the 31 unused high bits of the second
        // word are zero.
        std::vector<bool> v(c.bits, true);
        ProbeA root;
        ProbeA::onSave = [&](const ProbeA&, xxOutput& out) { out.WriteArray("V", v); };
        const Parts parts = Split(SaveBinary(root));
        ASSERT_EQ(parts.data.size(), 8 + 4 * c.words);
        EXPECT_EQ(parts.data[0], c.bits);
        for (std::size_t j = 0; j < 32 * c.words; ++j)
            EXPECT_EQ((parts.data[8 + j / 8] >> (j % 8)) & 1, j < c.bits ? 1 : 0) << j;
        std::vector<bool> back;
        ProbeA::onLoad = [&](ProbeA&, xxInput& in) { in.ReadArray("V", back); };
        ProbeA target;
        LoadBinary(SaveBinary(root), target);
        EXPECT_EQ(back, v);
    }
    // The 33-bit vector with bits 0 and 32 set.
    std::vector<bool> v(33, false);
    v[0] = v[32] = true;
    ProbeA root;
    ProbeA::onSave = [&](const ProbeA&, xxOutput& out) { out.WriteArray("V", v); };
    // Bits 0 and 32 each land in bit 0 of their own word.
    EXPECT_EQ(Hex(Split(SaveBinary(root)).data), "21 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00");
}

TEST(BinaryStream, LongBitTableKeepsItsFalseBitsZero) {
    ProbeReset reset;
    // 9001 presence flags fill (9001 + 7) / 8 = 1126 bytes of bit table. Since 9001 % 8 is 1, the
    // last byte holds one used bit.
    std::vector<bool> flags(9001);
    // The flag is true for k = 3, 100, 197 and so on, so most bits are false and a stray set bit
    // would show.
    for (std::size_t k = 0; k < flags.size(); ++k) flags[k] = k % 97 == 3;
    ProbeA root;
    ProbeA::onSave = [&](const ProbeA&, xxOutput& out) {
        for (bool f : flags) out.WriteAttributePresence("P", f);
    };
    const Bytes saved = SaveBinary(root);
    const Parts parts = Split(saved);
    EXPECT_EQ(parts.bits, flags);
    const std::size_t t = 8, bytes = (flags.size() + 7) / 8;
    // The data is empty, so the tail starts at offset 8; after it come the bit count, the bits,
    // eight bytes, and one class identifier for the root.
    ASSERT_EQ(saved.size(), t + 4 + bytes + 8 + 4);
    // Shifting the last byte right by the one used bit must leave zero.
    EXPECT_EQ(saved[t + 4 + bytes - 1] >> (flags.size() % 8), 0);  // beyond the last bit
    std::vector<bool> back;
    ProbeA::onLoad = [&](ProbeA&, xxInput& in) {
        for (std::size_t k = 0; k < flags.size(); ++k) back.push_back(in.HasAttribute("P"));
    };
    ProbeA target;
    LoadBinary(saved, target);
    EXPECT_EQ(back, flags);
}

// An atom with a few of its values assigned, two of them bools, which put bits of their own
// between the presences.
void GiveMixedValues(xxAtom3d& atom) {
    atom.SetXYZ({1, 2, 3});
    atom.SetOccupancy(0.5);
    xxAtom::m_pptIsOutOfPlane.SetValue(atom, true);
    xxAtom::m_pptIsChiralCenter.SetValue(atom, false);
}

// The writer takes an object's presences together; the stream must be what a presence and a
// value for each template make, wherever in a word of the bit table the object starts, with the
// bool values between the presences. Templates in the order of their mask bits are found from
// the mask; in any other order each is looked at.
TEST(BinaryStream, PropertiesTakenTogetherWriteWhatOneByOneWrites) {
    ProbeReset reset;
    xxAtom3d atom;
    GiveMixedValues(atom);
    const std::vector<const xxPropertyBase*> inOrder = atom.PropertyTemplates();
    ASSERT_GT(inOrder.size(), 8u);
    // A nonzero orderedBits for the class's own order and zero for the reversed list make sure
    // that both paths described above run.
    ASSERT_NE(xxTemplateList(inOrder).orderedBits, 0u);
    const std::vector<const xxPropertyBase*> reversed(inOrder.rbegin(), inOrder.rend());
    ASSERT_EQ(xxTemplateList(reversed).orderedBits, 0u);
    // Even items use the natural order and odd items the reversed one. lead runs from 0 to 129,
    // past four 32-bit words of preceding bits, so the object starts at every bit position of a
    // word.
    for (std::size_t item = 0; item < 2 * 130; ++item) {
        const std::vector<const xxPropertyBase*>& templates = item % 2 ? reversed : inOrder;
        const std::size_t lead = item / 2;
        SCOPED_TRACE(testing::Message() << "lead " << lead << (item % 2 ? ", reversed" : ""));
        bool together = true;
        ProbeA root;
        ProbeA::onSave = [&](const ProbeA&, xxOutput& out) {
            // With k % 3 == 0 the lead bits mix true and false, so a write at the wrong bit
            // position would show.
            for (std::size_t k = 0; k < lead; ++k) out.WriteAttributePresence("P", k % 3 == 0);
            if (together) out.WriteProperties(xxTemplateList(templates), atom);
            else out.xxOutput::WriteProperties(xxTemplateList(templates), atom);
            out.WriteAttributePresence("P", true);
        };
        const Bytes saved = SaveBinary(root);
        // The lambda captures together by reference, so the second save takes the base path.
        together = false;
        EXPECT_EQ(saved, SaveBinary(root));
    }
}

// The reader takes an object's absent presences a word at a time: every value must come back,
// wherever in a word of the bit table the object starts, with the bool values between the
// presences and the bits after the object left in place.
TEST(BinaryStream, PropertiesReadTogetherGiveBackEveryValue) {
    ProbeReset reset;
    xxAtom3d atom;
    GiveMixedValues(atom);
    const std::vector<const xxPropertyBase*> templates = atom.PropertyTemplates();
    for (std::size_t lead = 0; lead < 130; ++lead) {
        SCOPED_TRACE(lead);
        ProbeA root;
        ProbeA::onSave = [&](const ProbeA&, xxOutput& out) {
            for (std::size_t k = 0; k < lead; ++k) out.WriteAttributePresence("P", k % 3 == 0);
            out.WriteProperties(xxTemplateList(templates), atom);
            out.WriteAttributePresence("P", true);
            // A true and then a false after the object check that the reader stops exactly at the
            // object's end.
            out.WriteAttributePresence("P", false);
        };
        xxAtom3d back;
        bool leadRight = true, tailRight = false;
        ProbeA::onLoad = [&](ProbeA&, xxInput& in) {
            // leadRight stays false once any lead bit reads wrong.
            for (std::size_t k = 0; k < lead; ++k) leadRight = leadRight && in.HasAttribute("P") == (k % 3 == 0);
            in.ReadProperties(templates, back);
            tailRight = in.HasAttribute("P") && !in.HasAttribute("P");
        };
        ProbeA target;
        LoadBinary(SaveBinary(root), target);
        EXPECT_TRUE(leadRight);
        EXPECT_TRUE(tailRight);
        // The masks must match, so a property that was never assigned stays unassigned after
        // loading.
        EXPECT_EQ(back.AssignedMask(), atom.AssignedMask());
        for (const xxPropertyBase* p : templates)
            EXPECT_EQ(p->GetFromDifferentType(back), p->GetFromDifferentType(atom)) << p->Name();
    }
}

// A text is read from the reader's block when it lies there with its count; one whose count or
// characters run into the next block must read the same.
TEST(BinaryStream, TextsAcrossTheReadersBlockReadBack) {
    ProbeReset reset;
    const std::string text = "a text of some forty characters, or so..";
    // The reader's block size that the offsets below are chosen around.
    constexpr std::size_t kBlock = 64 * 1024;
    // Offsets of the text's count from the start of the stream, about the first block's end.
    for (std::size_t at = kBlock - 8 - text.size() - 2; at < kBlock + 2; ++at) {
        SCOPED_TRACE(at);
        const std::size_t filler = at - 8;  // after the trailer position and the root's identifier
        ProbeA root;
        ProbeA::onSave = [&](const ProbeA&, xxOutput& out) {
            out.WriteBytes("F", Bytes(filler, 0x5A).data(), filler);
            out.WriteValue("T", text);
            // The empty text after it checks that the reader is positioned exactly after a text
            // that crossed the block.
            out.WriteValue("U", std::string());
        };
        // Both strings start as "old", so a read that did nothing would show.
        std::string back = "old", empty = "old";
        ProbeA::onLoad = [&](ProbeA&, xxInput& in) {
            Bytes skipped(filler);
            in.ReadBytes("F", skipped.data(), filler);
            in.ReadValue("T", back);
            in.ReadValue("U", empty);
        };
        ProbeA target;
        LoadBinary(SaveBinary(root), target);
        EXPECT_EQ(back, text);
        EXPECT_EQ(empty, "");
    }
}

TEST(BinaryStream, IdentifiersFollowTheOrderObjectsAreMet) {
    ProbeReset reset;
    ProbeA root;
    auto& first = *root.kids.emplace_back(std::make_unique<ProbeB>());   // referenced, then a child
    auto& inlined = *root.kids.emplace_back(std::make_unique<ProbeB>()); // saved without identifier
    auto& loose = *root.kids.emplace_back(std::make_unique<ProbeA>());   // only referenced
    auto& unregistered = *root.kids.emplace_back(std::make_unique<ProbeB>());
    std::vector<std::string> log;
    ProbeA::onSave = [&](const ProbeA& self, xxOutput& out) {
        if (&self != &root) return;
        // The root has no parent while it is being saved.
        log.push_back(out.GetParentObject() ? "parent" : "no parent");
        out.WriteReference("R", &first);
        out.SaveObject(inlined, xxSaveKind::WithoutId);
        // A reference to an object saved without an identifier writes 0, the same as null in the
        // collection below.
        out.WriteReference("R", &inlined);
        std::vector<xxObject*> items = {&loose, nullptr, &first};
        // The collection writes its count in eight bytes and then one identifier per item: loose
        // gets 3 as the next new object, null gets 0, and first keeps its 2.
        out.WriteReferenceCollection("C", xxPointerCollection<xxObject>(items));
        // Saving first as a child after it was referenced reuses identifier 2 instead of giving it
        // a new one.
        out.SaveChildObject(&first);
        // An unregistered save writes no identifier and records no parent for the object.
        out.SaveObject(unregistered, xxSaveKind::Unregistered);
        log.push_back(out.GetSavedParent(first) == &root ? "first under root" : "first elsewhere");
        log.push_back(out.GetSavedParent(unregistered) ? "recorded" : "not recorded");
    };
    ProbeB::onSave = [&](const ProbeB& self, xxOutput& out) {
        if (&self == &first) log.push_back(out.GetParentObject() == &root ? "parent is root" : "wrong parent");
    };
    const Parts parts = Split(SaveBinary(root));
    Bytes data;
    PutU32(data, 1);  // the root
    PutU32(data, 2);  // first
    PutU32(data, 0);  // inlined has none
    data.insert(data.end(), {3, 0, 0, 0, 0, 0, 0, 0});
    PutU32(data, 3);  // loose
    PutU32(data, 0);
    PutU32(data, 2);
    PutU32(data, 2);  // first as a child keeps its identifier
    // The root's identifier sits in bytes 4 to 7, before Split's data part, so it is left out of
    // the comparison.
    EXPECT_EQ(Hex(parts.data), Hex(Bytes(data.begin() + 4, data.end())));
    // There are three class entries, for the root, first and loose; inlined and unregistered get
    // no identifier and no entry.
    const std::vector<std::uint32_t> classes = {ProbeA::Class().TypeId(), ProbeB::Class().TypeId(),
                                                ProbeA::Class().TypeId()};
    EXPECT_EQ(parts.classes, classes);
    EXPECT_EQ(log, (std::vector<std::string>{"no parent", "parent is root", "first under root", "not recorded"}));
}

TEST(BinaryStream, NullChildrenAndObjectsSavedTwice) {
    ProbeReset reset;
    ProbeA root;
    auto& leaf = *root.kids.emplace_back(std::make_unique<ProbeB>());
    int mode = 0;
    ProbeA::onSave = [&](const ProbeA&, xxOutput& out) {
        if (mode == 0) {
            // A null child writes a single zero identifier and reads back as null.
            out.SaveChildObject(nullptr);
        } else if (mode == 1) {
            out.SaveChildObject(&leaf);
            out.SaveChildObject(&leaf);
        } else {
            out.SaveObject(leaf, xxSaveKind::WithoutId);  // saved without, then as a child
            out.SaveChildObject(&leaf);
        }
    };
    EXPECT_EQ(Hex(Split(SaveBinary(root)).data), "00 00 00 00");
    std::unique_ptr<xxObject> child = std::make_unique<ProbeA>();
    ProbeA::onLoad = [&](ProbeA&, xxInput& in) { child = in.ReadChild<xxObject>(); };
    ProbeA back;
    LoadBinary(SaveBinary(root), back);
    EXPECT_EQ(child, nullptr);

    mode = 1;
    // Saving the same child twice throws E_UNEXPECTED instead of writing it again.
    Cfx::CfxResult twice = Thrown([&] { SaveBinary(root); });
    EXPECT_EQ(twice.Hr(), E_UNEXPECTED);
    EXPECT_EQ(twice.Description(), "Object saved twice");

    mode = 2;
    const Parts parts = Split(SaveBinary(root));
    EXPECT_EQ(Hex(parts.data), "02 00 00 00");  // the child save gives it identifier 2
    ProbeA::onLoad = [&](ProbeA& self, xxInput& in) {
        ProbeB inlined;
        // The inline part must be read where it was written, before the child and without an
        // identifier.
        in.ReadContainedObject(inlined, &self, xxSaveKind::WithoutId);
        child = in.ReadChild<xxObject>();
    };
    ProbeA again;
    LoadBinary(SaveBinary(root), again);
    EXPECT_NE(dynamic_cast<ProbeB*>(child.get()), nullptr);
}

TEST(BinaryStream, LongReferenceCollectionsBothWays) {
    ProbeReset reset;
    ProbeA root;
    for (int k = 0; k < 3; ++k) root.kids.push_back(std::make_unique<ProbeB>());
    std::vector<xxObject*> items;
    // The 2500 items are null for every k % 7 == 0 and otherwise cycle over the three children.
    for (int k = 0; k < 2500; ++k) items.push_back(k % 7 == 0 ? nullptr : root.kids[static_cast<std::size_t>(k % 3)].get());
    ProbeA::onSave = [&](const ProbeA& self, xxOutput& out) {
        out.WriteValue("N", static_cast<unsigned>(self.kids.size()));
        for (const auto& kid : self.kids) out.SaveChildObject(kid.get());
        out.WriteReferenceCollection("C", xxPointerCollection<xxObject>(items));
        // Writing the same collection twice checks that the second read starts where the first one
        // ended.
        out.WriteReferenceCollection("C", xxPointerCollection<xxObject>(items));
    };
    std::vector<xxObject*> first, second;
    ProbeA::onLoad = [&](ProbeA& self, xxInput& in) {
        unsigned n = 0;
        in.ReadValue("N", n);
        for (unsigned k = 0; k < n; ++k) self.kids.push_back(in.ReadChild<xxObject>());
        xxPointerCollection<xxObject> a(first), b(second);
        in.ReadReferenceCollection("C", a);
        in.ReadReferenceCollection("C", b);
    };
    ProbeA back;
    LoadBinary(SaveBinary(root), back);
    ASSERT_EQ(first.size(), items.size());
    EXPECT_EQ(first, second);
    for (std::size_t k = 0; k < items.size(); ++k)
        EXPECT_EQ(first[k], k % 7 == 0 ? nullptr : back.kids[k % 3].get()) << k;
}

TEST(BinaryStream, TestGraphRoundTripsToTheSameXmlAndTheSameStream) {
    std::unique_ptr<TestRoot> graph = BuildGraph();
    const Bytes saved = SaveBinary(*graph);
    TestRoot back;
    // The static log is cleared so that only this load's notifications are counted.
    TestLeaf::NotifiedLog().clear();
    LoadBinary(saved, back);
    EXPECT_EQ(CompareGraphs(*graph, back), "");
    // Saving the loaded graph gives back the same bytes.
    EXPECT_EQ(SaveBinary(back), saved);
    // The XSD writer gives a second, independent comparison of the two graphs.
    auto xml = [](const xxSerializable& root) {
        xmlTree tree;
        DMToXSD(tree, nullptr).WriteObjectTree(root, "XSD");
        std::ostringstream out;
        xmlTreeSaver(out, tree, true).Save(0, 0);
        return out.str();
    };
    EXPECT_EQ(xml(back), xml(*graph));
    // Inline parts and the object saved without identifier are notified with the rest.
    EXPECT_FALSE(TestLeaf::NotifiedLog().empty());
}

TEST(BinaryStream, StreamThatStartsLaterUsesAbsolutePositions) {
    std::unique_ptr<TestRoot> graph = BuildGraph();
    const Bytes atZero = SaveBinary(*graph);
    const Bytes later = SaveBinary(*graph, 100);
    ASSERT_EQ(later.size(), atZero.size() + 100);
    // The offset written after 100 bytes of filler equals the one written at zero plus 100, so
    // stream positions are absolute, not relative to where the document starts.
    const std::uint32_t t = std::uint32_t(later[100]) | std::uint32_t(later[101]) << 8 | std::uint32_t(later[102]) << 16;
    EXPECT_EQ(t, std::uint32_t(atZero[0]) + (std::uint32_t(atZero[1]) << 8) + (std::uint32_t(atZero[2]) << 16) + 100u);
    TestRoot back;
    // The reader starts at byte 100 and follows those absolute positions.
    LoadBinary(later, back, 100);
    EXPECT_EQ(CompareGraphs(*graph, back), "");
}

TEST(BinaryStream, PropertyTemplatesGoByTheirStableNumbers) {
    ProbeReset reset;
    // A null template in the middle must round-trip as null.
    const std::vector<const xxPropertyBase*> templates = {&xxMatter::m_pptCharge, nullptr, &xxAtom3d::m_pptElement};
    ProbeA root;
    ProbeA::onSave = [&](const ProbeA&, xxOutput& out) { out.WritePropertyTemplates("T", templates); };
    const Parts parts = Split(SaveBinary(root));
    Bytes data = {3, 0, 0, 0, 0, 0, 0, 0};
    // Templates are written by their stable numbers, with null written as 0.
    PutU32(data, xxStableNumberOf("Matter.Charge"));
    PutU32(data, 0);
    PutU32(data, xxPropertyTemplateNumber(xxAtom3d::m_pptElement));
    EXPECT_EQ(Hex(parts.data), Hex(data));
    std::vector<const xxPropertyBase*> back;
    ProbeA::onLoad = [&](ProbeA&, xxInput& in) { in.ReadPropertyTemplates("T", back); };
    ProbeA target;
    LoadBinary(SaveBinary(root), target);
    EXPECT_EQ(back, templates);
}

// Property values go as numbers, never as text: a position is its three doubles bit for bit,
// and a value read back is checked as its text would be.
TEST(BinaryStream, PropertyValuesGoAsNumbersAndAreCheckedOnTheWayBack) {
    auto bytesOf = [](double v) {
        Bytes b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    auto find = [](const Bytes& in, const Bytes& what) { return std::search(in.begin(), in.end(), what.begin(), what.end()); };
    xxAtom3d atom;
    // A text round trip would change these values: 0.1 + 0.2 is not exactly 0.3, −1e-300 is tiny,
    // and 1/3 has no short decimal form.
    const xxPoint3d at{0.1 + 0.2, -1e-300, 1.0 / 3};
    atom.SetXYZ(at);
    atom.SetElement("C");
    atom.SetOccupancy(0.625);
    Bytes saved = SaveBinary(atom);
    const Parts parts = Split(saved);
    Bytes xyz = bytesOf(at.x);
    for (double d : {at.y, at.z}) {
        const Bytes b = bytesOf(d);
        xyz.insert(xyz.end(), b.begin(), b.end());
    }
    EXPECT_NE(find(parts.data, xyz), parts.data.end());
    // No decimal text of x appears anywhere in the data.
    EXPECT_EQ(find(parts.data, {'0', '.', '3'}), parts.data.end());

    xxAtom3d back;
    LoadBinary(saved, back);
    const xxPoint3d read = back.GetXYZ();
    EXPECT_EQ(bytesOf(read.x), bytesOf(at.x));
    EXPECT_EQ(bytesOf(read.y), bytesOf(at.y));
    EXPECT_EQ(bytesOf(read.z), bytesOf(at.z));
    // Element "C" comes back as atomic number 6.
    EXPECT_EQ(back.GetElement().number, 6);
    EXPECT_EQ(back.GetOccupancy(), 0.625);

    // The first bytes in the stream that match 0.625 are overwritten in place with 1.5, a value
    // the reader must refuse.
    const auto occupancy = find(saved, bytesOf(0.625));
    ASSERT_NE(occupancy, saved.cend());
    const Bytes refused = bytesOf(1.5);
    std::copy(refused.begin(), refused.end(), saved.begin() + (occupancy - saved.cbegin()));
    xxAtom3d target;
    try {
        LoadBinary(saved, target);
        ADD_FAILURE() << "an occupancy of 1.5 was taken";
    } catch (const FromStringException& e) {
        EXPECT_EQ(e.InvalidText(), "1.5");
        EXPECT_EQ(e.Conversion(), "Occupancy");
    }
}

TEST(BinaryStream, ReferencesReachObjectsMadeFromTheClassTableAndReadNullOnceTheyAreGone) {
    // A tree whose children are: a leaf, a deleter that deletes it while loading, a leaf that
    // references it, and two leaves that reference a leaf the tree never saves.
    xxTreeRoot tree;
    TestLeaf loose;
    loose.SetName("loose");
    auto& victim = tree.CreateChild<TestLeaf>();
    victim.SetName("victim");
    // The deleter holds a reference to victim and deletes it while the tree loads.
    tree.CreateChild<TestDeleter>().victim.Reset(&victim);
    for (xxObject* target : {static_cast<xxObject*>(&victim), static_cast<xxObject*>(&loose), static_cast<xxObject*>(&loose)}) {
        auto& leaf = tree.CreateChild<TestLeaf>();
        leaf.withRef = true;
        leaf.ref.Reset(target);
    }
    const Bytes saved = SaveBinary(tree);
    // The seven entries are the tree, its five children and loose, which is only referenced.
    EXPECT_EQ(Split(saved).classes.size(), 7u);  // the unsaved leaf has an identifier of its own

    xxTreeRoot back;
    TestLeaf::NotifiedLog().clear();
    LoadBinary(saved, back);
    ASSERT_EQ(back.NumChildren(), 4u);  // the victim has gone
    auto ref = [&](std::size_t k) { return static_cast<TestLeaf&>(back.GetChild(k)).ref.Get(); };
    EXPECT_EQ(ref(1), nullptr);  // read after the victim was deleted
    // The unsaved leaf was one object for both while the reader lived, and went with it.
    EXPECT_EQ(ref(2), nullptr);
    EXPECT_EQ(ref(3), nullptr);
    const std::vector<std::string>& log = TestLeaf::NotifiedLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "victim"), 0);  // deleted: not told
    EXPECT_EQ(std::count(log.begin(), log.end(), ""), 4);         // three leaves and the unsaved one
}

// Objects of the class table are made as the data first reads or refers to them: a reader that
// meets an identifier again, or in an object of another class, still fails as it did when they
// were all made at the start.
TEST(BinaryStream, ClassTableObjectsMadeWhenFirstMetFailAsAnyOther) {
    ProbeReset reset;
    const struct {
        const char* what;
        std::function<void(ProbeA&, xxInput&)> load;
        const char* error;
    } cases[] = {
        {"a child read twice",
         [](ProbeA& self, xxInput& in) {
             self.kids.push_back(in.ReadChild<xxObject>());
             self.kids.push_back(in.ReadChild<xxObject>());
         },
         "Object 2 is read as a child twice"},
        {"a referred object read as a child",
         [](ProbeA& self, xxInput& in) {
             self.seen = in.ReadReferenceTo<xxObject>("R");
             self.kids.push_back(in.ReadChild<xxObject>());
         },
         ""},
        {"an unmade object contained in one of another class",
         [](ProbeA& self, xxInput& in) {
             ProbeA part;
             in.ReadContainedObject(part, &self, xxSaveKind::WithId);
         },
         "Object 2 is a BinaryProbeB in the document but loads into a BinaryProbeA"},
        {"an unmade object contained in one of its class, then read as a child",
         [](ProbeA& self, xxInput& in) {
             ProbeB part;
             in.ReadContainedObject(part, &self, xxSaveKind::WithId);
             self.kids.push_back(in.ReadChild<xxObject>());
         },
         "Object 2 is read as a child twice"},
    };
    ProbeA root;
    auto& kid = *root.kids.emplace_back(std::make_unique<ProbeB>());
    ProbeA::onSave = [&](const ProbeA&, xxOutput& out) {
        // The data holds identifier 2 twice, and each case reads those two words in a different
        // way.
        out.WriteReference("R", &kid);
        out.WriteReference("R", &kid);
    };
    const Bytes saved = SaveBinary(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeA::onLoad = [&](ProbeA& self, xxInput& in) {
            if (&self != &kid) c.load(self, in);
        };
        ProbeA back;
        // An empty error marks the case that must load, where a reference followed by a child read
        // resolve to one object.
        if (!*c.error) {
            LoadBinary(saved, back);
            ASSERT_EQ(back.kids.size(), 1u);
            EXPECT_EQ(back.seen, back.kids[0].get());
            continue;
        }
        Cfx::CfxResult r = Thrown([&] { LoadBinary(saved, back); });
        EXPECT_EQ(r.Hr(), E_UNEXPECTED);
        EXPECT_EQ(r.Description(), c.error);
    }
}

TEST(BinaryStream, AnIdentifierTheDataNeverMeetsIsStillNotified) {
    xxTreeRoot tree;
    tree.CreateChild<TestLeaf>().SetName("read");
    Bytes saved = SaveBinary(tree);
    // One more identifier in the class table, of a class that logs its notification.
    const std::size_t countAt = saved.size() - 4 * Split(saved).classes.size() - 8;
    ++saved[countAt];
    PutU32(saved, TestLeaf::Class().TypeId());
    TestLeaf::NotifiedLog().clear();
    xxTreeRoot back;
    LoadBinary(saved, back);
    EXPECT_EQ(back.NumChildren(), 1u);
    // The extra object is made and notified with an empty name, even though no data refers to it.
    EXPECT_EQ(TestLeaf::NotifiedLog(), (std::vector<std::string>{"read", ""}));
}

TEST(BinaryStream, ObjectsNestNoDeeperThanTheXmlLoaderAllows) {
    ProbeReset reset;
    ProbeA top;
    ProbeA* at = &top;
    // The chain is 300 levels deep, more than the 256 the reader allows.
    for (int k = 0; k < 300; ++k) at = static_cast<ProbeA*>(at->kids.emplace_back(std::make_unique<ProbeA>()).get());
    ProbeA::onSave = [](const ProbeA& self, xxOutput& out) {
        // Each level writes its only child, and the deepest level writes null.
        out.SaveChildObject(self.kids.empty() ? nullptr : self.kids[0].get());
    };
    const Bytes saved = SaveBinary(top);
    ProbeA::onLoad = [](ProbeA& self, xxInput& in) { self.kids.push_back(in.ReadChild<xxObject>()); };
    ProbeA back;
    Cfx::CfxResult r = Thrown([&] { LoadBinary(saved, back); });
    EXPECT_EQ(r.Hr(), E_UNEXPECTED);
    EXPECT_EQ(r.Description(), "The document's objects nest deeper than 256 levels");
}

TEST(BinaryStream, WriteFailuresAreReported) {
    std::unique_ptr<TestRoot> graph = BuildGraph();
    struct Case {
        const char* what;
        cvtest::RecordingStream::Op op;
        int nth;
        ULONG limit;
        HRESULT hr;
    } cases[] = {
        {"first write", cvtest::RecordingStream::Op::Write, 1, 0, STG_E_WRITEFAULT},
        {"patch of the header", cvtest::RecordingStream::Op::Write, 2, 0, STG_E_WRITEFAULT},
        {"seek back", cvtest::RecordingStream::Op::Seek, 2, 0, E_INVALIDARG},
        {"short write", cvtest::RecordingStream::Op::Write, 0, 10, E_FAIL},
    };
    // nth picks which call of op fails with hr. The last case sets a write limit of 10 instead and
    // expects E_FAIL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cvtest::RecordingStream stream({}, true);
        stream.RecordLastError(true);
        if (c.nth) stream.FailNth(c.op, c.nth, c.hr);
        if (c.limit) stream.SetWriteLimit(c.limit);
        Cfx::CfxResult r = Thrown([&] {
            CBinaryDMExporter writer(stream);
            writer.WriteHeaderPlaceholder();
            writer.SaveObject(*graph, xxSaveKind::WithId);
            writer.WriteTrailer();
        });
        // Each failure must surface as a thrown result carrying the stream's code, including when
        // the header is patched after the root has been written.
        EXPECT_EQ(r.Hr(), c.hr);
    }
}

}  // namespace
