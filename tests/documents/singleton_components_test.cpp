// The periodic-table and bead-type components: they move the process's table and bead types,
// not a document, and a failed import leaves them as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/atomistic.h"
#include "datamodel/bead_types.h"
#include "datamodel/periodic_table.h"
#include "documents/singleton_components.h"
#include "frame/clsids.h"
#include "host/documents.h"
#include "host/streams.h"
#include "support/host_doubles.h"
#include "support/library_components.h"
#include "support/recording_stream.h"

namespace cartovane {
namespace {

// ProgIDs by which CreateConnected makes each component: kTable moves the periodic table and
// kBeads the bead types.
constexpr char kTable[] = "SDCartovane.PeriodicTableImportExport";
constexpr char kBeads[] = "SDCartovane.BeadTypesImportExport";

class SingletonComponents : public ::testing::Test {
protected:
    // The table and the bead types belong to the process, not to a document. Both are reset before
    // each test and again after it, or one test's imports or added beads would reach the next.
    void SetUp() override {
        cvtest::RegisterLibraryComponents();
        root = cvtest::TestContainerRoot::Create();
        // Cleared so that any description checked later comes from this test's own calls.
        Cfx::ClearLastError();
        xxPeriodicTable::Reset();
        xxBeadTypeManager::Reset();
    }
    void TearDown() override {
        xxPeriodicTable::Reset();
        xxBeadTypeManager::Reset();
    }

    // What the component exports, with a document root or none.
    std::string Export(const char* progId, ISBDocumentRoot* document = nullptr) {
        // Exports into a memory stream with an empty VARIANT of arguments. The EXPECT records a
        // failed export, but the bytes written so far are still returned.
        CfxComPtr<ISBStream> stream = host::CreateMemoryStream();
        EXPECT_EQ(cvtest::CreateConnected<ISBExporter>(progId, *root.Get())->Export(stream.Get(), document, VARIANT{}), S_OK)
            << Cfx::GetLastError().description;
        std::vector<char> bytes = host::MemoryStreamBytes(stream.Get());
        return {bytes.begin(), bytes.end()};
    }
    HRESULT Import(const char* progId, const std::string& text, ISBDocumentRoot* document = nullptr) {
        // The text goes in as raw bytes, and the component's HRESULT is returned for the caller to
        // check.
        CfxComPtr<ISBStream> stream = host::CreateMemoryStream(std::vector<char>(text.begin(), text.end()));
        return cvtest::CreateConnected<ISBImporter>(progId, *root.Get())->Import(stream.Get(), document, VARIANT{});
    }
    static void AddBeads() {
        // W gets mass 72 and blue, and C1 keeps the defaults. The exported manager then reads
        // Children="2" with W's Mass="72", which later tests rewrite.
        auto& a = xxBeadTypeManager::Instance().CreateChild<xxBeadType>();
        a.SetName("W");
        a.SetMass(72.0);
        a.SetColor(xxColor(0, 0, 0xFF));
        xxBeadTypeManager::Instance().CreateChild<xxBeadType>().SetName("C1");
    }
    // The element of that name, with its isotopes.
    static std::string ElementText(const std::string& table, const std::string& name) {
        // Finds the name, then the last <Element start tag before it. A start tag ending in />
        // closes the element; otherwise the element runs to the first </Element> after it, and
        // that tag's 10 characters are added so the closing tag is kept.
        const auto begin = table.rfind("<Element ", table.find("Name=\"" + name + "\""));
        const auto close = table.find('>', begin);
        const auto end = table[close - 1] == '/' ? close + 1 : table.find("</Element>", begin) + 10;
        return table.substr(begin, end - begin);
    }
    static std::string Replace(std::string text, const std::string& from, const std::string& to) {
        // Replaces only the first occurrence, and returns the text unchanged when from is absent.
        const auto at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    }

    CfxComPtr<cvtest::TestContainerRoot> root;
};

TEST_F(SingletonComponents, ExportsNameTheirDocumentElementsAndRoundTripUnchanged) {
    AddBeads();
    CfxComPtr<host::Model3dDocument> document = host::Model3dDocument::Create(kAtomistic3dDocumentProgID);
    const struct {
        const char* progId;
        const char* element;
    } cases[] = {{kTable, "PTData"}, {kBeads, "BeadTypeData"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progId);
        // The text exported with a document is imported, then exported again without one. The two
        // must match byte for byte, so the document changes nothing in what is written.
        const std::string first = Export(c.progId, static_cast<ISBDocumentRoot*>(document.Get()));
        // The document element is named after the component and carries a Version attribute.
        EXPECT_NE(first.find(std::string("<") + c.element + " Version=\"5.5\""), std::string::npos) << first.substr(0, 200);
        ASSERT_EQ(Import(c.progId, first), S_OK) << Cfx::GetLastError().description;
        EXPECT_EQ(Export(c.progId), first);
    }
    // After the round trips the manager still holds the two beads AddBeads made, and the table its
    // 119 elements: an import replaces rather than adds.
    EXPECT_EQ(xxBeadTypeManager::Instance().NumChildren(), 2u);
    EXPECT_EQ(xxElementFactory::Instantiate().NumChildren(), 119u);
}

TEST_F(SingletonComponents, AnImportedTableIsWhatAtomsAndLookupsSee) {
    const std::string table = Export(kTable);
    const std::string carbon = "Name=\"Carbon\"";
    ASSERT_NE(table.find(carbon), std::string::npos);
    // Only carbon, with another mass and radius: the other elements stay.
    std::string element = ElementText(table, "Carbon");
    // Carbon's mass goes from 12.011 to 13.5 and its covalent radius from 0.76 to 0.9. The next
    // line changes the isotope whose mass is 13.0033548378 to 13.25.
    element = Replace(Replace(element, "Mass=\"12.011\"", "Mass=\"13.5\""), "CovalentRadius=\"0.76\"", "CovalentRadius=\"0.9\"");
    element = Replace(element, "Mass=\"13.0033548378\"", "Mass=\"13.25\"");
    // The header's child count goes from 119 to 1 to match the single element. The tail is
    // everything from the last </PeriodicTable>.
    const std::string head = Replace(table.substr(0, table.find("<Element")), "Children=\"119\"", "Children=\"1\"");
    const std::string tail = table.substr(table.rfind("</PeriodicTable>"));
    ASSERT_EQ(Import(kTable, head + element + tail), S_OK) << Cfx::GetLastError().description;

    xxAtom3d atom;
    // Atoms, symbol lookups in either letter case, lookups by number and the factory's own element
    // all see the new carbon. Oxygen, not in the import, keeps 15.999.
    atom.SetElement("C");
    EXPECT_EQ(atom.GetElement().mass, 13.5);
    EXPECT_EQ(atom.GetElement().covalentRadius, 0.9);
    EXPECT_EQ(xxElementFactory::GetElement("c").mass, 13.5);
    EXPECT_EQ(xxElementFactory::GetElementByType(8).mass, 15.999);
    EXPECT_EQ(xxElementFactory::Instantiate().ElementOf(6).GetMass(), 13.5);
    // Its isotopes too.
    atom.SetIsotope(13);
    // Isotope 13 takes its new mass. Isotope 14 and oxygen's isotope 18, left as they were, keep
    // theirs.
    EXPECT_EQ(atom.GetMass(), 13.25);
    ASSERT_NE(xxElementFactory::GetElement("C").FindIsotope(14), nullptr);
    EXPECT_EQ(xxElementFactory::GetElement("C").FindIsotope(14)->mass, 14.003241988);
    EXPECT_EQ(xxElementFactory::GetElement("O").FindIsotope(18)->mass, 17.9991604);
}

TEST_F(SingletonComponents, FailedImportsLeaveTheProcessDataAsItWas) {
    AddBeads();
    // The baseline texts that every failed import is checked against.
    const std::string table = Export(kTable), beads = Export(kBeads);
    const std::string carbonElement = ElementText(table, "Carbon");
    const std::string tableTail = table.substr(table.rfind("</PeriodicTable>"));
    const std::string tableHead = Replace(table.substr(0, table.find("<Element")), "Children=\"119\"", "Children=\"1\"");
    const std::string twoHead = Replace(tableHead, "Children=\"1\"", "Children=\"2\"");
    // Gives each ID attribute in turn a new number, counting up from id, so pasted copies do not
    // reuse identifiers already in the table.
    auto renumbered = [](std::string text, int id) {
        for (auto at = text.find("ID=\""); at != std::string::npos; at = text.find("ID=\"", at + 1))
            text.replace(at + 4, text.find('"', at + 4) - (at + 4), std::to_string(id++));
        return text;
    };
    // The same element again under an identifier of its own.
    const std::string again = renumbered(carbonElement, 90000);
    // Carbon with its first isotope twice.
    std::string isotopeTwice = carbonElement;
    // The first <Isotope .../> is copied with fresh IDs from 95000 and inserted before itself.
    // Carbon's Children goes from 3 to 4 to count it.
    const auto isotope = isotopeTwice.find("<Isotope ");
    isotopeTwice.insert(isotope, renumbered(isotopeTwice.substr(isotope, isotopeTwice.find("/>", isotope) + 2 - isotope), 95000));
    isotopeTwice = Replace(isotopeTwice, "Children=\"3\"", "Children=\"4\"");
    // Carbon, or the bead types, with one more child: an object of a class the table or the
    // manager does not hold.
    auto carbonWith = [&](const std::string& child) {
        // Carbon's child count goes from 3 to 4, and the extra child goes just before its closing
        // tag inside the one-element table.
        std::string element = Replace(carbonElement, "Children=\"3\"", "Children=\"4\"");
        return tableHead + element.insert(element.rfind("</Element>"), child) + tableTail;
    };
    auto beadsWith = [&](const std::string& child) {
        // Likewise for the bead types: 2 becomes 3, and the child goes before </BeadTypeManager>.
        std::string text = Replace(beads, "Children=\"2\"", "Children=\"3\"");
        return text.insert(text.rfind("</BeadTypeManager>"), child);
    };
    // Carbon with one attribute value rewritten, inside the one-element table.
    auto carbonValue = [&](const std::string& from, const std::string& to) {
        return tableHead + Replace(carbonElement, from, to) + tableTail;
    };
    const std::string parsePrefix = "Unable to parse periodic table data as valid XML - ";
    // Each of these inputs fails the import: unreadable XML, a document of the other kind, an
    // atomic number of 119, a duplicate, an object of the wrong class, or a value that is not a
    // finite number. An unreadable table's text starts with parsePrefix and goes on with the
    // parser's words; unreadable bead types report the parser's words alone.
    const struct Case {
        const char* what;
        const char* progId;
        std::string text;
        std::string description;  // a prefix when it ends in " - ", else a part
    } cases[] = {
        {"empty table", kTable, "", parsePrefix},
        {"not XML into the table", kTable, "<PTData", parsePrefix},
        {"not XML into the bead types", kBeads, "<BeadTypeData", "unclosed token"},
        {"bead types into the table", kTable, beads, "not a PeriodicTable"},
        {"the table into the bead types", kBeads, table, "not a BeadTypeManager"},
        {"element 119", kTable,
         tableHead + Replace(carbonElement, "AtomicNumber=\"6\"", "AtomicNumber=\"119\"") + tableTail, "119"},
        {"element 6 twice", kTable, twoHead + carbonElement + again + tableTail, "element 6 twice"},
        {"an isotope twice", kTable, tableHead + isotopeTwice + tableTail, "isotope 12 of the element 6 twice"},
        {"an atom in an element", kTable, carbonWith("<Atom3d ID=\"96000\" Name=\"C1\" XYZ=\"0,0,0\"/>"),
         "The periodic table's element 6 holds an object of class Atom3d, not an Isotope or OxidationState"},
        {"a tree root in an element", kTable, carbonWith("<TreeRoot ID=\"96000\"/>"), "element 6 holds an object of class TreeRoot"},
        {"an element in an element", kTable,
         carbonWith("<Element ID=\"96000\" Name=\"Nope\" AtomicNumber=\"200\" Symbol=\"Np\"/>"),
         "element 6 holds an object of class Element"},
        {"an atom among the bead types", kBeads, beadsWith("<Atom3d ID=\"96000\" Name=\"C1\" XYZ=\"0,0,0\"/>"),
         "The bead types hold an object of class Atom3d, not a BeadType"},
        {"an element among the bead types", kBeads, beadsWith("<Element ID=\"96000\" AtomicNumber=\"6\"/>"),
         "hold an object of class Element"},
        {"a manager among the bead types", kBeads, beadsWith("<BeadTypeManager ID=\"96000\"/>"),
         "hold an object of class BeadTypeManager"},
        {"a mass out of range", kTable, carbonValue("Mass=\"12.011\"", "Mass=\"1e999\""), "'1e999'"},
        {"a mass that is no number", kTable, carbonValue("Mass=\"12.011\"", "Mass=\"nan\""),
         "gives the element 6 the Mass nan, not a finite number"},
        {"an infinite radius", kTable, carbonValue("CovalentRadius=\"0.76\"", "CovalentRadius=\"-inf\""),
         "element 6 the CovalentRadius -inf"},
        {"an infinite isotope mass", kTable, carbonValue("Mass=\"13.0033548378\"", "Mass=\"inf\""),
         "the isotope 13 of the element 6 the Mass inf"},
        {"a bead mass that is no number", kBeads, Replace(beads, "Mass=\"72\"", "Mass=\"nan\""),
         "The bead type 'W' has the Mass nan, not a finite number"},
    };
    // After each failure both exports must equal the baselines, and carbon must keep 12.011 with
    // isotope 12 at 12.0. So a failed import changes none of the process data, not even in part.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(FAILED(Import(c.progId, c.text)));
        const std::string& d = Cfx::GetLastError().description;
        // A description ending in " - " must start the error text and be followed by the parser's
        // own words.
        if (c.description.ends_with(" - ")) {
            EXPECT_EQ(d.rfind(c.description, 0), 0u) << d;
            EXPECT_GT(d.size(), c.description.size());
        } else {
            EXPECT_NE(d.find(c.description), std::string::npos) << d;
            // Errors found after parsing must not be reported as parse failures.
            EXPECT_EQ(d.find("Unable to parse periodic table"), std::string::npos) << d;
        }
        EXPECT_EQ(Export(kTable), table);
        EXPECT_EQ(Export(kBeads), beads);
        EXPECT_EQ(xxElementFactory::GetElement("C").mass, 12.011);
        EXPECT_EQ(xxElementFactory::GetElement("C").FindIsotope(12)->mass, 12.0);
    }
    // The document element's name is not looked at.
    EXPECT_EQ(Import(kBeads, Replace(Replace(beads, "<BeadTypeData", "<Anything"), "</BeadTypeData>", "</Anything>")), S_OK)
        << Cfx::GetLastError().description;
}

TEST_F(SingletonComponents, ImportedBeadTypesReplaceTheListWhole) {
    AddBeads();
    const std::string two = Export(kBeads);
    xxBeadTypeManager::Reset();
    // Bead types exported as W and C1 replace a list that holds only Old. Afterwards there are
    // two, not three, and Old is gone.
    xxBeadTypeManager::Instance().CreateChild<xxBeadType>().SetName("Old");
    ASSERT_EQ(Import(kBeads, two), S_OK);
    ASSERT_EQ(xxBeadTypeManager::Instance().NumChildren(), 2u);
    EXPECT_EQ(xxBeadTypeManager::Instance().FindBeadType("Old"), nullptr);
    xxBeadType* w = xxBeadTypeManager::Instance().FindBeadType("W");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetMass(), 72.0);
    EXPECT_EQ(w->GetColor(), xxColor(0, 0, 0xFF));
}

TEST_F(SingletonComponents, AFailingStreamFailsTheExport) {
    for (const char* progId : {kTable, kBeads}) {
        SCOPED_TRACE(progId);
        cvtest::RecordingStream stream;
        stream.RecordLastError(true);
        // Writes fail from write 1 on with STG_E_WRITEFAULT, and the export must return that very
        // code.
        stream.FailFrom(cvtest::RecordingStream::Op::Write, 1, STG_E_WRITEFAULT);
        EXPECT_EQ(cvtest::CreateConnected<ISBExporter>(progId, *root.Get())->Export(&stream, nullptr, VARIANT{}),
                  STG_E_WRITEFAULT)
            << Cfx::GetLastError().description;
    }
}

TEST_F(SingletonComponents, NullOutSlotsAreRefused) {
    // Both factories return E_POINTER for a null out slot. The description checked belongs to the
    // last failed call.
    EXPECT_EQ(PeriodicTableImportExport::CreateInstance(nullptr), E_POINTER);
    EXPECT_EQ(BeadTypesImportExport::CreateInstance(nullptr), E_POINTER);
    EXPECT_EQ(Cfx::GetLastError().description, "No pointer supplied for output argument.");
}

}  // namespace
}  // namespace cartovane
