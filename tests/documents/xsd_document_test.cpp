/*
 * Checks the XSD writer and reader by saving object graphs and reading the text back. SaveDocument
 * drives DMToXSD either into an xmlTree that is saved afterwards or, when streaming, straight
 * through an xmlTreeSaver, and it reports how many Save calls the writer made. LoadDocument feeds
 * XSDToDM either the raw stream or a tree parsed whole first. LoadFailure and SaveFailure turn a
 * thrown xmlException or CfxResult into comparable text, so most tests are tables of documents or
 * save hooks, each paired with the exact message expected. TestProbe's static hooks are shared by
 * every probe, and the tests that set them clear them afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "cfx/cfx.h"
#include "documents/xsd_reader.h"
#include "documents/xsd_test_classes.h"
#include "documents/xsd_writer.h"
#include "xml/xml.h"

// An object whose Save and Load run whatever the test hands them.
class TestProbe : public xxObject {
    XX_DECLARE_CLASS(TestProbe)
public:
    TestProbe() = default;
    // Static, so a test can install a hook before the writer or reader ever creates or calls a
    // probe. The hook stays in place for every later TestProbe until it is set back to nullptr.
    static inline std::function<void(xxOutput&)> onSave;
    static inline std::function<void(xxInput&)> onLoad;
    // With no hook the probe writes no attributes of its own, so its element holds only what the
    // writer adds, such as ID.
    void Save(xxOutput& out) const override {
        if (onSave) onSave(out);
    }
    // With no hook nothing is read, and any attributes the probe's element carries stay unread.
    void Load(xxInput& in) override {
        if (onLoad) onLoad(in);
    }
};
// The name registered here is the element name used in documents, as in "<TestProbe ID=\"1\"
// .../>".
XX_IMPLEMENT_CLASS(TestProbe, "TestProbe", xxObject, 1)

// Saves a reference to its leaf, then the leaf as a contained object.
class TestContainer : public xxObject {
    XX_DECLARE_CLASS(TestContainer)
public:
    TestContainer() = default;
    // Owned here, and ReadContainedObject is later handed this same instance to fill.
    std::unique_ptr<TestLeaf> leaf = std::make_unique<TestLeaf>();
    void Save(xxOutput& out) const override {
        // The reference comes first, so the leaf is first met as a reference target and takes its
        // ID (2 in the expected failure) before SaveObject writes it.
        out.WriteReference("R", leaf.get());
        out.SaveObject(*leaf, xxSaveKind::WithId);
    }
    void Load(xxInput& in) override {
        // Reading the reference first resolves ID 2, so the contained read that follows finds the
        // leaf already loaded and fails, which ForwardReferencesAndContainedObjects expects.
        in.ReadReferenceTo<xxObject>("R");
        in.ReadContainedObject(*leaf, this);
    }
};
XX_IMPLEMENT_CLASS(TestContainer, "TestContainer", xxObject, 1)

// Writes another value at every Save call (or, with onlyAtCall, one value at that call only), and
// has a child so that a streaming save calls it twice in the output pass.
class TestFlaky : public xxObject {
    XX_DECLARE_CLASS(TestFlaky)
public:
    TestFlaky() = default;
    // 0 writes Count at every call; a nonzero n writes Count=1 only at the n-th call.
    int onlyAtCall = 0;
    // Mutable because Save is const yet must count its calls across the writer's passes.
    mutable int calls = 0;
    void Save(xxOutput& out) const override {
        ++calls;
        // Every call writes a different Count (1, 2, 3, ...), so a streaming save that compares
        // two calls of one pass sees '2' against '3'.
        if (!onlyAtCall) out.WriteValue("Count", calls);
        else if (calls == onlyAtCall) out.WriteValue("Count", 1);
        out.SaveChildObject(nullptr);
    }
    // Reads nothing; this class only serves saves.
    void Load(xxInput&) override {}
};
XX_IMPLEMENT_CLASS(TestFlaky, "TestFlaky", xxObject, 1)

namespace {

// The saved text and the writer's count of Save calls.
struct Saved {
    std::string text;
    std::size_t saveCalls;
};

// When streaming, the writer gets the saver and writes through it while it walks; otherwise it
// only fills the tree, which is saved afterwards. The tests expect both paths to yield the same
// bytes, declaration included. indent false keeps the whole document on one line after the
// declaration, as the expected texts show.
Saved SaveDocument(const xxSerializable& root, bool streaming, bool indent = true) {
    xmlTree tree;
    std::ostringstream out;
    if (streaming) {
        xmlTreeSaver saver(out, tree, indent);
        DMToXSD writer(tree, &saver);
        writer.WriteObjectTree(root, "XSD");
        return {out.str(), writer.SaveCalls()};
    }
    DMToXSD writer(tree, nullptr);
    writer.WriteObjectTree(root, "XSD");
    // The UTF-8 declaration is asked for explicitly here; the streaming branch writes the same
    // header without this call.
    xmlTreeSaver(out, tree, indent).Save(kXmlEncodingUtf8, kXmlHeaderDeclaration);
    return {out.str(), writer.SaveCalls()};
}

// From the stream, parsed as it is read; or parsed whole first.
void LoadDocument(const std::string& text, xxSerializable& target, bool parsedFirst = false) {
    std::istringstream in(text);
    XSDToDM reader(target);
    // The default path, where XSDToDM reads straight from the stream.
    if (!parsedFirst) return reader.Load(in);
    xmlTree tree;
    // Parses the whole text into a tree before XSDToDM sees any of it.
    xmlTreeLoader(in, tree).Load();
    reader.Load(tree);
}

template <class T>
std::unique_ptr<T> Load(const std::string& text, bool parsedFirst = false) {
    // A default-constructed T is filled in place, and reader exceptions pass on to the caller.
    auto target = std::make_unique<T>();
    LoadDocument(text, *target, parsedFirst);
    return target;
}

// The failure text of a load, "" when it succeeds; a CfxResult as "HRESULT: text".
template <class T = TestRoot>
std::string LoadFailure(const std::string& text, bool parsedFirst = false) {
    // Exceptions of any other type escape and fail the calling test. Only a CfxResult gets a
    // prefix, so an expected message without "E_FAIL: " or "other: " comes from an xmlException.
    try {
        Load<T>(text, parsedFirst);
    } catch (const xmlException& e) {
        return e.what();
    } catch (const Cfx::CfxResult& r) {
        return (r.Hr() == E_FAIL ? "E_FAIL: " : "other: ") + r.Description();
    }
    return "";
}

// Runs a save in one mode and returns its failure text, "" on success. check sees the HRESULT of a
// CfxResult; an xmlException bypasses it.
template <class F>
std::string SaveFailure(const xxSerializable& root, bool streaming, F&& check) {
    try {
        SaveDocument(root, streaming);
    } catch (const xmlException& e) {
        return e.what();
    } catch (const Cfx::CfxResult& r) {
        check(r.Hr());
        return r.Description();
    }
    return "";
}

// Wraps a body in the root element with version 5.5 and no XML declaration, which the reader
// accepts.
std::string Doc(const std::string& body) { return "<XSD Version=\"5.5\">" + body + "</XSD>"; }

TEST(XsdDocument, GraphsReadBackEqualStreamingOrNot) {
    auto graph = BuildGraph();
    for (bool streaming : {false, true}) {
        Saved saved = SaveDocument(*graph, streaming);
        auto back = Load<TestRoot>(saved.text);
        // CompareGraphs returns "" when the graphs match.
        EXPECT_EQ(CompareGraphs(*graph, *back), "") << (streaming ? "streaming" : "in memory");
        // Read and saved again: the same bytes.
        EXPECT_EQ(SaveDocument(*back, streaming).text, saved.text);
    }
    // The two saves of one tree read back equal to each other too.
    auto a = Load<TestRoot>(SaveDocument(*graph, false).text);
    // The texts of the two modes must read back to graphs equal to each other.
    auto b = Load<TestRoot>(SaveDocument(*graph, true).text);
    EXPECT_EQ(CompareGraphs(*a, *b), "");
    // The streaming text of this graph must contain an empty Null element, the form a null slot
    // takes in the layout test.
    EXPECT_NE(SaveDocument(*graph, true).text.find("<Null/>"), std::string::npos);
}

TEST(XsdDocument, DocumentLayoutIdentifiersAndValueTexts) {
    TestRoot root;
    TestLeaf& a = root.Add<TestLeaf>();
    root.slots.push_back(nullptr);
    TestLeaf& b = root.Add<TestLeaf>();
    a.withRef = true;
    a.ref.Reset(&b);  // met before its own save: takes the next number
    a.value = 5;
    b.value = 6;
    b.withRef = true;
    // IDs follow first meeting: the root is 1 and a is 2. b is 3, because a's reference reaches b
    // before b's own save. The null slot takes no ID but still counts in Slots="3", and b's empty
    // reference is written as Ref="0".
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XSD Version=\"5.5\"><TestRoot ID=\"1\" Slots=\"3\"><TestLeaf "
        "ID=\"2\" Value=\"5\" Ref=\"3\"/><Null/><TestLeaf ID=\"3\" Value=\"6\" Ref=\"0\"/></TestRoot></XSD>\n";
    EXPECT_EQ(SaveDocument(root, false, false).text, expected);
    // Streaming must produce the identical text.
    EXPECT_EQ(SaveDocument(root, true, false).text, expected);

    TestProbe probe;
    TestProbe::onSave = [](xxOutput& out) {
        out.WriteArray("Empty", std::vector<int>{});
        out.WriteArray("Ints", std::vector<int>{5, 5, 5, 5, 7});
        out.WriteArray("Deque", qor::deque<bool>{true, false});
        out.WriteArray("Bits", std::vector<bool>{true, false, true});
        out.WriteXxBoolArray("XxBools", std::vector<xxBool>{true, true, true});
        out.WriteArray("Strings", std::vector<std::string>{"a,b", "c"});
        out.WriteValue("Zero", -0.0, 0.0);  // equal to the default: absent
        out.WriteValue("NaN", std::nan(""), std::nan(""));  // never equal: written
        out.WriteValue("Same", std::string("x"), std::string("x"));
        out.WriteValue("Small", static_cast<unsigned char>(65));
        std::vector<xxObject*> none;
        out.WriteReferenceCollection("NoRefs", xxPointerCollection<xxObject>(none));
        out.WritePropertyTemplates("NoTemplates", {});
        out.WriteBytes("Bytes", "abc", 3);
        out.WriteAttributePresence("Flag", true);
    };
    // In order: an empty list is an empty text, and "5,x3,7" is 5, three repeats of it, then 7. A
    // deque of bools is comma separated, while a vector<bool> is packed as "101". Strings escape
    // their commas with a backslash. Values equal to their default (Zero, Same) are left out, but
    // NaN never equals itself and is written. An unsigned char is written as the number 65.
    // NoRefs, NoTemplates, Bytes and Flag add no attribute.
    EXPECT_EQ(SaveDocument(probe, false, false).text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XSD Version=\"5.5\"><TestProbe ID=\"1\" Empty=\"\" "
              "Ints=\"5,x3,7\" Deque=\"1,0\" Bits=\"101\" XxBools=\"1,x2\" Strings=\"a\\,b,c\" NaN=\"nan\" "
              "Small=\"65\"/></XSD>\n");
    // Cleared so that later probes save nothing.
    TestProbe::onSave = nullptr;
}

TEST(XsdDocument, SavesWalkTwiceOrFourTimes) {
    TestRoot root;
    root.Add<TestLeaf>();
    root.Add<TestLeaf>();
    // Two passes over three objects (the root and two leaves): 2 × 3 = 6 calls.
    EXPECT_EQ(SaveDocument(root, false).saveCalls, 2u * 3);
    // Streaming: the root has children, so its Save runs once more in the output pass.
    EXPECT_EQ(SaveDocument(root, true).saveCalls, 2u * 3 + 1);

    TestShared& shared = root.Add<TestShared>();
    shared.target.Reset(root.slots[0].get());
    // A TestShared that references slot 0 makes the in-memory save walk four times, now over four
    // objects: 4 × 4 = 16 calls.
    EXPECT_EQ(SaveDocument(root, false).saveCalls, 4u * 4);
    auto back = Load<TestRoot>(SaveDocument(root, false).text);
    EXPECT_FALSE(static_cast<TestShared&>(*back->slots[2]).shared);  // referenced once only
    TestLeaf& other = static_cast<TestLeaf&>(*root.slots[1]);
    other.withRef = true;
    // A second reference to slot 0, from the other leaf, makes it shared, and this time the
    // streaming save must carry that through to the reader.
    other.ref.Reset(root.slots[0].get());
    back = Load<TestRoot>(SaveDocument(root, true).text);
    EXPECT_TRUE(static_cast<TestShared&>(*back->slots[2]).shared);
    EXPECT_EQ(CompareGraphs(root, *back), "");
}

TEST(XsdDocument, WriterRefusesWhatCouldNotBeReadBack) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<xxObject>()> build;
        const char* message;
    };
    // Each case builds a root in a state the reader could not restore and names the writer's
    // refusal. Both modes must refuse with the same text.
    const Case cases[] = {
        {"owned child saved twice",
         [] {
             auto r = std::make_unique<TestProbe>();
             // Static so it outlives this lambda; the hook stored in the static onSave uses it
             // later, inside the save.
             static TestLeaf leaf;
             TestProbe::onSave = [](xxOutput& out) {
                 out.SaveChildObject(&leaf);
                 out.SaveChildObject(&leaf);
             };
             return r;
         },
         "Object saved twice"},
        {"referenced but not saved",
         [] {
             auto r = std::make_unique<TestRoot>();
             TestLeaf& l = r->Add<TestLeaf>();
             static TestLeaf outside;
             l.withRef = true;
             // outside is not in the tree, so the reference is the only place it appears. It takes
             // ID 3, after root 1 and leaf 2, and the writer lists it as never saved.
             l.ref.Reset(&outside);
             return r;
         },
         "The objects with the following IDs were not saved: 3, "},
        {"reference after a save without ID",
         [] {
             static TestLeaf leaf;
             TestProbe::onSave = [](xxOutput& out) {
                 // The order decides the message: a reference after a save without ID fails at the
                 // reference, and one before it fails at the save, as in the next case.
                 out.SaveObject(leaf, xxSaveKind::WithoutId);
                 out.WriteReference("R", &leaf);
             };
             return std::make_unique<TestProbe>();
         },
         "A reference to an object of class 'TestLeaf' that is saved without an ID cannot be written"},
        {"reference before a save without ID",
         [] {
             static TestLeaf leaf;
             TestProbe::onSave = [](xxOutput& out) {
                 out.WriteReference("R", &leaf);
                 out.SaveObject(leaf, xxSaveKind::WithoutId);
             };
             return std::make_unique<TestProbe>();
         },
         "An object of class 'TestLeaf' that is referenced cannot be saved without an ID"},
        {"reference to an inline part",
         [] {
             static TestPart part;
             TestProbe::onSave = [](xxOutput& out) {
                 // An inline save gives the part no ID, so it cannot be referenced either.
                 out.SaveObjectInline(&part);
                 out.WriteReference("R", &part);
             };
             return std::make_unique<TestProbe>();
         },
         "A reference to an object of class 'TestPart' that is saved without an ID cannot be written"},
        {"empty string in a list",
         [] {
             // The reader skips empty list items (see ",,3,," in CompressedValueLists), so an
             // empty string would not come back.
             TestProbe::onSave = [](xxOutput& out) { out.WriteArray("S", std::vector<std::string>{"a", ""}); };
             return std::make_unique<TestProbe>();
         },
         "An empty string cannot be written in the string list 'S'"},
        {"control character in a value",
         [] {
             // Clears the previous case's hook, since this case builds no probe.
             TestProbe::onSave = nullptr;
             auto r = std::make_unique<TestRoot>();
             // XML 1.0 does not allow the character 0x01, not even as a character reference.
             r->SetName("bad\x01name");
             return r;
         },
         "Character 0x01 cannot be written in XML"},
    };
    for (const Case& c : cases) {
        for (bool streaming : {false, true}) {
            // A fresh root for each mode; build also installs the case's hook again.
            auto root = c.build();
            EXPECT_EQ(SaveFailure(*root, streaming, [](HRESULT) {}), c.message) << c.name;
        }
    }
    TestProbe::onSave = nullptr;
}

TEST(XsdDocument, StreamingSecondCallMustRepeatTheFirst) {
    // Calls: the counting pass, then the attributes-only and the children-only call.
    TestFlaky flaky;
    HRESULT hr = S_OK;
    // Call 2 writes Count=2 and call 3 writes Count=3; the mismatch is refused with E_UNEXPECTED.
    EXPECT_EQ(SaveFailure(flaky, true, [&](HRESULT h) { hr = h; }),
              "Different XML attribute value on 2nd Save() pass - see 09015i1eq01: Count='2' vs '3'");
    EXPECT_EQ(hr, E_UNEXPECTED);
    TestFlaky missing;
    missing.onlyAtCall = 3;
    hr = S_OK;
    // Call 2 writes no Count, call 3 writes one, and this is refused with the same HRESULT.
    EXPECT_EQ(SaveFailure(missing, true, [&](HRESULT h) { hr = h; }),
              "Missing XML attribute 'Count' on 2nd Save() pass - see 09015i1eq01");
    EXPECT_EQ(hr, E_UNEXPECTED);
    TestFlaky inMemory;
    EXPECT_EQ(SaveFailure(inMemory, false, [](HRESULT) {}), "");  // one call per pass: nothing to compare
}

TEST(XsdDocument, ReaderRefusesBadDocuments) {
    struct Case {
        const char* name;
        std::string document;
        const char* message;
    };
    // Notable cases: ID 0 is refused as a duplicate, matching the 0 the writer uses for a null
    // reference. 4294967297 is 2^32 + 1 and out of range, while 2000000000 loads because IDs need
    // not be dense. Only the first top-level object is read, and the rest are listed as not
    // loaded, one without an ID as "<No ID>". "Unknown attribute class" means no element has the
    // attribute; "Attribute missing" means another element does. A reference past the highest ID
    // is invalid, and one into a gap is missing.
    const Case cases[] = {
        {"no version", "<XSD><TestRoot ID=\"1\" Slots=\"0\"/></XSD>", "No version found"},
        {"unknown version", "<XSD Version=\"6.0\"><TestRoot ID=\"1\" Slots=\"0\"/></XSD>",
         "Version '6.0' is an unknown format"},
        {"no object", Doc(""), "No children available"},
        {"null object", Doc("<Null/>"), "Contained objects cannot be NULL"},
        {"duplicate ID",
         Doc("<TestRoot ID=\"1\" Slots=\"2\"><TestLeaf ID=\"7\" Value=\"1\"/><TestLeaf ID=\"7\" Value=\"2\"/></TestRoot>"),
         "More than one object has the ID 7. IDs must be unique."},
        {"ID 0", Doc("<TestRoot ID=\"0\" Slots=\"0\"/>"), "More than one object has the ID 0. IDs must be unique."},
        {"ID without digits", Doc("<TestRoot ID=\"abc\" Slots=\"0\"/>"), "The ID 'abc' is not a number"},
        // Read up to the first other character these would be 1 and 7, and clash with the root.
        {"ID with an exponent", Doc("<TestRoot ID=\"1\" Slots=\"1\"><TestLeaf ID=\"1e99\" Value=\"1\"/></TestRoot>"),
         "The ID '1e99' is not a number"},
        {"ID with a tail", Doc("<TestRoot ID=\"7abc\" Slots=\"0\"/>"), "The ID '7abc' is not a number"},
        {"empty ID", Doc("<TestRoot ID=\"\" Slots=\"0\"/>"),
         "The ID of the Element 'TestRoot' is missing: its ID attribute is empty"},
        {"negative ID", Doc("<TestRoot ID=\"-5\" Slots=\"0\"/>"), "The ID '-5' is out of range"},
        {"33-bit ID", Doc("<TestRoot ID=\"4294967297\" Slots=\"0\"/>"), "The ID '4294967297' is out of range"},
        {"huge ID", Doc("<TestRoot ID=\"2000000000\" Slots=\"0\"/>"), ""},
        {"second top-level element",
         Doc("<TestRoot ID=\"1\" Slots=\"0\"/><TestLeaf ID=\"2\" Value=\"1\"/><TestLeaf Value=\"1\"/>"),
         "The objects with the following ID(s) did not get loaded: 2, <No ID>"},
        {"unknown class", Doc("<TestRoot ID=\"1\" Slots=\"1\"><Nope ID=\"2\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - 'Nope' is an unknown object type"},
        {"abstract class", Doc("<TestRoot ID=\"1\" Slots=\"1\"><TreeNode ID=\"2\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - Unable to create object of type 'TreeNode'"},
        {"too few children", Doc("<TestRoot ID=\"1\" Slots=\"2\"><Null/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - None, or too few, child Elements provided"},
        {"child without ID", Doc("<TestRoot ID=\"1\" Slots=\"1\"><TestLeaf Value=\"1\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - Missing ID attribute on the Element 'TestLeaf'"},
        {"bad value, deep",
         Doc("<TestRoot ID=\"1\" Slots=\"1\"><TestRoot ID=\"4\" Slots=\"1\"><TestLeaf ID=\"5\" Value=\"abc\"/></TestRoot></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - \nElement 'TestRoot' (ID=4) - \nElement 'TestLeaf' (ID=5) - Attribute='Value' - "
         "Unable to convert the value 'abc' for type int: Error: not a number"},
        {"attribute missing here", Doc("<TestRoot ID=\"1\" Slots=\"2\"><TestLeaf ID=\"5\" Value=\"1\"/><TestLeaf ID=\"6\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - \nElement 'TestLeaf' (ID=6) - Attribute='Value' - Attribute missing"},
        {"bad value",
         Doc("<TestRoot ID=\"1\" Slots=\"1\"><TestLeaf ID=\"5\" Value=\"abc\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - \nElement 'TestLeaf' (ID=5) - Attribute='Value' - Unable to convert the value "
         "'abc' for type int: Error: not a number"},
        {"attribute nobody has", Doc("<TestRoot ID=\"1\" Slots=\"1\"><TestLeaf ID=\"5\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - \nElement 'TestLeaf' (ID=5) - Attribute='Value' - Unknown attribute class"},
        {"reference beyond the IDs",
         Doc("<TestRoot ID=\"1\" Slots=\"1\"><TestLeaf ID=\"2\" Value=\"1\" Ref=\"99\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - \nElement 'TestLeaf' (ID=2) - reference Attribute='Ref' - Invalid ID reference: '99'"},
        {"reference into a gap",
         Doc("<TestRoot ID=\"1\" Slots=\"2\"><TestLeaf ID=\"2\" Value=\"1\" Ref=\"3\"/><TestLeaf ID=\"4\" Value=\"1\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - \nElement 'TestLeaf' (ID=2) - reference Attribute='Ref' - Missing object with ID '3'"},
        {"reference with a tail",
         Doc("<TestRoot ID=\"1\" Slots=\"1\"><TestLeaf ID=\"2\" Value=\"1\" Ref=\"2abc\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - \nElement 'TestLeaf' (ID=2) - reference Attribute='Ref' - Invalid ID reference: '2abc'"},
        {"33-bit reference",
         Doc("<TestRoot ID=\"1\" Slots=\"1\"><TestLeaf ID=\"2\" Value=\"1\" Ref=\"4294967297\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - \nElement 'TestLeaf' (ID=2) - reference Attribute='Ref' - Invalid ID reference: "
         "'4294967297'"},
        {"reference to a child its parent never read",
         Doc("<TestRoot ID=\"1\" Slots=\"2\"><TestRoot ID=\"2\" Slots=\"0\"><TestLeaf ID=\"3\" Value=\"1\"/></TestRoot>"
             "<TestLeaf ID=\"4\" Value=\"2\" Ref=\"3\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - \nElement 'TestLeaf' (ID=4) - reference Attribute='Ref' - The element of Element "
         "'TestLeaf' (ID=3) was released before it was read"},
        {"unread child", Doc("<TestRoot ID=\"1\" Slots=\"1\"><TestRoot ID=\"2\" Slots=\"0\"><TestLeaf ID=\"3\" Value=\"1\"/></TestRoot></TestRoot>"),
         "The objects with the following ID(s) did not get loaded: 3"},
    };
    // Both ways of reading must give the same text. Each element being read adds "\nElement 'Name'
    // (ID=n) - " in front of the message, outermost first.
    for (const Case& c : cases) {
        EXPECT_EQ(LoadFailure(c.document), c.message) << c.name;
        EXPECT_EQ(LoadFailure(c.document, true), c.message) << c.name << ", parsed first";
    }
    // An empty tree has no root node at all and is refused with its own message.
    xmlTree empty;
    TestRoot target;
    try {
        XSDToDM(target).Load(empty);
        // Reached only if Load returns without throwing.
        ADD_FAILURE();
    } catch (const xmlException& e) {
        EXPECT_STREQ(e.what(), "No root node found");
    }
}

// An identifier reads as the C conversion reads it (white space and a sign before the digits),
// but only when the number is the whole text; a reference to it is read the same way.
TEST(XsdDocument, IdentifiersTakeWhiteSpaceAndASignBeforeTheirDigits) {
    // An ID is read after any leading white space and one sign, and its digits must run to the end
    // of the text. So "003" is 3, "3 " has a tail and "+-3" has two signs. A negative value is out
    // of range, and "+0" is 0, which is refused as taken. The messages quote the text as written.
    const struct Case {
        const char* id;
        std::string message;  // "": the leaf loads, and the reference "3" finds it
    } cases[] = {
        {"3", ""},
        {"+3", ""},
        {" 3", ""},
        {"  +3", ""},
        {"003", ""},
        {"-3", "The ID '-3' is out of range"},
        {"  -3", "The ID '  -3' is out of range"},
        {"+0", "More than one object has the ID +0. IDs must be unique."},
        {"3 ", "The ID '3 ' is not a number"},
        {"+-3", "The ID '+-3' is not a number"},
        {"- 3", "The ID '- 3' is not a number"},
        {" ", "The ID ' ' is not a number"},
    };
    for (const Case& c : cases) {
        // The first leaf takes the case's ID and the second refers to 3, so a good ID must read as
        // exactly 3.
        const std::string document = Doc("<TestRoot ID=\"1\" Slots=\"2\"><TestLeaf ID=\"" + std::string(c.id) +
                                         "\" Value=\"5\"/><TestLeaf ID=\"2\" Value=\"6\" Ref=\"3\"/></TestRoot>");
        for (bool parsedFirst : {false, true}) {
            EXPECT_EQ(LoadFailure(document, parsedFirst), c.message) << "'" << c.id << "'";
            // Only IDs that load are checked further.
            if (!c.message.empty()) continue;
            auto root = Load<TestRoot>(document, parsedFirst);
            // Slot 1's reference "3" must find slot 0, however its ID was spelled.
            EXPECT_EQ(static_cast<TestLeaf&>(*root->slots[1]).ref.Get(), root->slots[0].get()) << "'" << c.id << "'";
        }
    }
    // References are numbers in the same way.
    auto root = Load<TestRoot>(Doc("<TestRoot ID=\"1\" Slots=\"2\"><TestLeaf ID=\"3\" Value=\"5\"/>"
                                   "<TestLeaf ID=\"2\" Value=\"6\" Ref=\" +3\"/></TestRoot>"));
    EXPECT_EQ(static_cast<TestLeaf&>(*root->slots[1]).ref.Get(), root->slots[0].get());
    // A negative reference is reported as invalid, not as out of range.
    EXPECT_EQ(LoadFailure(Doc("<TestRoot ID=\"1\" Slots=\"1\"><TestLeaf ID=\"2\" Value=\"6\" Ref=\" -2\"/></TestRoot>")),
              "\nElement 'TestRoot' (ID=1) - \nElement 'TestLeaf' (ID=2) - reference Attribute='Ref' - Invalid ID reference: ' -2'");
}

// Identifiers far beyond the element count live apart from the dense ones until the document
// has grown enough to cover them; either way they resolve and stay unique.
TEST(XsdDocument, IdentifiersFarApartResolveAndStayUnique) {
    // The document holds a leaf with ID 70001 first, filler leaves 2 to 1301, and then a leaf with
    // lastId that refers to 70001. Slots is 1302, and with the root that makes 1303 elements, far
    // fewer than 70001.
    auto document = [](int lastId) {
        const int filler = 1300;
        std::string body = "<TestLeaf ID=\"70001\" Value=\"7\"/>";
        for (int id = 2; id < 2 + filler; ++id) body += "<TestLeaf ID=\"" + std::to_string(id) + "\" Value=\"0\"/>";
        body += "<TestLeaf ID=\"" + std::to_string(lastId) + "\" Value=\"9\" Ref=\"70001\"/>";
        return Doc("<TestRoot ID=\"1\" Slots=\"" + std::to_string(filler + 2) + "\">" + body + "</TestRoot>");
    };
    // 70500 is unused, so the last leaf loads and its reference finds the first leaf.
    auto root = Load<TestRoot>(document(70500));
    ASSERT_EQ(root->slots.size(), 1302u);
    EXPECT_EQ(static_cast<TestLeaf&>(*root->slots.back()).ref.Get(), root->slots.front().get());
    // Giving the last leaf 70001 as well must be caught as a duplicate, even with 1300 IDs between
    // the two.
    EXPECT_EQ(LoadFailure(document(70001)), "More than one object has the ID 70001. IDs must be unique.");
}

// Leaves with identifiers first, first + 1, ..., some 30 bytes each: a few thousand lie beyond
// the first pieces a stream is parsed in.
std::string Leaves(int first, int count, const std::string& attributes = "Value=\"0\"") {
    std::string body;
    for (int id = first; id < first + count; ++id)
        body += "<TestLeaf ID=\"" + std::to_string(id) + "\" " + attributes + "/>";
    return body;
}

// A stream is read while it is parsed, yet a document reads and fails as when it is parsed whole
// first: references to elements the parser has not reached, attributes only later elements have,
// elements released before the parser reached their end, and which failure comes first.
TEST(XsdDocument, StreamsReadAsDocumentsParsedFirst) {
    // 5000 leaves of about 30 bytes each, roughly 150 KB, so most of the document is still ahead
    // of the parser when reading starts.
    const int n = 5000;
    // Slots is n + 2 = 5002: the first leaf, the n filler leaves and the last one.
    const std::string slots = "<TestRoot ID=\"1\" Slots=\"" + std::to_string(n + 2) + "\">";
    // A reference to the last leaf and one back from it; and a name, which only the last leaf
    // has, though the reader asked every leaf before it for one.
    const std::string far = Doc(slots + "<TestLeaf ID=\"2\" Value=\"1\" Ref=\"" + std::to_string(n + 3) + "\"/>" +
                                Leaves(3, n) + "<TestLeaf ID=\"" + std::to_string(n + 3) +
                                "\" Name=\"last\" Value=\"9\" Ref=\"2\"/></TestRoot>");
    // The first leaf (ID 2) refers forward to ID n + 3 = 5003, the last leaf, which refers back to
    // 2. Only the last leaf has a Name.
    for (bool parsedFirst : {false, true}) {
        auto root = Load<TestRoot>(far, parsedFirst);
        ASSERT_EQ(root->slots.size(), static_cast<std::size_t>(n + 2));
        auto& first = static_cast<TestLeaf&>(*root->slots.front());
        auto& last = static_cast<TestLeaf&>(*root->slots.back());
        EXPECT_EQ(first.ref.Get(), &last);
        EXPECT_EQ(last.ref.Get(), &first);
        EXPECT_EQ(last.value, 9);
        EXPECT_EQ(last.GetName(), "last");
    }

    const std::string broken = "</TestRoot></XSD";  // cut before its end, far from where reading failed
    // 5003, the ID just after the filler leaves 3 to 5002.
    const std::string late = std::to_string(n + 3);
    struct Case {
        const char* name;
        std::string document;
        std::string message;
    };
    // The first two cases show that a parse failure and a duplicate ID are both reported ahead of
    // the earlier bad Value. In the nested-root case, the Slots="0" root leaves IDs 3 to 5002 and
    // one element without an ID unread. The Ref to 5002 points into that released subtree. Inside
    // a Null element the same IDs may appear twice, even 2, without a clash.
    const Case cases[] = {
        {"a parse failure after a read failure",
         "<XSD Version=\"5.5\">" + slots + "<TestLeaf ID=\"2\" Value=\"abc\"/>" + Leaves(3, n) + broken,
         "unclosed token at line 1, column "},
        {"a duplicate identifier after a read failure",
         Doc(slots + "<TestLeaf ID=\"2\" Value=\"abc\"/>" + Leaves(3, n) + Leaves(3, 1) + "</TestRoot>"),
         "More than one object has the ID 3. IDs must be unique."},
        {"an identifier that is no number after the read",
         Doc("<TestRoot ID=\"1\" Slots=\"0\"/>" + Leaves(3, n) + "<TestLeaf ID=\"x\"/>"),
         "The ID 'x' is not a number"},
        {"an attribute only a later element has",
         Doc(slots + "<TestLeaf ID=\"2\" Name=\"a\"/>" + Leaves(3, n, "Name=\"b\"") + "<TestLeaf ID=\"" + late +
             "\" Value=\"1\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - \nElement 'TestLeaf' (ID=2) - Attribute='Value' - Attribute missing"},
        {"unread elements beyond the parser when their parent was read",
         Doc("<TestRoot ID=\"1\" Slots=\"1\"><TestRoot ID=\"2\" Slots=\"0\">" + Leaves(3, n) +
             "<TestLeaf Value=\"0\"/></TestRoot></TestRoot>"),
         ""},
        {"a reference to an element released before the parser reached it",
         Doc("<TestRoot ID=\"1\" Slots=\"2\"><TestRoot ID=\"2\" Slots=\"0\">" + Leaves(3, n) +
             "</TestRoot><TestLeaf ID=\"" + late + "\" Value=\"0\" Ref=\"" + std::to_string(n + 2) +
             "\"/></TestRoot>"),
         "\nElement 'TestRoot' (ID=1) - \nElement 'TestLeaf' (ID=" + late + ") - reference Attribute='Ref' - The element "
         "of Element 'TestLeaf' (ID=" + std::to_string(n + 2) + ") was released before it was read"},
        {"the content of a Null element, which nothing indexes",
         Doc("<TestRoot ID=\"1\" Slots=\"2\"><Null>" + Leaves(2, n) + Leaves(2, n) + "</Null><TestLeaf ID=\"2\" "
             "Value=\"0\"/></TestRoot>"),
         ""},
    };
    for (const Case& c : cases) {
        const std::string streamed = LoadFailure(c.document);
        EXPECT_EQ(streamed, LoadFailure(c.document, true)) << c.name;
        // Only the start of each message is fixed, because a parse failure's column depends on the
        // text; an empty expected message matches anything, and then only agreement between the
        // modes is checked.
        EXPECT_EQ(streamed.substr(0, c.message.size()), c.message) << c.name;
    }
    std::string unread;
    for (int id = 3; id < n + 3; ++id) unread += std::to_string(id) + ", ";
    // cases[4] is the nested-root case; its leaves 3 to 5002 are listed in order, then the one
    // without an ID.
    EXPECT_EQ(LoadFailure(cases[4].document), "The objects with the following ID(s) did not get loaded: " + unread + "<No ID>");
}

TEST(XsdDocument, ForwardReferencesAndContainedObjects) {
    // A forward reference read later as an owned child loads normally.
    auto root = Load<TestRoot>(Doc("<TestRoot ID=\"1\" Slots=\"2\"><TestLeaf ID=\"2\" Value=\"1\" Ref=\"3\"/>"
                                   "<TestLeaf ID=\"3\" Value=\"2\" Ref=\"\"/></TestRoot>"));
    // The first leaf's Ref="3" resolves to the leaf that the root reads next as its second child.
    auto& first = static_cast<TestLeaf&>(*root->slots[0]);
    auto& second = static_cast<TestLeaf&>(*root->slots[1]);
    EXPECT_EQ(first.ref.Get(), &second);
    EXPECT_EQ(second.value, 2);
    EXPECT_EQ(second.ref.Get(), root.get());  // an empty reference is the root object
    // As a contained object it cannot be read: the writer writes it, the reader refuses it.
    TestContainer container;
    // The container writes a Ref to its leaf (ID 2) before the leaf itself, and the reader then
    // refuses the contained read.
    EXPECT_EQ(LoadFailure<TestContainer>(SaveDocument(container, false).text),
              "\nElement 'TestContainer' (ID=1) - Contained object Element 'TestLeaf' (ID=2) had already been loaded");
}

TEST(XsdDocument, ObjectsDeletedWhileLoadingAreNotReferencedOrNotified) {
    // The log outlives a load, so it is cleared before this one fills it.
    TestLeaf::NotifiedLog().clear();
    // TestDeleter deletes "victim" (a child of a tree root); the later leaf's reference reads null.
    auto doc = Doc("<TestRoot ID=\"1\" Slots=\"3\"><TreeRoot ID=\"2\" Children=\"1\"><TestLeaf ID=\"3\" Name=\"victim\" "
                   "Value=\"1\"/></TreeRoot><TestDeleter ID=\"4\" Victim=\"3\"/><TestLeaf ID=\"5\" Name=\"after\" "
                   "Value=\"2\" Ref=\"3\"/></TestRoot>");
    // TreeRoot reads its children through ReadChild<xxObject>, which the leaf is.
    auto loaded = Load<TestRoot>(doc);
    auto& after = static_cast<TestLeaf&>(*loaded->slots[2]);
    EXPECT_EQ(after.ref.Get(), nullptr);
    // The deleted leaf is also gone from its tree root, which is left with no children.
    EXPECT_EQ(static_cast<xxTreeRoot&>(*loaded->slots[0]).NumChildren(), 0u);
    EXPECT_EQ(TestLeaf::NotifiedLog(), std::vector<std::string>{"after"});  // no attributes then
}

TEST(XsdDocument, NotificationInCreationOrderOnce) {
    TestLeaf::NotifiedLog().clear();
    Load<TestRoot>(Doc("<TestRoot ID=\"1\" Slots=\"3\"><TestLeaf ID=\"2\" Name=\"a\" Value=\"1\" Ref=\"4\"/>"
                       "<TestLeaf ID=\"3\" Name=\"b\" Value=\"1\"/><TestLeaf ID=\"4\" Name=\"c\" Value=\"1\"/></TestRoot>"));
    // Leaf a refers forward to c, yet the notifications follow creation order a, b, c, with each
    // leaf notified once.
    EXPECT_EQ(TestLeaf::NotifiedLog(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(XsdDocument, ClassVersionsFollowTheDocument) {
    TestSink sink;
    sink.Fill(0);
    std::string text = SaveDocument(sink, false).text;
    // Saved in a 5.5 document, the class loads as version 2.
    EXPECT_EQ(Load<TestSink>(text)->loadedVersion, 2u);
    // In a "5.0" document the class is unknown: its Load reads the old layout without "Newer".
    std::string old = text;
    // 13 is the length of Version="5.5": seven letters, the "=" sign, and the five characters of
    // "5.5" with its quotes.
    old.replace(old.find("Version=\"5.5\""), 13, "Version=\"5.0\"");
    auto back = Load<TestSink>(old);
    EXPECT_EQ(back->loadedVersion, 0u);
    EXPECT_EQ(back->newer, 0);
}

// ---- typed and list reads ------------------------------------------------------------------------

std::string Probe(const std::string& attributes, const std::function<void(xxInput&)>& read) {
    // Loads a one-element document whose probe runs read; attributes go straight into the probe's
    // element. Returns the failure text, "" on success.
    TestProbe::onLoad = read;
    std::string failure = LoadFailure<TestProbe>(Doc("<TestProbe ID=\"1\" " + attributes + "/>"));
    // Cleared so that later probe loads read nothing.
    TestProbe::onLoad = nullptr;
    return failure;
}

TEST(XsdReads, CompressedValueLists) {
    struct Case {
        const char* text;
        std::vector<int> values;
        const char* failure;
    };
    // Each item is a value, or "xN" for N more copies of the item before it: "2,x2" is 2, 2, 2,
    // and "2,x0" is just 2. Empty items are skipped, so ",,x3" still opens with a repeat and
    // fails. Items read before a failure stay in the list, as {1} shows.
    const Case cases[] = {
        {"5,x3,7", {5, 5, 5, 5, 7}, ""},
        {"2,x2", {2, 2, 2}, ""},
        {"2,x0", {2}, ""},
        {"", {}, ""},
        {",,3,,", {3}, ""},
        {"x3", {}, "array Attribute='A' - Unable to convert the value 'x3' for type Compressed Array: Error: repeat "
                   "instruction found in first item."},
        {",,x3", {}, "array Attribute='A' - Unable to convert the value 'x3' for type Compressed Array: Error: repeat "
                     "instruction found in first item."},
        {"1,xabc", {1}, "array Attribute='A' - Unable to convert the value 'abc' for type unsigned int: Error: not a number"},
        {"1,x4000000000", {1}, "array Attribute='A' - Repeated items exceed what the document can hold"},
        {"1,2.5", {1}, "array Attribute='A' - Unable to convert the value '2.5' for type int: Error: not a number"},
    };
    for (const Case& c : cases) {
        // Both lists start with 99, and no expected result keeps it, so a read replaces what the
        // list held.
        std::vector<int> v{99};
        qor::deque<int> q{99};
        std::string f = Probe(std::string("A=\"") + c.text + "\"", [&](xxInput& in) { in.ReadArray("A", v); });
        std::string prefix = std::string("\nElement 'TestProbe' (ID=1) - ");
        // failure[0] is nonzero only for a non-empty text, and each failure carries the probe's
        // element context in front.
        EXPECT_EQ(f, c.failure[0] ? prefix + c.failure : "") << c.text;
        EXPECT_EQ(v, c.values) << c.text;
        // The deque read must give the same values; its failure text is not checked.
        Probe(std::string("A=\"") + c.text + "\"", [&](xxInput& in) { in.ReadArray("A", q); });
        EXPECT_EQ(std::vector<int>(q.begin(), q.end()), c.values) << c.text;
    }
}

// What the lists of one load hold is bounded by the document's size: 8 MiB and 16 bytes for each
// byte of its attribute texts. Items cost what they occupy, references 64 bytes each.
TEST(XsdReads, ListsAreBoundedByTheDocumentSize) {
    const std::string exceeds = "Repeated items exceed what the document can hold";
    const std::string padding = " P=\"" + std::string(65536, 'p') + "\"";
    std::vector<int> ints, more;
    std::vector<double> doubles;
    std::vector<xxObject*> objects;
    xxPointerCollection<xxObject> references(objects);
    struct Case {
        const char* name;
        std::string attributes;
        std::function<void(xxInput&)> read;
        std::string failure;
    };
    auto readInts = [&](xxInput& in) { in.ReadArray("A", ints); };
    // runs(n) builds n runs "2+0", each the null entry and the probe, declared as 2n items. 120000
    // runs cost 120000 × 128 = 15360000 against about 8388608 + 16 × 480011 = 16068784. 140000
    // runs cost 17920000 against about 17348784.
    auto runs = [](int n) {
        std::string text = "R=\"ci(" + std::to_string(2 * n) + "):";
        for (int i = 0; i < n; ++i) text += "2+0,";
        return text + "\"";
    };
    // The floor is 8388608 bytes. 2000000 ints × 4 = 8000000 fit, but 2200000 × 4 = 8800000 do
    // not, unless the 65536-byte padding adds 1048576. 1100000 doubles × 8 = 8800000 fail. Two
    // lists of 6000000 bytes fail at the second, because the charge adds up over a load. 130000
    // references × 64 = 8320000 fit; 140000 × 64 = 8960000 do not.
    const Case cases[] = {
        {"8 MB of ints", "A=\"1,x1999999\"", readInts, ""},
        {"8.8 MB of ints", "A=\"1,x2199999\"", readInts, "array Attribute='A' - " + exceeds},
        {"8.8 MB of ints in a larger document", "A=\"1,x2199999\"" + padding, readInts, ""},
        {"8.8 MB of doubles", "A=\"1,x1099999\"", [&](xxInput& in) { in.ReadArray("A", doubles); },
         "array Attribute='A' - " + exceeds},
        {"two lists of 6 MB",
         "A=\"1,x1499999\" B=\"1,x1499999\"",
         [&](xxInput& in) {
             in.ReadArray("A", ints);
             in.ReadArray("B", more);
         },
         "array Attribute='B' - " + exceeds},
        {"8.3 MB of references", "R=\"ci(130000):130000x1\"",
         [&](xxInput& in) { in.ReadReferenceCollection("R", references); }, ""},
        {"9 MB of references", "R=\"ci(140000):140000x1\"",
         [&](xxInput& in) { in.ReadReferenceCollection("R", references); },
         "reference array Attribute='R' - " + exceeds},
        // Runs of two (null and the probe), 4 bytes for 128: within 16 per byte of themselves
        // and the floor, or not.
        {"15 MB of runs", runs(120000), [&](xxInput& in) { in.ReadReferenceCollection("R", references); }, ""},
        {"18 MB of runs", runs(140000), [&](xxInput& in) { in.ReadReferenceCollection("R", references); },
         "reference array Attribute='R' - " + exceeds},
    };
    for (const Case& c : cases) {
        const std::string failure = Probe(c.attributes, c.read);
        EXPECT_EQ(failure, c.failure.empty() ? "" : "\nElement 'TestProbe' (ID=1) - " + c.failure) << c.name;
    }

    // A run over elements the parser has not reached yet is charged as it reaches them, so a
    // list before what it lists may hold what the whole document allows (13 MB here).
    const int n = 200000;
    std::vector<std::unique_ptr<TestLeaf>> leaves;
    // R is read first, while the leaves it lists are still ahead in a stream. The leaves are then
    // read as children, so the references resolve.
    TestProbe::onLoad = [&](xxInput& in) {
        in.ReadReferenceCollection("R", references);
        leaves.clear();
        for (int k = 0; k < n; ++k) leaves.push_back(in.ReadChild<TestLeaf>());
    };
    // The run "200000+2" covers IDs 2 to 200001, which is every leaf. At 64 bytes each that is
    // 12800000 bytes, more than the floor and R's own short text allow.
    const std::string ahead = Doc("<TestProbe ID=\"1\" R=\"ci(" + std::to_string(n) + "):" + std::to_string(n) +
                                  "+2\">" + Leaves(2, n) + "</TestProbe>");
    for (bool parsedFirst : {false, true}) {
        EXPECT_EQ(LoadFailure<TestProbe>(ahead, parsedFirst), "") << parsedFirst;
        // objects lives outside the hook, so it holds the list from the latest load.
        EXPECT_EQ(objects.size(), static_cast<std::size_t>(n));
    }
    TestProbe::onLoad = nullptr;
}

TEST(XsdReads, BoolListsAndBitVectors) {
    struct Case {
        const char* text;
        std::vector<bool> values;
        bool fails;
    };
    // Without commas each character is one value, so "101" is three values; with commas each item
    // is one value.
    const Case cases[] = {
        {"1", {true}, false},          {"10", {true, false}, false},        {"101", {true, false, true}, false},
        {"1,0,1", {true, false, true}, false}, {"1,0", {true, false}, false}, {"", {}, false},
        {"1,", {true}, true},  // two characters: one value each, and "," is none
    };
    for (const Case& c : cases) {
        std::vector<bool> v;
        qor::deque<bool> q;
        std::string f = Probe(std::string("A=\"") + c.text + "\"", [&](xxInput& in) {
            in.ReadArray("A", v);
        });
        // Only whether a failure occurs is checked, and the values read before it must still
        // match.
        EXPECT_EQ(!f.empty(), c.fails) << c.text << f;
        EXPECT_EQ(v, c.values) << c.text;
        Probe(std::string("A=\"") + c.text + "\"", [&](xxInput& in) { in.ReadArray("A", q); });
        EXPECT_EQ(std::vector<bool>(q.begin(), q.end()), c.values) << c.text;
    }
    // A missing attribute carries the list context and the plain string read's.
    std::vector<bool> v;
    EXPECT_EQ(Probe("B=\"1\"", [&](xxInput& in) { in.ReadArray("B2", v); }),
              "\nElement 'TestProbe' (ID=1) - array Attribute='B2' - Attribute='B2' - Unknown attribute class");
}

TEST(XsdReads, PlainDefaultAndStringReads) {
    int value = 0;
    // B is absent, so the default 17 is taken.
    EXPECT_EQ(Probe("A=\"3\"", [&](xxInput& in) { in.ReadValue("B", value, 17); }), "");
    EXPECT_EQ(value, 17);
    // A present but unreadable value fails even when a default is given, with "optional" in the
    // context.
    EXPECT_EQ(Probe("A=\"3\" B=\"x\"", [&](xxInput& in) { in.ReadValue("B", value, 17); }),
              "\nElement 'TestProbe' (ID=1) - optional Attribute='B' - Unable to convert the value 'x' for type int: "
              "Error: not a number");
    EXPECT_EQ(Probe("A=\"3\"", [&](xxInput& in) { in.ReadValue("A", value); }), "");
    EXPECT_EQ(value, 3);
    // Present in the document, missing here.
    EXPECT_EQ(Probe("A=\"3\"", [&](xxInput& in) {
                  in.ReadValue("A", value);
                  in.ReadChild<xxObject>();
              }),
              "\nElement 'TestProbe' (ID=1) - None, or too few, child Elements provided");
    std::vector<std::string> strings{"kept"};
    EXPECT_EQ(Probe("S=\"a\\,b,,c\\\\\"", [&](xxInput& in) { in.ReadArray("S", strings); }), "");
    EXPECT_EQ(strings, (std::vector<std::string>{"kept", "a,b", "c\\"}));  // appends, as specified
    std::string s;
    // An absent string takes its default as well.
    EXPECT_EQ(Probe("A=\"3\"", [&](xxInput& in) { in.ReadValue("Q", s, "dflt"); }), "");
    EXPECT_EQ(s, "dflt");
    // A null name is no attribute: the default, or a failure naming no attribute.
    int n = 5;
    EXPECT_EQ(Probe("A=\"3\"", [&](xxInput& in) { in.ReadValue(nullptr, n, 7); }), "");
    EXPECT_EQ(n, 7);
    EXPECT_EQ(Probe("A=\"3\"", [&](xxInput& in) { in.ReadValue(nullptr, n); }),
              "\nElement 'TestProbe' (ID=1) - Attribute='' - Unknown attribute class");
    std::vector<const xxPropertyBase*> templates{nullptr, nullptr};
    // The empty item is skipped, so four names give three entries and the two starting nulls are
    // replaced. A repeated name gives the same pointer.
    EXPECT_EQ(Probe("T=\"Charge,Nope,,Charge\"", [&](xxInput& in) { in.ReadPropertyTemplates("T", templates); }), "");
    ASSERT_EQ(templates.size(), 3u);
    EXPECT_NE(templates[0], nullptr);
    EXPECT_EQ(templates[1], nullptr);  // unknown names stay null entries
    EXPECT_EQ(templates[2], templates[0]);
}

TEST(XsdReads, ReferenceCollections) {
    // The probe is object 1 and holds leaves 2 to 5, whose values are their IDs.
    auto read = [](const std::string& refs, std::vector<int>& ids) {
        TestProbe::onLoad = [&](xxInput& in) {
            // The list starts with a null entry, and no expected result keeps it, so the read
            // replaces the list.
            std::vector<xxObject*> objects{nullptr};
            xxPointerCollection<xxObject> c(objects);
            in.ReadReferenceCollection("R", c);
            std::vector<std::unique_ptr<TestLeaf>> leaves;
            // The leaves are read as children after the collection, so that IDs 2 to 5 exist. Each
            // is freed when the hook returns, after its value has been taken.
            for (int k = 0; k < 4; ++k) leaves.push_back(in.ReadChild<TestLeaf>());
            ids.clear();
            for (xxObject* o : objects) {
                auto* leaf = dynamic_cast<TestLeaf*>(o);
                // 0 for a null entry, a leaf's value (its ID) for a leaf, and 1 for any other
                // object, here the probe.
                ids.push_back(!o ? 0 : leaf ? leaf->value : 1);
            }
        };
        std::string doc = Doc("<TestProbe ID=\"1\" R=\"" + refs +
                              "\"><TestLeaf ID=\"2\" Value=\"2\"/><TestLeaf ID=\"3\" Value=\"3\"/>"
                              "<TestLeaf ID=\"4\" Value=\"4\"/><TestLeaf ID=\"5\" Value=\"5\"/></TestProbe>");
        std::string failure = LoadFailure<TestProbe>(doc);
        TestProbe::onLoad = nullptr;
        return failure;
    };
    const std::string context = "\nElement 'TestProbe' (ID=1) - reference array Attribute='R' - ";
    struct Case {
        const char* text;
        std::vector<int> ids;
        std::string failure;
    };
    // "ci(n):" declares n items. "kxI" is k copies of ID I, "k+I" is k IDs counting up from I, and
    // a bare number is one ID. So "ci(10):2x2,3+3,0,4x0" is 2, 2, 3, 4, 5, 0 and four more 0s. The
    // count only sizes the list, but it must be positive and fit, and the items may not exceed it.
    // Format errors come as E_FAIL; bound and ID failures carry the reference array context.
    const Case cases[] = {
        {"2,0,3,2", {2, 0, 3, 2}, ""},
        {",,2,", {2}, ""},
        {"ci(3):2x5,1", {5, 5, 1}, ""},
        {"ci(10):2x2,3+3,0,4x0", {2, 2, 3, 4, 5, 0, 0, 0, 0, 0}, ""},
        {"ci(3):2+0,2", {0, 1, 2}, ""},
        {"ci(2000000000):1", {1}, ""},  // the count only sizes the list
        {"ci(0):1", {}, "E_FAIL: Invalid format - expected element count."},
        {"ci(99999999999):1", {}, "E_FAIL: Invalid format - expected element count."},
        {"ci3):1", {}, "E_FAIL: Invalid format - expected \"(\"."},
        {"ci(3)1", {}, "E_FAIL: Invalid format - expected \":\"."},
        {"ci(3):0x1", {}, "E_FAIL: Invalid format - expected repeat count."},
        {"ci(3):-2+1", {}, "E_FAIL: Invalid format - expected repeat count."},
        {"ci(1):2000000000x1", {}, "E_FAIL: Invalid format - more references than the element count."},
        {"ci(2):2+2147483647", {}, "E_FAIL: Invalid format - identifier run out of range."},
        {"ci(2000000000):2000000000x1", {}, context + "Repeated items exceed what the document can hold"},
        {"2,9", {}, context + "Invalid ID reference: '9'"},
        {"ci(2):2x9", {}, context + "Invalid ID reference: '9'"},
    };
    for (const Case& c : cases) {
        std::vector<int> ids;
        EXPECT_EQ(read(c.text, ids), c.failure) << c.text;
        // Values are compared only when the read succeeds.
        if (c.failure.empty()) {
            EXPECT_EQ(ids, c.ids) << c.text;
        }
    }
}

}  // namespace
