/*
 * Drives the built command-line tool as a child process through popen and checks what it prints
 * and what files it writes. The areas covered are the component listing, help and usage errors,
 * show in text and JSON form, convert between model and document formats, frames of ARC, TRJ and
 * mesoscale runs, mask generation, and the choice between the two library entry points. RunTool
 * runs one shell command with standard error folded into the captured text and returns the pclose
 * status. Tool adds the --library option naming the library under test, and most tests go through
 * it. Tests put their inputs in the gtest temporary directory or a cvtest::TempDir, then compare
 * whole outputs, search them for fragments, or read written files back with Slurp. Within a test,
 * later steps read files that earlier tool runs wrote, so the order of the steps matters.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/formats.h"
#include "support/temp_dir.h"
#include "support/trj_file.h"
#include "support/unwritable_file.h"

namespace {

// Outcome of one tool run. status is the raw pclose result, a wait status rather than an exit
// code, or -1 when popen could not start the shell. Tests that need the exit code decode it with
// WIFEXITED and WEXITSTATUS. output holds standard output and standard error interleaved as the
// pipe delivered them.
struct ToolRun {
    int status;
    std::string output;
};

// Runs the tool with args as they stand, after shell (commands for the shell that runs it)
// when given.
ToolRun RunTool(const std::string& args, const std::string& shell = "") {
    // The shell prefix comes first, so its commands, such as trap or ulimit, apply to the shell
    // that then runs the tool. args is pasted unquoted, so callers pass only paths and options
    // that need no shell quoting. The trailing 2>&1 applies to the last command of the line; when
    // args itself ends in "; :", it redirects the no-op rather than the tool.
    std::string command = shell + std::string(CARTOVANE_TOOL_PATH) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // Starts as -1 with no output, so a popen failure returns a status no test accepts as success.
    ToolRun run{-1, {}};
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    // Reads in chunks of up to 4096 bytes until fread returns 0 at end of output or on a read
    // error. Each chunk is appended with its exact byte count, so zero bytes in the output are
    // kept.
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.output.append(buffer.data(), n);
    // The pipe is drained before pclose waits for the shell. This keeps a tool that writes more
    // than the pipe can buffer from blocking, because something is still reading.
    run.status = pclose(pipe);
    return run;
}

// The same with the library under test.
ToolRun Tool(const std::string& args, const std::string& shell = "") {
    // --library always comes before the remaining arguments here. For example, Tool("components")
    // runs the tool with "--library <library> components 2>&1". Tests that need another option
    // order, or a different or missing library, call RunTool directly.
    return RunTool(std::string("--library ") + CARTOVANE_LIBRARY_PATH + " " + args, shell);
}

// QOR input converted to direct (line feeds only), direct to an XSD document, and that to back.
void ConvertQorThroughXsd(const std::string& input, const std::string& direct, const std::string& xsd,
                          const std::string& back) {
    // The first and third steps both pass UnixFormat=true, so the two QOR files they write can be
    // compared byte for byte. An ASSERT failure returns only from this helper, so the caller keeps
    // running, and its own comparisons then fail on the missing or stale files.
    ToolRun a = Tool("convert " + input + " " + direct + " --arg UnixFormat=true");
    ASSERT_EQ(a.status, 0) << a.output;
    ToolRun b = Tool("convert " + direct + " " + xsd);
    ASSERT_EQ(b.status, 0) << b.output;
    ToolRun c = Tool("convert " + xsd + " " + back + " --arg UnixFormat=true");
    ASSERT_EQ(c.status, 0) << c.output;
}

// Lists the registered components and spot-checks three rows by CLSID, ProgID and description.
TEST(CartovaneTool, ComponentsListsEveryRegisteredRow) {
    ToolRun run = Tool("components");
    ASSERT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    std::vector<std::string> rows;
    // A row is a line that begins with "{", the opening brace of its CLSID. Header and other lines
    // are ignored.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("{", 0) == 0) rows.push_back(line);
    // 31 is the number of rows the listing must hold. Adding or removing a component changes this
    // count.
    ASSERT_EQ(rows.size(), 31u) << run.output;
    // A sample row's CLSID must start the row, its ProgID must appear between spaces, and its
    // description must end the row.
    struct Expect {
        const char* clsid;
        const char* progId;
        const char* description;
    } samples[] = {
        {"{9245E388-3F5E-67B0-7741-95B15E6E14E4}", "SDCartovane.QORImportExport", "Kelvarin: QORImportExport component"},
        {"{79921210-6978-11D6-9603-00D0B72E0719}", "SDCartovane.ChemistryXMLImportExport",
         "Kelvarin: Vintrell Chemistry XML ImportExport component"},
        {"{DAB0898A-A76D-4155-BF34-828C46FD8174}", "SDCartovane.XSDToMSDExport",
         "Kelvarin: Coarse-grained to mesoscale export"},
    };
    // found records whether any row starts with the sample's CLSID. If several rows share a CLSID,
    // each of them is checked.
    for (const Expect& e : samples) {
        bool found = false;
        for (const std::string& row : rows) {
            if (row.rfind(e.clsid, 0) != 0) continue;
            found = true;
            EXPECT_NE(row.find(std::string(" ") + e.progId + " "), std::string::npos) << row;
            // Compares the row's tail with the description, so the description must be the last
            // column of the row.
            EXPECT_EQ(row.substr(row.size() - std::string(e.description).size()), e.description) << row;
        }
        EXPECT_TRUE(found) << e.clsid;
    }
}

// --help must succeed and list the commands, the usage line and one line per supported file type.
// An unknown command must fail with a recognisable message.
TEST(CartovaneTool, HelpAndBadUsage) {
    ToolRun help = Tool("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("components"), std::string::npos);
    EXPECT_NE(help.output.find("usage: cartovane [--library PATH] [--entry com|xpcom] COMMAND"), std::string::npos);
    // Every file type of the format list, with the component that handles it.
    for (const cartovane::FormatRow& row : cartovane::kFormats) {
        // Each type is found as two spaces, a dot and the extension. The part checked runs from
        // there to the next newline, so the component and document names must sit on that same
        // help line.
        std::string line = "  ." + std::string(row.extension);
        auto at = help.output.find(line);
        ASSERT_NE(at, std::string::npos) << row.extension << "\n" << help.output;
        // If no newline follows, find returns npos and substr takes the rest of the output, so the
        // last help line is still checked.
        std::string rest = help.output.substr(at, help.output.find('\n', at) - at);
        EXPECT_NE(rest.find(std::string(row.component)), std::string::npos) << rest;
        EXPECT_NE(rest.find(std::string(row.document)), std::string::npos) << rest;
    }
    ToolRun bad = Tool("no-such-command");
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("unknown command"), std::string::npos);
}

TEST(CartovaneTool, MissingLibraryIsAClearError) {
    // RunTool is used rather than Tool, so the only --library given names a path that does not
    // exist. The tool must exit nonzero and say it cannot load the library.
    ToolRun run = RunTool("--library /nonexistent/libCartovane.so components");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("cannot load"), std::string::npos) << run.output;
}

}  // namespace

namespace {

// The example model sits two directories above the test data directory. Its MDF, ARC and other
// companions are in the same examples directory, and later helpers copy them from there.
std::string ExamplePath() { return std::string(CARTOVANE_TEST_DATA) + "/../../examples/water_ethanol.car"; }

TEST(CartovaneTool, ShowJsonDescribesTheExampleModel) {
    ToolRun run = Tool("show --json " + ExamplePath());
    ASSERT_EQ(run.status, 0) << run.output;
    // The JSON text is searched for fragments rather than parsed, so spacing after colons and the
    // spelling of numbers (12.0, 1.0) must match exactly. "-0.81999" matches as the start of a
    // longer printed charge.
    for (const char* expected :
         {"\"result\": \"0x00000000\"", "\"error\": null", "\"class\": \"AtomisticTreeRoot\"",
          "\"class\": \"MultiScaleSymmetrySystem\"", "\"group\": \"P1\"", "\"a\": 12.0", "\"name\": \"ethanol\"",
          "\"element\": \"O\"", "\"charge\": -0.81999", "\"order\": 1.0", "\"class\": \"Bond\""})
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected;
}

TEST(CartovaneTool, ShowPlainPrintsOneLinePerObject) {
    ToolRun run = Tool("show " + ExamplePath());
    ASSERT_EQ(run.status, 0) << run.output;
    // rfind at position 0 checks that the output starts with the root line. The root carries the
    // file's base name.
    EXPECT_EQ(run.output.rfind("AtomisticTreeRoot \"water_ethanol\"", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("  MultiScaleSymmetrySystem"), std::string::npos);
    EXPECT_NE(run.output.find("Atom3d \"H6\" #12 H"), std::string::npos);
}

TEST(CartovaneTool, ShowOfAFileThatIsNotCarFailsWithTheMessageText) {
    // The file has the .car extension, so the CAR importer is chosen. Its first line is no archive
    // header, so the import fails and the importer's own message must reach the output.
    std::string path = std::string(::testing::TempDir()) + "/not_a_model.car";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("hello\n", f);
    fclose(f);
    ToolRun run = Tool("show " + path);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("Car file is not in archive format 2 or 3."), std::string::npos) << run.output;
}

// Writes text to name in the gtest temporary directory and returns the full path. fputs stops at
// the first zero byte, so text must hold none.
std::string PutFile(const std::string& name, const std::string& text) {
    std::string path = std::string(::testing::TempDir()) + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    // When the file cannot be opened, the path is still returned, and the tool run that follows
    // reports the problem with that file.
    if (!f) return path;
    fputs(text.c_str(), f);
    fclose(f);
    return path;
}

// A failed export prints what the writer reported, not only the bare HRESULT's text.
TEST(CartovaneTool, ExportFailuresPrintTheWritersMessageText) {
    std::string dir = ::testing::TempDir();
    // The CAR output below shares this base name, so the writer's MDF path is occupied by a
    // directory.
    std::filesystem::create_directories(dir + "/blocked_out.mdf");  // no MDF can be written there
    struct Case {
        const char* what;
        std::string shell;  // run before the tool
        std::string output;
    } cases[] = {
        {"the MDF cannot be written", "", dir + "/blocked_out.car"},
        // A file-size limit stands in for a full disk: the CAR text is longer than 1 KiB.
        {"the CAR file cannot be written whole", "trap '' XFSZ; ulimit -f 1; ", dir + "/limited_out.car"},
    };
    // Each case converts the example model into an output its writer cannot finish. The tool must
    // fail and show the writer's own explanation.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // c.shell runs in the same shell just before the tool. "ulimit -f 1" caps the size of
        // files the tool may write at one block. "trap '' XFSZ" ignores the file-size signal, so
        // the write returns an error to the tool instead of killing it.
        ToolRun run = Tool("convert " + ExamplePath() + " " + c.output, c.shell);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find("cannot export"), std::string::npos) << run.output;
        // The writer's name in parentheses after the error text shows that the message comes from
        // the writer, not only from the generic result code.
        EXPECT_NE(run.output.find("(Car/Mdf File Writer"), std::string::npos) << run.output;
    }
}

// Failed imports print the component's description; problems it reads past are warnings.
TEST(CartovaneTool, ImportProblemsPrintTheComponentsText) {
    // PutFile creates bad_mdf.car, and copy_file then replaces it with the example model. The
    // companion MDF holds text that is not an MDF, so the CAR part reads but the MDF does not.
    std::string car = PutFile("bad_mdf.car", "");
    std::filesystem::copy_file(ExamplePath(), car, std::filesystem::copy_options::overwrite_existing);
    PutFile("bad_mdf.mdf", "not an mdf\n");
    // Each case gives a path, whether show must fail, and a fragment its output must hold. The two
    // XSD cases fail; the CAR case succeeds but must still print the importer's warning.
    struct Case {
        std::string path;
        bool fails;
        const char* text;
    } cases[] = {
        {PutFile("unclosed.xsd", "<XSD><unclosed"), true,
         "unclosed.xsd: Unable to process XSD content - Unable to parse XSD as valid XML - "},
        {PutFile("empty.xsd", ""), true, "empty.xsd: Unable to process XSD content - Empty Document"},
        {car, false, "warning: CAR/MDF importer: Problems were encountered reading the Mdf file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ToolRun run = Tool("show " + c.path);
        // Compares the truth of "status is nonzero" with fails. A failing run where success was
        // expected, or the reverse, both fail the check.
        EXPECT_EQ(run.status != 0, c.fails) << run.output;
        EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    }
}

// Reads a whole file as bytes. Binary mode keeps CR LF pairs, so tests can count carriage returns.
// A file that cannot be opened yields an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces only the first occurrence of from. When from does not occur, text comes back unchanged,
// so each edit relies on the exact attribute text the converter writes.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// show --json writes its document as it goes; what it writes is one JSON document, laid out
// as the JSON library lays out the same values, whatever the texts and numbers hold.
TEST(CartovaneTool, ShowJsonIsOneDocumentLaidOutAsTheJsonLibraryDoes) {
    // The example is first converted to XSD so its attributes can be edited as text before show
    // reads them back.
    std::string xsd = std::string(::testing::TempDir()) + "/awkward_base.xsd";
    ASSERT_EQ(Tool("convert " + ExamplePath() + " " + xsd).status, 0);
    std::string text = Slurp(xsd);
    // The molecule name gets an escaped quote, a backslash, a tab entity, a DEL entity and a
    // two-byte UTF-8 character. Each needs its own JSON escaping or must pass through unchanged.
    text = Replaced(text, "Name=\"water\"", "Name=\"wa&quot;t\\er&#9;x&#127;\xC3\xA9\"");
    // The first atom's coordinates become NaN, negative infinity and negative zero, which JSON
    // numbers cannot spell as such.
    text = Replaced(text, "XYZ=\"2,2,2\"", "XYZ=\"nan,-inf,-0\"");
    // 1e300 is far beyond float range, so the charge must be carried and printed as a double.
    text = Replaced(text, "Charge=\"-0.8199999928474426\"", "Charge=\"1e300\"");
    // Adds a nine-value stress attribute to the symmetry system, so the JSON also holds an array
    // of mixed integer and fractional numbers.
    text = Replaced(text, "<MultiScaleSymmetrySystem ", "<MultiScaleSymmetrySystem PotentialStress=\"1,2,3,2,5.5,6,3,6,9\" ");
    std::string awkward = PutFile("awkward.xsd", text);
    // A minimal archive-3 CAR file whose single atom name holds a lone byte that begins no UTF-8
    // sequence, in the column the name is read from.
    std::string latin = PutFile("latin.car", "!KORVEN archive 3\nPBC=OFF\nt\n!DATE x\n"
                                             "O\xE9" "1      2.000000000    2.000000000    2.000000000 HOH  1      o*      O  -0.820\n"
                                             "end\nend\n");
    // The plain example, the edited XSD and the odd-byte CAR must each produce one JSON document.
    for (const std::string& path : {ExamplePath(), awkward, latin}) {
        SCOPED_TRACE(path);
        ToolRun run = Tool("show --json " + path);
        ASSERT_EQ(run.status, 0) << run.output;
        // parse throws on text that is not one JSON document, which gtest reports as a test
        // failure.
        nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(run.output);  // throws when not JSON
        // ordered_json keeps the key order, so dumping with an indent of 2 plus a newline must
        // reproduce the tool's text exactly. Any difference in spacing, key order, escaping or
        // number spelling shows up here.
        EXPECT_EQ(parsed.dump(2) + "\n", run.output);
    }

    nlohmann::ordered_json model = nlohmann::ordered_json::parse(Tool("show --json " + awkward).output);
    // The first child of the root is the symmetry system, and its first child is the renamed
    // molecule.
    const nlohmann::ordered_json& molecule = model["document"]["children"][0]["children"][0];
    EXPECT_EQ(molecule["name"], "wa\"t\\er\tx\x7F\xC3\xA9");
    const nlohmann::ordered_json& atom = molecule["children"][0]["children"][0];
    EXPECT_TRUE(atom["xyz"][0].is_null());  // JSON has no NaN or infinity
    EXPECT_TRUE(atom["xyz"][1].is_null());
    // Negative zero must keep its minus sign through the JSON text, so the parsed double has its
    // sign bit set.
    EXPECT_TRUE(std::signbit(atom["xyz"][2].get<double>()));
    EXPECT_EQ(atom["charge"], 1e300);
    // Element 4 of the stress array is the one fractional value, 5.5, so it checks that array
    // numbers keep their fraction.
    EXPECT_EQ(model["document"]["children"][0]["properties"]["PotentialStress"][4], 5.5);
    // A byte that begins no UTF-8 sequence stands as U+FFFD.
    EXPECT_NE(Tool("show --json " + latin).output.find("\"name\": \"O\xEF\xBF\xBD" "1\""), std::string::npos);

    // The text form writes long numbers whole.
    ToolRun plain = Tool("show " + awkward);
    ASSERT_EQ(plain.status, 0) << plain.output;
    // The text form prints the non-finite coordinates as nan and -inf and negative zero as
    // -0.0000, then the charge.
    auto at = plain.output.find("Atom3d \"O1\" #1 O (nan, -inf, -0.0000) charge 1");
    ASSERT_NE(at, std::string::npos) << plain.output;
    std::string line = plain.output.substr(at, plain.output.find('\n', at) - at);
    // The line's last five characters must be ".0000": 1e300 is printed as fixed-point digits with
    // four decimals, not in exponent form.
    EXPECT_EQ(line.substr(line.size() - 5), ".0000") << line;
}

// Converts the example CAR twice, once as read and once with UnixFormat=true. The second copy must
// show the same document as the original, apart from the root's name.
TEST(CartovaneTool, ConvertRoundTripKeepsTheModel) {
    std::string dir = ::testing::TempDir();
    std::string first = dir + "/round_trip_1.car", second = dir + "/round_trip_2.car";
    ToolRun a = Tool("convert " + ExamplePath() + " " + first);
    ASSERT_EQ(a.status, 0) << a.output;
    // Converting the first copy again exercises the CAR reader on text the CAR writer produced.
    ToolRun b = Tool("convert " + first + " " + second + " --arg UnixFormat=true");
    ASSERT_EQ(b.status, 0) << b.output;
    ToolRun original = Tool("show --json " + ExamplePath());
    ToolRun copy = Tool("show --json " + second);
    // Replaces each quoted occurrence of the file's base name with "NAME". Each search restarts
    // from the beginning, so the loop ends only because "NAME" does not contain the name.
    auto body = [](std::string text, const std::string& name) {
        // The tree root takes the file's name.
        auto at = text.find("\"" + name + "\"");
        while (at != std::string::npos) {
            text.replace(at, name.size() + 2, "\"NAME\"");
            at = text.find("\"" + name + "\"");
        }
        return text;
    };
    // Each document is normalised by its own file name, "round_trip_2" against "water_ethanol",
    // before the whole JSON texts are compared.
    EXPECT_EQ(body(copy.output, "round_trip_2"), body(original.output, "water_ethanol"));
}

TEST(CartovaneTool, QorFilesConvertThroughXsdToTheSameFile) {
    const std::string dir = ::testing::TempDir();
    const std::string input = dir + "/tool_in.qor", direct = dir + "/tool_direct.qor", xsd = dir + "/tool_mid.xsd",
                      back = dir + "/tool_back.qor";
    // Writes a small QOR model: a labelled subunit with two atoms and a bond, plus a third atom
    // directly under the model.
    std::ofstream(input) << "# QOR DRAVIK4 DataModel File Version 4 0\n"
                            "(1 Model\n  (A C Label \"pair\")\n"
                            "  (2 Subunit\n    (A C Label \"RES\")\n    (A I Id 5)\n"
                            "    (3 Atom\n      (A C ACL \"8 O\")\n      (A C Label \"O1\")\n      (A D XYZ (0 0 0.125))\n"
                            "      (A F Charge -0.75)\n      (A C FFType \"o*\")\n      (A I Moveable 0)\n      (A O Switch 3)\n    )\n"
                            "    (4 Atom\n      (A C ACL \"1 H\")\n      (A D XYZ (0 0.75 -0.5))\n      (A O Switch 3)\n    )\n"
                            "    (5 Bond\n      (A O Atom1 3)\n      (A O Atom2 4)\n      (A I Type 8)\n    )\n  )\n"
                            "  (6 Atom\n    (A C ACL \"116 **\")\n  )\n)\n";
    // Writes the QOR directly, then to XSD, then back to QOR, all under the same UnixFormat
    // setting.
    ConvertQorThroughXsd(input, direct, xsd, back);
    const std::string written = Slurp(direct);
    EXPECT_NE(written.find("(A C ACL \"0 H\")"), std::string::npos) << written;
    EXPECT_NE(written.find("(A F Mass 2.014101743698)"), std::string::npos) << written;  // deuterium
    // No carriage return anywhere confirms that UnixFormat=true took effect on the directly
    // written file.
    EXPECT_EQ(written.find('\r'), std::string::npos);
    // The QOR that went through XSD must equal the one written directly, byte for byte, so the XSD
    // form keeps everything the QOR writer uses.
    EXPECT_EQ(Slurp(back), written);

    ToolRun show = Tool("show --json " + direct);
    ASSERT_EQ(show.status, 0) << show.output;
    const auto json = nlohmann::json::parse(show.output);
    EXPECT_EQ(json["document"]["name"], "pair") << show.output;  // the model's label
}

// The bundled polymer: its cell and group, repeat units with their head and tail atoms, the charge
// group with its members and centre, the surface with its mesh, the symmetry child, in both forms
// of show.
TEST(CartovaneTool, ShowPrintsRepeatUnitsChargeGroupsAndSurfaces) {
    // The polymer example ships with the sources, next to the other examples.
    const std::string example = std::string(CARTOVANE_TEST_DATA) + "/../../examples/polymer_chain.qor";
    ToolRun text = Tool("show " + example);
    ASSERT_EQ(text.status, 0) << text.output;
    // Each expected line includes its leading spaces and trailing newline, so nesting depth and
    // the end of the line are checked as well as the content.
    for (const char* line : {"    MultiScaleRepeatUnit \"EO1\" #1 head #2 tail #3\n",
                             "      ChargeGroup #0 members #2 #3 center #3\n",
                             "    LegacySurfaceObject \"patch\" #19 mesh 4 vertices 2 triangles color (0 0 255 128)\n"})
        EXPECT_NE(text.output.find(line), std::string::npos) << line << text.output;
    ToolRun json = Tool("show --json " + example);
    ASSERT_EQ(json.status, 0) << json.output;
    const nlohmann::json parsed = nlohmann::json::parse(json.output);
    // The cell is the root's first child. Its children are read by position: the repeat unit
    // first, the surface third and the symmetry image fifth.
    const nlohmann::json& cell = parsed["document"]["children"][0];
    EXPECT_EQ(cell["group"], "P-1");
    const nlohmann::json& unit = cell["children"][0];
    EXPECT_EQ(unit["class"], "MultiScaleRepeatUnit");
    EXPECT_EQ(unit["head"], 2);
    EXPECT_EQ(unit["tail"], 3);
    // Inside the repeat unit, the charge group is the third child.
    const nlohmann::json& group = unit["children"][2];
    EXPECT_EQ(group["class"], "ChargeGroup");
    EXPECT_EQ(group["members"], nlohmann::json::array({2, 3}));
    EXPECT_EQ(group["center"], 3);
    const nlohmann::json& surface = cell["children"][2];
    EXPECT_EQ(surface["class"], "LegacySurfaceObject");
    EXPECT_EQ(surface["mesh"]["vertices"], 4);
    EXPECT_EQ(surface["mesh"]["triangles"], 2);
    EXPECT_EQ(surface["mesh"]["color"], nlohmann::json::array({0, 0, 255, 128}));
    // The image's x of -4.4 is compared as an exact double against the JSON number, so the tool
    // must print enough digits to read back the same value.
    const nlohmann::json& image = cell["children"][4];
    EXPECT_EQ(image["class"], "Atom3d");
    EXPECT_EQ(image["xyz"], nlohmann::json::array({-4.4, 0, 0})) << image;
}

// Converts the example to XSD, back to CAR, and through each XML document type and back. Each
// result is compared with a reference.
TEST(CartovaneTool, XmlDocumentsConvertBothWaysWithoutLoss) {
    std::string dir = ::testing::TempDir();
    std::string xsd = dir + "/xml_model.xsd";
    ToolRun toXsd = Tool("convert " + ExamplePath() + " " + xsd);
    ASSERT_EQ(toXsd.status, 0) << toXsd.output;
    ToolRun reference = Tool("show --json " + xsd);
    ASSERT_EQ(reference.status, 0) << reference.output;

    // CAR -> XSD -> CAR: the CAR file names the model after itself.
    std::string car = dir + "/xml_back.car";
    // Going back to CAR, the model takes the new file's name, so names are normalised before
    // comparing.
    ToolRun toCar = Tool("convert " + xsd + " " + car);
    ASSERT_EQ(toCar.status, 0) << toCar.output;
    ToolRun original = Tool("show --json " + ExamplePath());
    ToolRun back = Tool("show --json " + car);
    // Same normalisation as in the round-trip test: every quoted occurrence of from becomes
    // "NAME".
    auto named = [](std::string text, const std::string& from) {
        for (auto at = text.find("\"" + from + "\""); at != std::string::npos; at = text.find("\"" + from + "\""))
            text.replace(at, from.size() + 2, "\"NAME\"");
        return text;
    };
    EXPECT_EQ(named(back.output, "xml_back"), named(original.output, "water_ethanol"));

    // XSD -> each document type -> XSD: the XML documents keep the model's own name.
    for (const char* extension : {"xod", "msd", "gsd", "xtd", "mtd"}) {
        SCOPED_TRACE(extension);
        std::string other = dir + "/xml_model." + extension, again = dir + "/xml_again_" + extension + ".xsd";
        ToolRun there = Tool("convert " + xsd + " " + other);
        ASSERT_EQ(there.status, 0) << there.output;
        ToolRun home = Tool("convert " + other + " " + again);
        ASSERT_EQ(home.status, 0) << home.output;
        EXPECT_EQ(Tool("show --json " + again).output, reference.output);
    }
}

// The structure document classes are named like the others for a file whose extension names
// none: each holds the model under its own kind of root; an unknown class is refused by name.
TEST(CartovaneTool, StructureDocumentClassesAreNamedByDocument) {
    // Converts the model under an extension no component claims, choosing the importer and
    // document class on the command line, and compares the written XSD with the plain one.
    std::string dir = ::testing::TempDir();
    const std::string plain = dir + "/structure_plain.xsd", model = dir + "/structure.model";
    ASSERT_EQ(Tool("convert " + ExamplePath() + " " + plain).status, 0);
    // Copies the XSD bytes unchanged under the ".model" extension, so only --importer can choose
    // the reader.
    std::ofstream(model, std::ios::binary) << Slurp(plain);
    // Each case names a document class, an output file and the root element that class must write.
    struct Case {
        const char* documentClass;
        const char* output;
        const char* root;
    } cases[] = {
        {"Pendrake.Atomistic3dStructureDocument", "/structure_atomistic.xsd", "AtomisticTreeRoot"},
        {"Pendrake.Meso3dStructureDocument", "/structure_meso.xsd", "MesoTreeRoot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.documentClass);
        // --importer picks the reader, and --document picks the class of document the model is
        // loaded into. The XSD exporter is still chosen by the output's extension.
        ToolRun run = Tool("convert " + model + " " + dir + c.output + " --importer SDCartovane.XSDImportExport --document " +
                           c.documentClass);
        ASSERT_EQ(run.status, 0) << run.output;
        // The root's opening and closing tags.
        const std::string expected = Replaced(Replaced(Slurp(plain), "<AtomisticTreeRoot ", std::string("<") + c.root + " "),
                                              "</AtomisticTreeRoot>", std::string("</") + c.root + ">");
        EXPECT_EQ(Slurp(dir + c.output), expected);
    }
    // A class name the library does not know must be refused by name before anything is written.
    ToolRun unknown =
        Tool("convert " + model + " " + dir + "/x.xsd --importer SDCartovane.XSDImportExport --document Pendrake.NoSuchDocument");
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.output.find("Unknown document class \"Pendrake.NoSuchDocument\""), std::string::npos) << unknown.output;
}

// The binary stream has no extension: the tool names its component, and a stream restored into
// a new document saves the same XSD file as the document it came from.
TEST(CartovaneTool, BinaryStreamRoundTripsThroughTheNamedComponents) {
    // xsd is the starting document, bin is the binary stream, and back is the XSD restored from
    // it. The ".xsd2" extension names no component, so the exporter for back is given explicitly.
    std::string dir = ::testing::TempDir();
    std::string xsd = dir + "/binary_model.xsd", bin = dir + "/binary_model.bin", back = dir + "/binary_model.xsd2";
    ASSERT_EQ(Tool("convert " + ExamplePath() + " " + xsd).status, 0);
    // The .bin extension names no component, so the exporter is given explicitly.
    ToolRun save = Tool("convert " + xsd + " " + bin + " --exporter SDCartovane.BinaryImportExport");
    ASSERT_EQ(save.status, 0) << save.output;
    // Restoring needs all three choices: the binary importer, the XSD exporter for the
    // unrecognised ".xsd2" extension, and the class of the new document.
    ToolRun restore = Tool("convert " + bin + " " + back + " --importer SDCartovane.BinaryImportExport"
                           " --exporter SDCartovane.XSDImportExport --document Pendrake.Atomistic3dDocument");
    ASSERT_EQ(restore.status, 0) << restore.output;
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The restored XSD must equal the original XSD byte for byte.
    EXPECT_EQ(read(back), read(xsd));
    // The components the host names for undo, the periodic table and the bead types are built.
    ToolRun components = Tool("components");
    // Checks three ProgIDs in the components listing, each on its own row.
    for (const char* progId : {"SDCartovane.BinaryImportExport", "SDCartovane.PeriodicTableImportExport",
                               "SDCartovane.BeadTypesImportExport"}) {
        const auto at = components.output.find(std::string(" ") + progId + " ");
        ASSERT_NE(at, std::string::npos) << progId;
        // The row is cut from the ProgID to the end of its line, so " yes " must appear after the
        // ProgID column.
        const std::string line = components.output.substr(at, components.output.find('\n', at) - at);
        EXPECT_NE(line.find(" yes "), std::string::npos) << line;
    }
    // Showing the binary stream through its importer must give the same JSON as showing the XSD it
    // came from.
    ToolRun shown = Tool("show --json " + bin + " --importer SDCartovane.BinaryImportExport");
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(shown.output, Tool("show --json " + xsd).output);

    // Each refused command uses %BIN or %XSD in place of a path, paired with the fragment its
    // failure must print.
    struct Case {
        const char* args;
        const char* says;
    } refused[] = {
        {"show %BIN", "No component reads files like"},
        {"show %BIN --importer", "--importer needs a PROGID"},
        {"show %BIN --importer SDCartovane.NoSuchImportExport", "cannot import"},
        {"show %XSD --importer SDCartovane.BinaryImportExport", "Unable to process content - "},
    };
    for (const Case& c : refused) {
        std::string args = c.args;
        // Only the first placeholder of each kind is replaced, which covers every case, since each
        // holds one.
        if (auto at = args.find("%BIN"); at != std::string::npos) args.replace(at, 4, bin);
        if (auto at = args.find("%XSD"); at != std::string::npos) args.replace(at, 4, xsd);
        SCOPED_TRACE(args);
        ToolRun run = Tool(args);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
}

// A frame's energies on the root and stresses on the symmetry system show as their properties
// and survive the document copy an XSD export makes.
TEST(CartovaneTool, FrameValuesShowAsPropertiesAndCopyWithTheDocument) {
    // Adds energies to the root and a stress tensor to the symmetry system of an XSD, then checks
    // show and an XSD-to-XSD copy.
    std::string dir = ::testing::TempDir();
    std::string plain = dir + "/frame_values_plain.xsd";
    ASSERT_EQ(Tool("convert " + ExamplePath() + " " + plain).status, 0);
    std::ifstream in(plain, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each pair inserts attributes right after the element's name and its trailing space, so they
    // become that element's first attributes. The insert fails the test if the element is absent.
    for (auto [element, values] : {std::pair<std::string, std::string>{"<AtomisticTreeRoot ", "TotalEnergy=\"-12.5\" Temperature=\"300\" "},
                                   {"<MultiScaleSymmetrySystem ", "PotentialStress=\"1,2,3,2,5,6,3,6,9\" "}}) {
        auto at = text.find(element);
        ASSERT_NE(at, std::string::npos) << element;
        // at plus the element's length is the position just after the space that follows the tag
        // name.
        text.insert(at + element.size(), values);
    }
    std::string energies = dir + "/frame_values.xsd", copy = dir + "/frame_values_copy.xsd";
    std::ofstream(energies, std::ios::binary) << text;

    ToolRun shown = Tool("show --json " + energies);
    ASSERT_EQ(shown.status, 0) << shown.output;
    // The energies come from XSD text as "-12.5" and "300", and the JSON prints them as doubles:
    // -12.5 and 300.0. The stress starts a multi-line array.
    for (const char* expected : {"\"TotalEnergy\": -12.5", "\"Temperature\": 300.0",
                                 "\"PotentialStress\": [\n"})
        EXPECT_NE(shown.output.find(expected), std::string::npos) << expected << "\n" << shown.output;
    // Only the energies set in the file are shown. KineticEnergy is never assigned here, so it
    // must not appear.
    EXPECT_EQ(shown.output.find("KineticEnergy"), std::string::npos) << "unassigned energies show";

    // The XSD-to-XSD convert goes through the document copy the export makes. Showing the copy
    // must give the same JSON text, properties included.
    ASSERT_EQ(Tool("convert " + energies + " " + copy).status, 0);
    EXPECT_EQ(Tool("show --json " + copy).output, shown.output);
}

// An export that fails replaces nothing: with the MDF beside the output unwritable, the old CAR
// stays and no temporary file is left.
TEST(CartovaneTool, AFailedConvertLeavesTheOldFiles) {
    // cvtest::TempDir gives this test a directory of its own, so Names lists only the files made
    // here.
    cvtest::TempDir dir;
    const std::string car = dir.Put("out.car", "old car\n");
    const std::string mdf = dir.Put("out.mdf", "old mdf\n");
    // The old MDF must be unwritable before the convert runs; the test skips when UnwritableFile
    // reports that it cannot arrange this.
    cvtest::UnwritableFile unwritable(mdf);
    if (!unwritable.Possible()) GTEST_SKIP() << "no way to make a file unwritable here";
    ToolRun run = Tool("convert " + ExamplePath() + " " + car);
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_EQ(cvtest::TempDir::Slurp(car), "old car\n");
    EXPECT_EQ(cvtest::TempDir::Slurp(mdf), "old mdf\n");
    // Exactly the two old files must remain, so a temporary output left behind by the failed
    // export fails this check.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.car", "out.mdf"}));
}

TEST(CartovaneTool, BadArgumentsAreRefused) {
    // Each argument list is malformed: show with no path, show with two paths, convert with one
    // path, --arg with a value that is not NAME=VALUE, and an option the tool does not know.
    for (const char* args : {"show", "show a.car b.car", "convert a.car", "show --arg x a.car", "show --bogus a.car"}) {
        ToolRun run = Tool(args);
        EXPECT_NE(run.status, 0) << args;
    }
}

// What the CAR reader finds wrong reaches the user: a failure with the line it stands on and the
// message text, a warning on standard error.
TEST(CartovaneTool, CarProblemsNameTheirLine) {
    const std::string header = "!KORVEN archive 3\nPBC=OFF\ntitle\n!DATE\n";
    // One well-formed atom line in the fixed-column layout the CAR reader expects.
    const std::string atom = "C1       1.000000000    2.000000000    3.000000000 R    1      c       C   0.000\n";
    // Each case gives a file name, its text, whether show must fail (0 means success) and a
    // fragment of the output.
    struct Case {
        const char* name;
        std::string text;
        int status;  // 0 or not 0
        std::string shown;
    };
    const Case cases[] = {
        {"bad_coordinate.car", header + atom + "C2             nan    2.0    3.0 R    1      c       C   0.000\nend\nend\n", 1,
         "cannot import " + std::string(::testing::TempDir()) +
             "/bad_coordinate.car: Line 6: the x coordinate \"nan\" is not a finite number. "
             "(Car/Mdf File Loader Errors.)"},
        {"cut.car", header + atom, 0, "warning: CAR/MDF importer: Problems were encountered reading the Car file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string(::testing::TempDir()) + "/" + c.name;
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(c.text.c_str(), f);
        fclose(f);
        ToolRun run = Tool("show " + path);
        // Compares only success against failure, not the exact exit code.
        EXPECT_EQ(run.status != 0, c.status != 0) << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
        if (c.status == 0) {
            EXPECT_NE(run.output.find("Line 5: the text ends inside molecule 1"), std::string::npos) << run.output;
        }
    }
}

// A periodic QOR file: show gives the cell's group and the image the file names; converting it
// through an XSD document writes the same file.
TEST(CartovaneTool, PeriodicQorFilesShowTheirCellAndConvertThroughXsd) {
    // Shows a periodic QOR model, converts it through XSD and back, and checks that an
    // unresolvable periodic image is refused.
    const std::string dir = ::testing::TempDir();
    const std::string input = dir + "/tool_cell.qor", direct = dir + "/tool_cell_direct.qor",
                      xsd = dir + "/tool_cell.xsd", back = dir + "/tool_cell_back.qor";
    // The model has a cell given by three vectors, a space group, an atom that lists atom 3 as its
    // symmetry child, that child, and a bond between them.
    std::ofstream(input) << "# QOR DRAVIK4 DataModel File Version 4 0\n"
                            "(1 Model\n  (A C Label \"cell\")\n  (A I PeriodicType 100)\n  (A C SpaceGroup \"2 1\")\n"
                            "  (A D A3 (5 0 0))\n  (A D B3 (0 6 0))\n  (A D C3 (0 0 7))\n"
                            "  (2 Atom\n    (A C ACL \"6 C\")\n    (A D XYZ (1 1 1))\n    (A O SymChildren ( 3))\n  )\n"
                            "  (3 Atom\n    (A C SymType \"Symmetry\")\n  )\n"
                            "  (4 Bond\n    (A O Atom1 2)\n    (A O Atom2 3)\n  )\n)\n";
    ToolRun show = Tool("show " + input);
    ASSERT_EQ(show.status, 0) << show.output;
    // The space group given in the file must show as P-1 on the cell's line.
    EXPECT_NE(show.output.find(" group P-1\n"), std::string::npos) << show.output;
    ConvertQorThroughXsd(input, direct, xsd, back);
    // The symmetry child list must be written back with its exact spacing.
    EXPECT_NE(Slurp(direct).find("    (A O SymChildren ( 3))\n"), std::string::npos) << Slurp(direct);
    EXPECT_EQ(Slurp(back), Slurp(direct));

    // A file whose translation images cannot be resolved fails with its message.
    const std::string broken = dir + "/tool_cell_broken.qor";
    // The only atom is a periodic image whose parent refers to object 9, which the file does not
    // hold.
    std::ofstream(broken) << "# QOR DRAVIK4 DataModel File Version 4 0\n(1 Model\n  (A I PeriodicType 100)\n"
                             "  (2 Atom\n    (A C SymType \"Periodic\")\n    (A O PerParent 9)\n  )\n)\n";
    ToolRun failed = Tool("show " + broken);
    EXPECT_NE(failed.status, 0) << failed.output;
    EXPECT_NE(failed.output.find("Problem replicating translational atoms"), std::string::npos) << failed.output;
}

// A crystal file: the rows and their symmetry images, the group with the setting the file chose;
// the crystal component reads only, so writing one fails cleanly.
TEST(CartovaneTool, XtlCrystalsShowWholeAndCannotBeWritten) {
    // Shows the bundled crystal, checks the atom count and space group, reads a second crystal
    // with an origin setting, and checks that writing an XTL file is refused.
    const std::string example = std::string(CARTOVANE_TEST_DATA) + "/../../examples/rock_salt.xtl";
    ToolRun run = Tool("show " + example);
    ASSERT_EQ(run.status, 0) << run.output;
    std::size_t atoms = 0;
    // Each search restarts one character past the last hit, so each "Atom3d \"" is counted once.
    // The rows and their symmetry images together must give 8 atoms.
    for (std::size_t at = run.output.find("Atom3d \""); at != std::string::npos; at = run.output.find("Atom3d \"", at + 1))
        ++atoms;
    EXPECT_EQ(atoms, 8u) << run.output;
    EXPECT_NE(run.output.find(" group Fm-3m\n"), std::string::npos) << run.output;

    // A one-atom crystal whose symmetry line carries a setting qualifier. The text form shows it
    // in brackets after the group, and the JSON gives it a key of its own.
    const std::string diamond = PutFile("diamond.xtl",
                                        "CELL 5.431 5.431 5.431 90 90 90\nSYMMETRY LABEL Fd-3m QUALIFIER ORIGIN_2\n"
                                        "ATOMS\nNAME X Y Z\nSi 0.125 0.125 0.125\n");
    ToolRun text = Tool("show " + diamond);
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find(" group Fd-3m [Origin-2]\n"), std::string::npos) << text.output;
    ToolRun json = Tool("show --json " + diamond);
    ASSERT_EQ(json.status, 0) << json.output;
    const nlohmann::json document = nlohmann::json::parse(json.output);
    const nlohmann::json& system = document["document"]["children"][0];
    EXPECT_EQ(system["group"], "Fd-3m");
    EXPECT_EQ(system["qualifier"], "Origin-2");

    const std::string target = std::string(::testing::TempDir()) + "/written.xtl";
    // Removes any file left at the target by an earlier run before the export that must fail.
    std::filesystem::remove(target);
    ToolRun convert = Tool("convert " + ExamplePath() + " " + target);
    EXPECT_NE(convert.status, 0) << convert.output;
    EXPECT_NE(convert.output.find("cannot export"), std::string::npos) << convert.output;
}

// ChemistryXML both ways: the bundled molecule written, read and written again gives the same
// bytes; a periodic model is refused.
TEST(CartovaneTool, ChemistryXmlConvertsBothWays) {
    // Shows the bundled molecule, writes it, reads that file and writes it again, and checks that
    // a periodic model cannot be saved in this format.
    const std::string glycine = std::string(CARTOVANE_TEST_DATA) + "/../../examples/glycine.chemxml";
    ToolRun shown = Tool("show " + glycine);
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("  MultiScaleMolecule"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("Atom3d \"N2\""), std::string::npos) << shown.output;

    const std::string dir = ::testing::TempDir();
    ToolRun out = Tool("convert " + glycine + " " + dir + "/glycine_out.chemxml");
    ASSERT_EQ(out.status, 0) << out.output;
    ToolRun back = Tool("convert " + dir + "/glycine_out.chemxml " + dir + "/again.chemxml");
    ASSERT_EQ(back.status, 0) << back.output;
    // Reads the first written file and the rewritten one as text.
    std::ifstream first(dir + "/glycine_out.chemxml"), second(dir + "/again.chemxml");
    const std::string a{std::istreambuf_iterator<char>(first), {}}, b{std::istreambuf_iterator<char>(second), {}};
    // Guards against both writes producing empty files, which would compare equal.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);

    // The example CAR model has a cell, so the ChemistryXML writer refuses it with its own
    // message.
    ToolRun periodic = Tool("convert " + ExamplePath() + " " + dir + "/periodic.chemxml");
    EXPECT_NE(periodic.status, 0);
    EXPECT_NE(periodic.output.find("Unable to save periodic systems using this file format."), std::string::npos)
        << periodic.output;
}

}  // namespace

namespace {

// The example trajectory sits beside water_ethanol.car and water_ethanol.mdf, which supply its
// model.
std::string ExampleArc() { return std::string(CARTOVANE_TEST_DATA) + "/../../examples/water_ethanol.arc"; }

// "<name>.arc" (the example's frames, changed by edit) with the example's model beside it as
// "<name>.car" and "<name>.mdf", in a directory of its own.
std::string ArcBesideItsModel(const std::string& name, const std::function<std::string(std::string)>& edit = {}) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("arc_" + name);
    std::filesystem::create_directories(dir);
    const std::filesystem::path example = std::filesystem::path(ExampleArc()).parent_path();
    for (const char* extension : {".car", ".mdf"})
        std::filesystem::copy_file(example / (std::string("water_ethanol") + extension), dir / (name + extension),
                                   std::filesystem::copy_options::overwrite_existing);
    std::string frames = Slurp(ExampleArc());
    // The frames are written in binary mode, so line endings stay as the example has them.
    std::ofstream(dir / (name + ".arc"), std::ios::binary | std::ios::trunc) << (edit ? edit(frames) : frames);
    return (dir / (name + ".arc")).string();
}

// The lines of text that begin with prefix.
std::vector<std::string> LinesFrom(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

// The example's four frames: energy and cell edge as its lines give them.
constexpr std::pair<double, double> kExampleFrames[] = {
    {-152.3817, 12.0}, {-151.9042, 12.1}, {-152.6675, 12.2}, {-152.1208, 12.15}};

// Plays the example ARC in text and JSON form, and shows single frames from it.
TEST(CartovaneTool, FramesPlaysTheExampleArcTrajectory) {
    ToolRun text = Tool("frames " + ExampleArc());
    ASSERT_EQ(text.status, 0) << text.output;
    // The output must start with the path, the trajectory type and the frame count.
    EXPECT_EQ(text.output.rfind(ExampleArc() + " trajectory \"arc\" frames 4\n", 0), 0u) << text.output;
    EXPECT_EQ(LinesFrom(text.output, "frame ").size(), 4u) << text.output;
    // Frame 3's line carries step 0, the energy at four decimals and the six cell values, with a
    // cubic edge of 12.2.
    EXPECT_NE(text.output.find("\nframe 3 step 0.0000 energy -152.6675 cell 12.2000 12.2000 12.2000 90.0000 90.0000 "
                               "90.0000\n"),
              std::string::npos)
        << text.output;

    // Standard output alone: the JSON document.
    ToolRun json = Tool("frames --json " + ExampleArc() + " 2>/dev/null; : ");
    ASSERT_EQ(json.status, 0) << json.output;
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(json.output);
    EXPECT_EQ(doc["trajectory"], (nlohmann::ordered_json{{"type", "arc"}, {"frames", 4}}));
    ASSERT_EQ(doc["frames"].size(), 4u);
    // For frame i, the JSON frame number is i + 1, and the energy and cell edge are compared
    // exactly against kExampleFrames[i].
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const nlohmann::ordered_json& frame = doc["frames"][i];
        EXPECT_EQ(frame["frame"], i + 1);
        EXPECT_EQ(frame["energy"], kExampleFrames[i].first);
        EXPECT_TRUE(frame["time"].is_null()) << "an ARC frame gives no time";
        EXPECT_EQ(frame["third"], 0.0);
        EXPECT_EQ(frame["timeStep"], 0.0);
        EXPECT_TRUE(frame["energies"].empty());
        EXPECT_EQ(frame["cell"]["a"], kExampleFrames[i].second);
        EXPECT_EQ(frame["cell"]["gamma"], 90.0);
    }
    // failed is null when no frame failed to load.
    EXPECT_TRUE(doc["failed"].is_null());

    // --frame is accepted after the path here and before it in the JSON run below.
    ToolRun shown = Tool("show " + ExampleArc() + " --frame 3");
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_NE(shown.output.find("cell 12.2000 12.2000 12.2000 90.0000 90.0000 90.0000 group P1\n"), std::string::npos);
    EXPECT_EQ(LinesFrom(shown.output, "  Trajectory ").at(0), "  Trajectory \"Trajectory\" #0 type \"arc\" frame 3 of 4");
    // The trajectory object of show adds the played frame's number and values to the type and
    // count.
    nlohmann::ordered_json model = nlohmann::ordered_json::parse(Tool("show --json --frame 4 " + ExampleArc()).output);
    EXPECT_EQ(model["trajectory"], (nlohmann::ordered_json{{"type", "arc"},
                                                           {"frames", 4},
                                                           {"frame", 4},
                                                           {"energy", kExampleFrames[3].first},
                                                           {"time", nullptr},
                                                           {"third", 0.0},
                                                           {"timeStep", 0.0}}));
    // The shown cell takes frame 4's edge, 12.15, rather than the model's.
    EXPECT_EQ(model["document"]["children"][0]["cell"]["a"], 12.15);
}

// A damaged frame ends the play with the loader's text; the frames before it stay.
TEST(CartovaneTool, AnArcFrameThatCannotBeReadKeepsTheFramesBeforeIt) {
    // The third frame's "!DATE" line spelt otherwise: the frames keep their length, so only
    // reading that frame finds it.
    const std::string arc = ArcBesideItsModel("damaged", [](std::string text) {
        // Each search starts one past the previous hit, so the loop finds the first, second and
        // third "\n!DATE". at then points at the newline, at + 1 at "!", and five characters are
        // overwritten with a word of the same length.
        std::size_t at = 0;
        for (int k = 0; k < 3; ++k) at = text.find("\n!DATE", at + 1);
        return text.replace(at + 1, 5, "!DATX");
    });
    // The loader's message names frame 2 for the frame the tool calls frame 3, the third in the
    // file.
    const std::string why = "Unexpected error reading frame 2.\nWill attempt to display frames read in so far.";
    // The text run keeps the two frames read before the damaged one and ends with a nonzero
    // status.
    ToolRun text = Tool("frames " + arc);
    EXPECT_NE(text.status, 0);
    EXPECT_EQ(LinesFrom(text.output, "frame ").size(), 2u) << text.output;
    EXPECT_NE(text.output.find("cartovane: " + arc + ": frame 3 cannot be loaded: " + why), std::string::npos)
        << text.output;

    // The same /dev/null and ":" pattern as above: the status is not meaningful, and only the JSON
    // is checked.
    ToolRun json = Tool("frames --json " + arc + " 2>/dev/null; : ");
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(json.output);
    EXPECT_EQ(doc["frames"].size(), 2u);
    EXPECT_EQ(doc["failed"], (nlohmann::ordered_json{{"frame", 3}, {"error", why}}));

    // Playing the damaged frame must write nothing to standard output. Its error text goes to
    // /dev/null.
    ToolRun shown = Tool("show " + arc + " --frame 3 2>/dev/null; : ");
    EXPECT_EQ(shown.output, "");
}

// An ARC import converts like any model: a trajectory document takes its trajectory file along
// and plays the same frames; a CAR file gets the model as the import left it (frame 1); there is
// no ARC exporter.
TEST(CartovaneTool, ArcImportsConvert) {
    // The companion's first atom stands elsewhere than in frame 1.
    const std::string arc = ArcBesideItsModel("converted");
    // The companion CAR's O1 x coordinate moves from 2 to 5, so a model taken from the CAR differs
    // from the model after frame 1.
    std::filesystem::path car = std::filesystem::path(arc).replace_extension(".car");
    const std::string model = Slurp(car.string());
    std::ofstream(car, std::ios::binary | std::ios::trunc) << Replaced(model, "O1       2.000000000", "O1       5.000000000");
    const std::filesystem::path dir = std::filesystem::path(arc).parent_path();
    // Plays a file and expects four frame lines, so a convert that loses frames fails here as well
    // as in the comparison.
    auto played = [](const std::string& path) {
        std::vector<std::string> lines = LinesFrom(Tool("frames " + path).output, "frame ");
        EXPECT_EQ(lines.size(), 4u) << path;
        return lines;
    };

    const std::string xtd = (dir / "run.xtd").string(), again = (dir / "again.xtd").string();
    // Converting to an XTD document copies the ARC beside it as run.arc, byte for byte, and the
    // document plays the same frames.
    ToolRun toXtd = Tool("convert " + arc + " " + xtd);
    ASSERT_EQ(toXtd.status, 0) << toXtd.output;
    // The copied ARC takes the document's base name, run.
    EXPECT_EQ(Slurp((dir / "run.arc").string()), Slurp(arc));
    EXPECT_EQ(played(xtd), played(arc));
    ToolRun toAgain = Tool("convert " + xtd + " " + again);
    ASSERT_EQ(toAgain.status, 0) << toAgain.output;
    // Converting that XTD to a new XTD copies the trajectory file again, this time as again.arc.
    EXPECT_EQ(Slurp((dir / "again.arc").string()), Slurp(arc));
    EXPECT_EQ(played(again), played(arc));

    // Converting the ARC to CAR writes the model as the import left it, which is frame 1.
    const std::string out = (dir / "first_frame.car").string();
    ToolRun toCar = Tool("convert " + arc + " " + out);
    ASSERT_EQ(toCar.status, 0) << toCar.output;
    // Atom lines are taken at the depth of eight spaces, and there must be at least one.
    std::vector<std::string> atoms = LinesFrom(Tool("show " + out).output, "        Atom3d ");
    ASSERT_FALSE(atoms.empty());
    EXPECT_EQ(atoms, LinesFrom(Tool("show " + arc + " --frame 1").output, "        Atom3d "));
    // The CAR output must differ from the edited companion CAR, which shows that frame 1's
    // coordinates were used.
    EXPECT_NE(atoms, LinesFrom(Tool("show " + car.string()).output, "        Atom3d "));

    const std::string arcOut = (dir / "exported.arc").string();
    ToolRun toArc = Tool("convert " + arc + " " + arcOut);
    EXPECT_NE(toArc.status, 0);
    // No ARC exporter exists, so the export fails with the interface error text and writes no
    // file.
    EXPECT_NE(toArc.output.find("cannot export " + arcOut + ": No such interface supported"), std::string::npos)
        << toArc.output;
    EXPECT_FALSE(std::filesystem::exists(arcOut));
}

// A TRJ file with its QOR model beside it: every frame's time, step, energies and temperature;
// the model after a frame; a trajectory document that takes the TRJ file along and plays the
// same frames; no TRJ exporter.
TEST(CartovaneTool, TrjTrajectoriesPlayAndConvert) {
    // Builds a TRJ file with a QOR model beside it under the same base name, plays and shows it,
    // converts it to XTD, and checks that TRJ cannot be written.
    cvtest::TempDir dir;
    cvtest::TrjParameters params;
    params.movingIds = {3, 2};
    const std::string trj = dir.Put("run.trj", cvtest::MakeTrj(params).Bytes());
    // The QOR named after the TRJ gives the model whose atoms the frames move.
    dir.Put("run.qor", Slurp(std::string(CARTOVANE_TEST_DATA) + "/qor/pair.qor"));

    ToolRun frames = Tool("frames " + trj);
    ASSERT_EQ(frames.status, 0) << frames.output;
    const std::vector<std::string> lines = LinesFrom(frames.output, "frame ");
    ASSERT_EQ(lines.size(), 3u) << frames.output;
    // Frame 2's line starts with time, step, energy and the named energies, each printed with four
    // decimals.
    EXPECT_EQ(lines[1].rfind("frame 2 time 10.0000 step 10.0000 energy -101.0000 TotalEnergy -101.0000 "
                             "KineticEnergy 51.0000 PotentialEnergy 1.2500 ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" Temperature 301.0000"), std::string::npos) << lines[1];
    EXPECT_NE(frames.output.find(trj + " trajectory \"trj\" frames 3"), std::string::npos) << frames.output;

    // With the frame option before --json, the JSON trajectory reports frame 3 and time 20.0.
    ToolRun shown = Tool("show " + trj + " --frame 3 --json");
    ASSERT_EQ(shown.status, 0) << shown.output;
    const nlohmann::json doc = nlohmann::json::parse(shown.output);
    EXPECT_EQ(doc["trajectory"]["frame"], 3);
    EXPECT_EQ(doc["trajectory"]["time"], 20.0);

    const std::string xtd = dir.File("copy.xtd");
    ToolRun toXtd = Tool("convert " + trj + " " + xtd);
    ASSERT_EQ(toXtd.status, 0) << toXtd.output;
    // Converting to XTD copies the TRJ beside the document under the document's base name.
    EXPECT_EQ(Slurp(dir.File("copy.trj")), Slurp(trj));
    ToolRun again = Tool("frames " + xtd);
    ASSERT_EQ(again.status, 0) << again.output;
    // The document must play exactly the same frame lines as the TRJ itself.
    EXPECT_EQ(LinesFrom(again.output, "frame "), lines);

    // No TRJ exporter exists, so the export fails with the interface error and creates no file.
    const std::string out = dir.File("exported.trj");
    ToolRun toTrj = Tool("convert " + trj + " " + out);
    EXPECT_NE(toTrj.status, 0);
    EXPECT_NE(toTrj.output.find("cannot export " + out + ": No such interface supported"), std::string::npos)
        << toTrj.output;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The bundled TRJ example plays every frame on its QOR model, and is what its generator writes.
TEST(CartovaneTool, TheExampleTrjRunPlaysEveryFrame) {
    // Plays the bundled TRJ run, compares frame 2 with the imported model, and regenerates both
    // files with the example's script.
    const std::string root = std::string(CARTOVANE_TEST_DATA) + "/../..";
    const std::string trj = root + "/examples/water_box.trj";
    // kEdges[i] is the expected cubic cell edge of frame i + 1.
    constexpr double kEdges[] = {4.93, 4.951, 4.942, 4.924};  // the cell of each frame
    ToolRun frames = Tool("frames " + trj);
    ASSERT_EQ(frames.status, 0) << frames.output;
    EXPECT_EQ(frames.output.rfind(trj + " trajectory \"trj\" frames 4\n", 0), 0u) << frames.output;
    const std::vector<std::string> lines = LinesFrom(frames.output, "frame ");
    ASSERT_EQ(lines.size(), 4u) << frames.output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        char head[64], cell[96];
        // For frame i + 1, the time is 0.5 × i, so frame 1 reads 0.0000 and frame 4 reads 1.5000.
        // The step is fixed at 0.5000.
        std::snprintf(head, sizeof head, "frame %zu time %.4f step 0.5000 energy ", i + 1, 0.5 * static_cast<double>(i));
        // The line must end with the three edges of that frame and three angles of 90.
        std::snprintf(cell, sizeof cell, " cell %.4f %.4f %.4f 90.0000 90.0000 90.0000", kEdges[i], kEdges[i], kEdges[i]);
        EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
        // Compares the tail of the line with the expected cell text, so the cell must be the last
        // thing on the line.
        EXPECT_EQ(lines[i].substr(lines[i].size() - std::string(cell).size()), cell) << lines[i];
        EXPECT_NE(lines[i].find(" Temperature "), std::string::npos) << lines[i];
    }

    // Frame 2 moves the atoms of the model as imported.
    ToolRun model = Tool("show " + root + "/examples/water_box.qor");
    // Playing frame 2 sets the trajectory line's frame and count.
    ToolRun shown = Tool("show " + trj + " --frame 2");
    ASSERT_EQ(shown.status, 0) << shown.output;
    EXPECT_EQ(LinesFrom(shown.output, "  Trajectory ").at(0), "  Trajectory \"Trajectory\" #0 type \"trj\" frame 2 of 4");
    const std::vector<std::string> atoms = LinesFrom(shown.output, "      Atom3d ");
    // Twelve atom lines at six spaces of indent.
    EXPECT_EQ(atoms.size(), 12u) << shown.output;
    // The atom lines must differ from those of the model shown without a trajectory, showing that
    // frame 2 moved them.
    EXPECT_NE(atoms, LinesFrom(model.output, "      Atom3d "));

    cvtest::TempDir dir;
    // Runs the generator script with the python3 found on PATH, writing into a fresh directory.
    const std::string generate = "python3 " + root + "/scripts/make_trj_example.py " + dir.Path().string();
    ASSERT_EQ(std::system(generate.c_str()), 0) << generate;
    // Each regenerated file must equal the bundled one byte for byte.
    for (const char* name : {"water_box.trj", "water_box.qor"})
        EXPECT_EQ(Slurp(dir.File(name)), Slurp(root + "/examples/" + name)) << name << " is not what the generator writes";
}

}  // namespace

namespace {

// The bundled DPD run directory beside the other examples.
const std::filesystem::path kExampleRunDir = std::filesystem::path(CARTOVANE_TEST_DATA) / "../../examples/dpd_run";

// The example run's files copied into dir.
std::string CopyOfTheExampleRun(const cvtest::TempDir& dir) {
    // Copies only names starting with "run.", so the generator script is not copied. copy_file
    // without overwrite throws when a name already exists, so dir must start empty. Returns the
    // path of the parameter file inside dir.
    for (const auto& entry : std::filesystem::directory_iterator(kExampleRunDir))
        if (entry.path().filename().string().starts_with("run."))
            std::filesystem::copy_file(entry.path(), dir.Path() / entry.path().filename());
    return dir.File("run.Dpd_par");
}

// One density field's text line: values is the min, max and mean part. The key keeps its
// %RootName% and %TimeStep% placeholders as the document stores them.
std::string FieldLine(const char* bead, const char* values) {
    return std::string("  FloatField \"") + bead + " Density\" #0 grid 8x8x8 spacing 1.0000 1.0000 1.0000 " +
           "origin (0.0000, 0.0000, 0.0000) vectors (1.0000, 0.0000, 0.0000) (0.0000, 1.0000, 0.0000) " +
           "(0.0000, 0.0000, 1.0000) values " + values + " key %RootName%.%TimeStep%." + bead +
           ".Dpd_den loader DPD_DenLoader";
}

// The molecule set's text line is the same in every state of the run, so tests can compare whole
// outputs with it.
const std::string kSetLine = "  MesoMoleculeSet \"AB\" #0 box (8.0000, 8.0000, 8.0000) molecules 6 beadsPerMolecule 2 "
                             "beadTypes [A B] connections 2 key %RootName%.%TimeStep%.AB.Dpd_xyz loader DPD_XYZLoader";

// The bundled DPD run: its density fields and molecule set as the import leaves them (the last
// saved step), its three frames listed by step, frame 1 played; and its generator writes the same
// files again.
TEST(CartovaneTool, TheExampleDpdRunShowsListsAndPlays) {
    // Shows the run as imported, checks its JSON, lists and plays its frames, and regenerates the
    // run's files.
    const std::string run = (kExampleRunDir / "run.Dpd_par").string();
    ToolRun shown = Tool("show " + run);
    ASSERT_EQ(shown.status, 0) << shown.output;
    // The whole output is compared, which fixes the order: field A, its colour map, field B, its
    // colour map, the molecule set, then the trajectory with no frame played.
    EXPECT_EQ(shown.output, "MesoTreeRoot #0\n" + FieldLine("A", "min 0.2100 max 2.8000 mean 1.4951") +
                                "\n    ColorMap #0\n" + FieldLine("B", "min 0.2000 max 2.8000 mean 1.5003") +
                                "\n    ColorMap #0\n" + kSetLine + "\n  Trajectory \"Trajectory\" #0\n");

    ToolRun json = Tool("show --json " + run);
    ASSERT_EQ(json.status, 0) << json.output;
    // Keeps only the root's children: two fields, the molecule set and the trajectory.
    const nlohmann::json doc = nlohmann::json::parse(json.output)["document"]["children"];
    ASSERT_EQ(doc.size(), 4u) << json.output;
    const nlohmann::json& field = doc[0];
    EXPECT_EQ(field["grid"], nlohmann::json::parse(R"({"counts": [8, 8, 8], "spacing": [1.0, 1.0, 1.0],
        "origin": [0.0, 0.0, 0.0], "vectors": [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]})"));
    // The values are stored as floats, so they are compared as floats. The mean is compared within
    // 5e-5, since the text form prints it to four decimals.
    EXPECT_FLOAT_EQ(field["values"]["min"].get<float>(), 0.21f);
    EXPECT_FLOAT_EQ(field["values"]["max"].get<float>(), 2.8f);
    EXPECT_NEAR(field["values"]["mean"].get<double>(), 1.4951, 5e-5);
    EXPECT_TRUE(field["loadFailure"].is_null());
    EXPECT_EQ(field["properties"]["LoadKey"], "%RootName%.%TimeStep%.A.Dpd_den");
    EXPECT_EQ(field["properties"]["LoaderClass"], "DPD_DenLoader");
    EXPECT_EQ(field["properties"]["QuantizationValue"], 1.0);  // 1 / density_frame
    EXPECT_TRUE(field["properties"]["Color"].is_number());
    // The JSON puts the load key under properties as LoadKey, with no separate key field.
    EXPECT_FALSE(field.contains("key"));
    const nlohmann::json& set = doc[2];
    EXPECT_EQ(set["box"], nlohmann::json::parse("[8.0, 8.0, 8.0]"));
    EXPECT_EQ(set["molecules"], 6);
    EXPECT_EQ(set["beadsPerMolecule"], 2);
    EXPECT_EQ(set["beadTypes"], nlohmann::json::parse(R"(["A", "B"])"));
    EXPECT_EQ(set["connections"], 2);
    EXPECT_TRUE(set["loadFailure"].is_null());
    EXPECT_EQ(set["properties"]["LoaderClass"], "DPD_XYZLoader");
    // The trajectory's SimulationStep is 300, the last saved step, which the import loads.
    EXPECT_EQ(doc[3]["properties"], nlohmann::json::parse(R"({"TrajectoryType": "Dpd_par", "SimulationStep": 300})"));

    ToolRun frames = Tool("frames " + run);
    ASSERT_EQ(frames.status, 0) << frames.output;
    // Each DPD frame line carries only a time, 100 per frame number.
    EXPECT_EQ(frames.output, run + " trajectory \"Dpd_par\" frames 3\n"
                                   "frame 1 time 100.0000\nframe 2 time 200.0000\nframe 3 time 300.0000\n");
    ToolRun framesJson = Tool("frames --json " + run);
    ASSERT_EQ(framesJson.status, 0) << framesJson.output;
    const nlohmann::ordered_json listed = nlohmann::ordered_json::parse(framesJson.output);
    EXPECT_EQ(listed["trajectory"], (nlohmann::ordered_json{{"type", "Dpd_par"}, {"frames", 3}}));
    ASSERT_EQ(listed["frames"].size(), 3u);
    // A DPD frame has a time and nothing else: energy, third, timeStep and cell are null and
    // energies is empty.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(listed["frames"][i], (nlohmann::ordered_json{{"frame", i + 1},
                                                               {"energy", nullptr},
                                                               {"time", 100.0 * static_cast<double>(i + 1)},
                                                               {"third", nullptr},
                                                               {"timeStep", nullptr},
                                                               {"energies", nlohmann::ordered_json::object()},
                                                               {"cell", nullptr}}));

    // Playing frame 1 loads the step-100 files, so the value ranges differ from the imported
    // state.
    ToolRun first = Tool("show " + run + " --frame 1");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output, "MesoTreeRoot #0\n" + FieldLine("A", "min 1.0000 max 1.9900 mean 1.4963") +
                                "\n    ColorMap #0\n" + FieldLine("B", "min 1.0000 max 1.9900 mean 1.5025") +
                                "\n    ColorMap #0\n" + kSetLine +
                                "\n  Trajectory \"Trajectory\" #0 type \"Dpd_par\" frame 1 of 3\n");
    const nlohmann::json firstJson = nlohmann::json::parse(Tool("show --json --frame 1 " + run).output);
    // A played frame's trajectory object gives third and timeStep as 0.0, where the frame list
    // gave null.
    EXPECT_EQ(firstJson["trajectory"], nlohmann::json::parse(R"({"type": "Dpd_par", "frames": 3, "frame": 1,
        "energy": null, "time": 100.0, "third": 0.0, "timeStep": 0.0})"));
    // SimulationStep follows the played frame, here step 100.
    EXPECT_EQ(firstJson["document"]["children"][3]["properties"]["SimulationStep"], 100);

    cvtest::TempDir dir;
    const std::string generate = "python3 " + (kExampleRunDir / "make_run.py").string() + " " + dir.Path().string();
    ASSERT_EQ(std::system(generate.c_str()), 0) << generate;
    // Each file the script wrote must equal the bundled copy.
    for (const std::string& name : dir.Names())
        EXPECT_EQ(Slurp(dir.File(name)), Slurp((kExampleRunDir / name).string())) << name << " is not what the generator writes";
    // The count of 10 also catches a generator that writes fewer files, which the loop above would
    // not notice.
    EXPECT_EQ(dir.Names().size(), 10u);
}

// What fails, and what a run that plays does not fail on.
TEST(CartovaneTool, DpdFilesAndRunsFailWithTheirTexts) {
    // Checks each importer's and exporter's failure text, and a frame whose files are damaged but
    // still plays.
    cvtest::TempDir dir;
    const std::string run = CopyOfTheExampleRun(dir);
    // The first 100 bytes of a coordinate file, cut short so its loader cannot read it whole.
    const std::string shortXyz = Slurp(dir.File("run.00000100.AB.Dpd_xyz")).substr(0, 100);
    // An MSD written from the run, used as the source for the exports that must fail.
    const std::string msd = dir.File("run.msd");
    ASSERT_EQ(Tool("convert " + run + " " + msd).status, 0);
    // A run directory holding only the parameter file.
    cvtest::TempDir bare;  // a run without frame files
    const std::string frameless = bare.Put("run.Dpd_par", Slurp(run));

    // Each case is a command and the text the tool must print after "cartovane: ". For example,
    // value.Dpd_den declares 2 × 2 × 2 = 8 points, and its fourth value is "x", so the message
    // names value 4.
    struct Case {
        std::string args;
        std::string text;  // the whole output: nothing on standard output
    } cases[] = {
        {"show " + dir.Put("counts.Dpd_den", "1 5 5 1.0\n"),
         "cannot import " + dir.File("counts.Dpd_den") + ": On first line, expected 3 integer numbers indicating the "
         "number of data points, all must be greater than 1. [0x8000FFFF]"},
        {"show " + dir.Put("spacing.Dpd_den", "5 5 5 0\n"),
         "cannot import " + dir.File("spacing.Dpd_den") + ": At 4th token on first line expected a floating point "
         "number at end of first line indicating voxel-size (data point spacing), to be more than 0.0. [0x8000FFFF]"},
        {"show " + dir.Put("value.Dpd_den", "2 2 2 1.0\n1 2 3 x 5 6 7 8\n"),
         "cannot import " + dir.File("value.Dpd_den") +
             ": The grid of 2 x 2 x 2 points needs 8 values; value 4 is missing or is not a number. [0x8000FFFF]"},
        {"show " + dir.Put("short.Dpd_xyz", shortXyz),
         "cannot import " + dir.File("short.Dpd_xyz") + ": Catastrophic failure (DPDXyz File Loader Error: Cannot "
         "import file. Probably due to read errors or file format errors.) [0x8000FFFF]"},
        {"show " + dir.Put("empty.Dpd_par", ""), "cannot import " + dir.File("empty.Dpd_par") + ": The file is empty [0x8000FFFF]"},
        {"show " + dir.Put("spacing.Dpd_par", "system\ngrid 10 10 10 0\n\n"),
         "cannot import " + dir.File("spacing.Dpd_par") + ": Grid spacing must be more than 0.0. [0x8000FFFF]"},
        {"show " + dir.Put("density.Dpd_par", "system\ndensity 0\n\n"),
         "cannot import " + dir.File("density.Dpd_par") + ": Sytem Density must be more than 0.0. [0x8000FFFF]"},
        {"convert " + msd + " " + dir.File("out.Dpd_den"),
         "cannot export " + dir.File("out.Dpd_den") + ": Not implemented [0x80004001]"},
        {"convert " + msd + " " + dir.File("out.Dpd_xyz"),
         "cannot export " + dir.File("out.Dpd_xyz") + ": Not implemented [0x80004001]"},
        {"convert " + msd + " " + dir.File("out.Dpd_par"),
         "cannot export " + dir.File("out.Dpd_par") + ": Not implemented [0x80004001]"},
        {"frames " + frameless, frameless + " has no trajectory"},
        {"show " + frameless + " --frame 1", frameless + " has no trajectory"},
        {"show " + run + " --frame 4", run + " has 3 frames; frame 4 does not exist"},
    };
    // Each case must fail with exactly one line of output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun failed = Tool(c.args);
        EXPECT_NE(failed.status, 0);
        // The whole output must be "cartovane: ", the text and a newline, so nothing else is
        // printed on either stream.
        EXPECT_EQ(failed.output, "cartovane: " + c.text + "\n");
    }
    // None of the failed exports may leave a file behind.
    for (const char* extension : {".Dpd_den", ".Dpd_xyz", ".Dpd_par"})
        EXPECT_FALSE(std::filesystem::exists(dir.File(std::string("out") + extension))) << extension;

    // Frame 2's density file of A holds a word among its values and its coordinates are cut: the
    // field is cleared and keeps why, the set is emptied, the rest of the frame loads.
    dir.Put("run.00000200.A.Dpd_den", "8 8 8 1.0\n1 2 x\n");
    // Frame 2's coordinate file is also cut short.
    dir.Put("run.00000200.AB.Dpd_xyz", shortXyz);
    // The frame still plays with status 0, although two of its files are damaged.
    ToolRun played = Tool("show " + run + " --frame 2");
    ASSERT_EQ(played.status, 0) << played.output;
    // Field A prints zeros for min, max and mean, followed by its load failure code and text. Its
    // grid declares 8 × 8 × 8 = 512 points.
    EXPECT_NE(played.output.find("values min 0.0000 max 0.0000 mean 0.0000 key %RootName%.%TimeStep%.A.Dpd_den "
                                 "loader DPD_DenLoader loadFailure 0x8000FFFF \"The grid of 8 x 8 x 8 points needs "
                                 "512 values; value "),
              std::string::npos)
        << played.output;
    // The molecule set keeps its box but holds no molecules or beads.
    EXPECT_NE(played.output.find("MesoMoleculeSet \"AB\" #0 box (8.0000, 8.0000, 8.0000) molecules 0 beadsPerMolecule 0"),
              std::string::npos)
        << played.output;
    // In JSON, field A carries the failure code, and field B loads normally with a mean above 1.
    const nlohmann::json doc = nlohmann::json::parse(Tool("show --json " + run + " --frame 2").output);
    EXPECT_EQ(doc["document"]["children"][0]["loadFailure"]["result"], "0x8000FFFF");
    EXPECT_TRUE(doc["document"]["children"][1]["loadFailure"].is_null());
    EXPECT_GT(doc["document"]["children"][1]["values"]["mean"].get<double>(), 1.0);
}

// A sphere mask of 20 points per axis: the same bytes for one seed, read back as it was written,
// and its look kept in a mesoscale document.
TEST(CartovaneTool, GeneratedMasksFollowTheSeedAndKeepTheirLook) {
    // Generates sphere masks with fixed seeds, checks the bytes and layout, round-trips the ASCII
    // file, and keeps the mask in an MSD.
    cvtest::TempDir dir;
    // The mask type, 20 points per axis, a spacing of 0.5, sphere radius and volume fraction, all
    // passed as --arg values.
    const std::string args = " --arg MaskType=2 --arg MaskDim1=20 --arg MaskDim2=20 --arg MaskDim3=20 "
                             "--arg MaskSpacing=0.5 --arg Radii=1.0 --arg VolumeFraction=0.1";
    // Two files generated with seed 7 must be byte-identical.
    for (const char* name : {"a.mask.Plurion_ascii", "b.mask.Plurion_ascii"}) {
        const ToolRun made = Tool("generate-mask " + dir.File(name) + args + " --seed 7");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    const std::string mask = Slurp(dir.File("a.mask.Plurion_ascii"));
    EXPECT_EQ(Slurp(dir.File("b.mask.Plurion_ascii")), mask);
    // Each line is 20 characters plus CR LF, which is 22 bytes, and 20 lines make 440. The empty
    // line after a slab adds 2 more, giving 442, and 20 slabs give 8840 bytes.
    EXPECT_EQ(mask.size(), 20u * (20 * 22 + 2));  // CR LF after every line and every slab
    // The first line's 20 characters are followed by CR LF at offset 20.
    EXPECT_EQ(mask.substr(20, 2), "\r\n");
    // At offset 440, after 20 lines of 22 bytes, comes the empty line that ends the first slab.
    EXPECT_EQ(mask.substr(20 * 22, 2), "\r\n");  // the empty line after the first slab
    // At least one "0" must appear, so the mask is not uniform.
    EXPECT_NE(mask.find('0'), std::string::npos);
    // A different seed must give a different mask.
    ASSERT_EQ(Tool("generate-mask " + dir.File("c.mask.Plurion_ascii") + args + " --seed 8").status, 0);
    EXPECT_NE(Slurp(dir.File("c.mask.Plurion_ascii")), mask);

    // Importing the ASCII mask and exporting it again must reproduce the same bytes.
    ASSERT_EQ(Tool("convert " + dir.File("a.mask.Plurion_ascii") + " " + dir.File("copy.mask.Plurion_ascii")).status, 0);
    EXPECT_EQ(Slurp(dir.File("copy.mask.Plurion_ascii")), mask);

    // Showing the ASCII mask gives a BoolField named after the file's stem, with an iso-surface
    // child.
    const ToolRun shown = Tool("show " + dir.File("a.mask.Plurion_ascii"));
    ASSERT_EQ(shown.status, 0) << shown.output;
    // Read back from the ASCII file, the spacing shows as 1.0000, not the 0.5 given to the
    // generator. The MSD below keeps 0.5.
    EXPECT_NE(shown.output.find("  BoolField \"a.mask\" #0 grid 20x20x20 spacing 1.0000"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("    FieldIsoSurface #0 isoValue 0.5000 flipNormal false\n"), std::string::npos)
        << shown.output;

    // The spacing given as a double, the look and the iso-surface kept by a document.
    ASSERT_EQ(Tool("generate-mask " + dir.File("m.msd") + args + " --seed 7").status, 0);
    // The mask generated straight into an MSD document keeps its spacing, display style, colour
    // and iso-surface.
    const nlohmann::json doc = nlohmann::json::parse(Tool("show --json " + dir.File("m.msd")).output);
    const nlohmann::json& field = doc["document"]["children"][0];
    EXPECT_EQ(field["class"], "BoolField");
    EXPECT_EQ(field["grid"]["spacing"][0], 0.5);
    EXPECT_EQ(field["properties"]["DisplayStyle"], 1);
    EXPECT_EQ(field["properties"]["Color"], 0xFF646464u);
    EXPECT_EQ(field["children"][1]["class"], "FieldIsoSurface");
    EXPECT_EQ(field["children"][1]["isoValue"], 0.5);
    EXPECT_EQ(field["children"][1]["flipNormal"], false);
}

// Each mask failure, whether import, generate or export, must print its own one-line text, and no
// output file may appear.
TEST(CartovaneTool, MaskFailuresPrintTheirTexts) {
    cvtest::TempDir dir;
    const std::string out = dir.File("out.mask.Plurion_ascii");
    // A 4 × 4 × 4 grid with spacing 1.0, shared by cases that need only a grid.
    const std::string grid = " --arg MaskDim1=4 --arg MaskDim2=4 --arg MaskDim3=4 --arg MaskSpacing=1.0";
    // The cases are a ragged mask file, an unknown mask type, a sphere mask without Radii, no mask
    // type at all, a fractional grid count, a run document with no BoolField, and a negative seed.
    // Each expected text is matched exactly as the tool prints it.
    struct Case {
        std::string args;
        std::string text;
    } cases[] = {
        {"show " + dir.Put("bad.mask.Plurion_ascii", "0101\n01\n"),
         "cannot import " + dir.File("bad.mask.Plurion_ascii") + ": Line 2 has differnt length, expected Length 4 [0x8000FFFF]"},
        {"generate-mask " + out + " --arg MaskType=3", "cannot generate a mask: Unknown Mask generation type. [0x8000FFFF]"},
        {"generate-mask " + out + " --arg MaskType=2" + grid,
         "cannot generate a mask: Expected IO-Argument Radii but it was not found. [0x8000FFFF]"},
        {"generate-mask " + out + grid, "cannot generate a mask: Stream required in call to Import. [0x80004003]"},
        {"generate-mask " + out + " --arg MaskType=1 --arg MaskDim1=4 --arg MaskDim2=4 --arg MaskDim3=4.5 "
                                  "--arg MaskSpacing=1.0",
         "cannot generate a mask: Type mismatch. [0x80020005]"},
        {"convert " + dir.Put("run.Plurion_par", "system\nname run\ngrid 2 2 2 0.5\n\n") + " " + out,
         "cannot export " + out + ": Cant find any Bool-Fields in the document, to export as mask files. [0x8000FFFF]"},
        {"generate-mask " + out + " --seed -1", "--seed needs an unsigned 64-bit number"},
    };
    // Each case must fail, and the output must be exactly "cartovane: " with the text and a
    // newline.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun failed = Tool(c.args);
        EXPECT_NE(failed.status, 0);
        EXPECT_EQ(failed.output, "cartovane: " + c.text + "\n");
    }
    // None of the failed commands may have created the shared output path.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace

namespace {

// The library entered as an XPCOM-style module serves every command as through its exports.
TEST(CartovaneTool, TheXpcomEntryServesEveryCommandAsTheComEntryDoes) {
    // Runs five commands through both entry points and compares their outputs, checks the option
    // order, and compares a convert written through each entry.
    const std::string example = ExamplePath();
    const std::string data = std::string(CARTOVANE_TEST_DATA) + "/../../examples/";
    // Covers listing, showing through a named importer, JSON show, ARC frames and a DPD run.
    for (const std::string& command : {std::string("components"),
                                       "show " + example + " --importer SDCartovane.CARToXODImport",
                                       "show " + example + " --json", "frames " + data + "water_ethanol.arc",
                                       "show " + data + "dpd_run/run.Dpd_par"}) {
        SCOPED_TRACE(command);
        ToolRun com = Tool(command);
        // The same command with --entry xpcom must give the same status and the same output text
        // as the default entry.
        ToolRun xpcom = Tool("--entry xpcom " + command);
        EXPECT_EQ(com.status, 0) << com.output;
        EXPECT_EQ(xpcom.status, com.status);
        EXPECT_EQ(xpcom.output, com.output);
    }
    // The two options in the other order.
    EXPECT_EQ(RunTool(std::string("--entry xpcom --library ") + CARTOVANE_LIBRARY_PATH + " components").output,
              Tool("--entry com components").output);

    // The export hand-off creates its copy's exporter by ProgID.
    cvtest::TempDir dir;
    // The same example converted to XSD once through each entry. The two files must have the same
    // bytes.
    const std::string viaCom = dir.File("com.xsd"), viaXpcom = dir.File("xpcom.xsd");
    ASSERT_EQ(Tool("convert " + example + " " + viaCom).status, 0);
    ToolRun converted = Tool("--entry xpcom convert " + example + " " + viaXpcom);
    ASSERT_EQ(converted.status, 0) << converted.output;
    std::ifstream a(viaCom, std::ios::binary), b(viaXpcom, std::ios::binary);
    const std::string comBytes{std::istreambuf_iterator<char>(a), {}};
    const std::string xpcomBytes{std::istreambuf_iterator<char>(b), {}};
    // Guards against both exports producing empty files, which would compare equal.
    EXPECT_FALSE(comBytes.empty());
    EXPECT_EQ(xpcomBytes, comBytes);
}

// Checks the exit code and message for a bad --entry value, a library without the module export,
// and a module that refuses to register.
TEST(CartovaneTool, EntryFailuresSayWhatWentWrong) {
    // The directory of the library under test, where the other test library is also expected.
    const std::string lib = std::filesystem::path(CARTOVANE_LIBRARY_PATH).parent_path().string();
    // REFUSING_MODULE_PATH is pasted between string literals without +, so it must expand to a
    // string literal. A bad --entry value exits with 2; the two library failures exit with 1.
    struct Case {
        std::string args;
        int status;
        std::string text;
    } cases[] = {
        {"--entry dcom components", 2, "cartovane: --entry takes com or xpcom, not 'dcom'\n"},
        {"--library " + lib + "/libcvcom.so --entry xpcom components", 1,
         "cartovane: libCartovane.so does not export NSGetModule\n"},
        {"--entry xpcom --library " REFUSING_MODULE_PATH " components", 1,
         "cartovane: NSGetModule failed: The test module refuses to register\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun run = RunTool(c.args);
        // WIFEXITED must hold before WEXITSTATUS is read, so a tool killed by a signal fails here.
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), c.status);
        EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    }
    // The module a failed NSGetModule left behind is unregistered, then released.
    ToolRun refused = RunTool("--entry xpcom --library " REFUSING_MODULE_PATH " components");
    // rfind at 0 requires the output to begin with the module's two lines, unregistered then
    // destroyed, in that order, before the tool's failure message.
    EXPECT_EQ(refused.output.rfind("test module: unregistered\ntest module: destroyed\ncartovane: NSGetModule failed", 0),
              0u)
        << refused.output;
}

// The bundled Plurion run directory beside the other examples.
const std::filesystem::path kPlurionRunDir = std::filesystem::path(CARTOVANE_TEST_DATA) / "../../examples/plurion_run";

// One field's text line followed by its ColorMap child line, newline included, so lines can be
// joined without separators. kind and bead fill the key's middle parts.
std::string PlurionFieldLine(const std::string& name, const char* values, const char* kind, const char* bead) {
    return "  FloatField \"" + name + "\" #0 grid 6x6x6 spacing 0.5000 0.5000 0.5000 origin (0.0000, 0.0000, 0.0000) " +
           "vectors (1.0000, 0.0000, 0.0000) (0.0000, 1.0000, 0.0000) (0.0000, 0.0000, 1.0000) values " + values +
           " key %RootName%." + kind + "." + bead + ".%TimeStep%.Plurion_coll loader Plurion_collLoader\n    ColorMap #0\n";
}

// The lines of the bundled Plurion run's document at step 100 or 200 (its padded collection
// names load), with its mask; the trajectory line as given.
std::string PlurionRunShown(int step, const std::string& trajectory) {
    // Step 200 selects the last step's value ranges; any other step gives the step-100 ranges.
    // trajectory is appended to the Trajectory line, and it is empty when no frame is played.
    const bool last = step == 200;
    return "MesoTreeRoot #0\n" +
           PlurionFieldLine("A Density", last ? "min 0.0000 max 2.5495 mean 1.4435" : "min 0.0000 max 2.0495 mean 1.4435",
                            "dens", "A") +
           PlurionFieldLine("B Density", last ? "min 0.0000 max 2.5500 mean 1.4454" : "min 0.0000 max 2.0500 mean 1.4454",
                            "dens", "B") +
           PlurionFieldLine("A Potential",
                            last ? "min -0.9359 max 4.6052 mean -0.0567" : "min -0.7176 max 4.6052 mean -0.1851", "pot",
                            "A") +
           PlurionFieldLine("B Potential",
                            last ? "min -0.9361 max 4.6052 mean -0.0581" : "min -0.7178 max 4.6052 mean -0.1864", "pot",
                            "B") +
           "  BoolField \"run.mask\" #0 grid 6x6x6 spacing 0.5000 0.5000 0.5000 origin (0.0000, 0.0000, 0.0000) "
           "vectors (1.0000, 0.0000, 0.0000) (0.0000, 1.0000, 0.0000) (0.0000, 0.0000, 1.0000) values min 0.0000 "
           "max 1.0000 mean 0.9630\n    ColorMap #0\n    FieldIsoSurface #0 isoValue 0.5000 flipNormal false\n" +
           "  Trajectory \"Trajectory\" #0" + trajectory + "\n";
}

// The bundled Plurion run: its fields, mask and trajectory at the last step, its two frames
// listed by step, frame 1 played, the run saved as ".mtd" beside its files plays the same fields; and
// its generator writes the same files again.
TEST(CartovaneTool, TheExamplePlurionRunShowsListsAndPlays) {
    // Copies only the files named "run.*" into a fresh directory, then shows, lists, plays, saves
    // and regenerates the run.
    cvtest::TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(kPlurionRunDir))
        if (entry.path().filename().string().starts_with("run."))
            std::filesystem::copy_file(entry.path(), dir.Path() / entry.path().filename());
    const std::string run = dir.File("run.Plurion_par");
    ToolRun shown = Tool("show " + run);
    ASSERT_EQ(shown.status, 0) << shown.output;
    // Shown without a frame, the run is at its last step, 200, and the trajectory line has nothing
    // after "#0".
    EXPECT_EQ(shown.output, PlurionRunShown(200, ""));

    const nlohmann::json doc = nlohmann::json::parse(Tool("show --json " + run).output)["document"]["children"];
    // Four float fields, the mask's BoolField and the trajectory.
    ASSERT_EQ(doc.size(), 6u);
    EXPECT_EQ(doc[0]["properties"]["LoaderClass"], "Plurion_collLoader");
    EXPECT_EQ(doc[5]["properties"], nlohmann::json::parse(R"({"TrajectoryType": "Plurion_par", "SimulationStep": 200})"));

    ToolRun frames = Tool("frames " + run);
    ASSERT_EQ(frames.status, 0) << frames.output;
    // The two frames are listed by time, 100 and 200.
    EXPECT_EQ(frames.output, run + " trajectory \"Plurion_par\" frames 2\nframe 1 time 100.0000\nframe 2 time 200.0000\n");
    ToolRun first = Tool("show " + run + " --frame 1");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output, PlurionRunShown(100, " type \"Plurion_par\" frame 1 of 2"));

    const std::string mtd = dir.File("run.mtd");
    // The run saved as an MTD beside its files must play frame 1 with the same fields.
    ASSERT_EQ(Tool("convert " + run + " " + mtd).status, 0);
    ToolRun saved = Tool("show " + mtd + " --frame 1");
    ASSERT_EQ(saved.status, 0) << saved.output;
    // Documents carry no field values: the mask keeps its grid and look, its bits stay in its file.
    const auto fields = [](const std::string& text) { return text.substr(0, text.find("  BoolField")); };
    // Compares only the text before the mask's line, since the saved document does not carry the
    // mask's bits.
    EXPECT_EQ(fields(saved.output), fields(first.output));
    // The MTD still ends with the mask's iso-surface and the trajectory at frame 1 of 2.
    EXPECT_NE(saved.output.find("FieldIsoSurface #0 isoValue 0.5000 flipNormal false\n  Trajectory \"Trajectory\" #0 "
                                "type \"Plurion_par\" frame 1 of 2\n"),
              std::string::npos)
        << saved.output;

    cvtest::TempDir generated;
    const std::string generate =
        "python3 " + (kPlurionRunDir / "make_run.py").string() + " " + generated.Path().string();
    ASSERT_EQ(std::system(generate.c_str()), 0) << generate;
    // Each file the generator wrote must equal the bundled one, and it must write exactly 10
    // files.
    for (const std::string& name : generated.Names())
        EXPECT_EQ(Slurp(generated.File(name)), Slurp((kPlurionRunDir / name).string()))
            << name << " is not what the generator writes";
    EXPECT_EQ(generated.Names().size(), 10u);
}

// Each Plurion import and export failure must print its one-line text, and no failed export may
// leave a file.
TEST(CartovaneTool, PlurionFilesAndRunsFailWithTheirTexts) {
    cvtest::TempDir dir;
    // A parameter file that sets the mask flag but has no mask beside it.
    const std::string par = "bead\nname A\n\nsimulation_control\nmask_flag 1\n\nsystem\nname run\ngrid 2 2 2 0.5\n\n";
    cvtest::TempDir named;  // a run whose system name is another case of its file's
    // Its system name "Run" differs from the file name "run" only in case, which the importer
    // refuses with its long explanation.
    const std::string renamed = named.Put("run.Plurion_par", "system\nname Run\n\n");
    cvtest::TempDir unmasked;  // a run that used a mask, without it
    const std::string run = unmasked.Put("run.Plurion_par", par);
    cvtest::TempDir plain;
    // A run with a bead and a grid, but without the mask flag. Its exports must each fail.
    const std::string maskless = plain.Put("run.Plurion_par", "bead\nname A\n\nsystem\ngrid 2 2 2 0.5\n\n");

    struct Case {
        std::string args;
        std::string text;  // the whole output: nothing on standard output
    } cases[] = {
        {"show " + dir.Put("bad.Plurion_coll", "#grid 2 2 2 0.5\n"),
         "cannot import " + dir.File("bad.Plurion_coll") + ": Expected #GRID as first item on first line. [0x8000FFFF]"},
        {"show " + dir.Put("counts.Plurion_coll", "#GRID 2 0 2 0.5\n"),
         "cannot import " + dir.File("counts.Plurion_coll") + ": After #GRID, expected 3 integer numbers indicating the "
         "number of data points, all must be greater than 0. [0x8000FFFF]"},
        {"show " + dir.Put("value.Plurion_coll", "#GRID 1 1 2 0.5 1 x\n"),
         "cannot import " + dir.File("value.Plurion_coll") +
             ": The grid of 1 x 1 x 2 points needs 2 values; value 2 is missing or is not a number. [0x8000FFFF]"},
        {"show " + renamed,
         "cannot import " + renamed + ": When importing a Plurion_par as an MTD, all associated files ( *_Coll, *_Ther, "
         "*_Rst) must have the same root name.\nThe current Plurin_par, has a System/Name attribute that differs from "
         "its file name, so will have produced output with that different name.\n\nPlease rename the Plurion_par file "
         "consistent with the associated results files, and also edit or remove the System/Name attribute. "
         "[0x8000FFFF]"},
        {"show " + run, "cannot import " + run + ": Cant find mask file associated with par file. [0x8000FFFF]"},
        {"show " + dir.Put("grid.Plurion_par", "system\ngrid 0 2 2 0.5\n\n"),
         "cannot import " + dir.File("grid.Plurion_par") + ": All three grid sizes, indicating the number of data "
         "points, must be integer numbers greater than 0. [0x8000FFFF]"},
        {"convert " + maskless + " " + plain.File("out.mask.Plurion_ascii"),
         "cannot export " + plain.File("out.mask.Plurion_ascii") +
             ": Cant find any Bool-Fields in the document, to export as mask files. [0x8000FFFF]"},
        {"convert " + maskless + " " + plain.File("out.Plurion_par"),
         "cannot export " + plain.File("out.Plurion_par") + ": Not implemented [0x80004001]"},
        {"convert " + maskless + " " + plain.File("out.Plurion_coll"),
         "cannot export " + plain.File("out.Plurion_coll") + ": Not implemented [0x80004001]"},
    };
    // The whole output must be "cartovane: ", the text and a newline.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun failed = Tool(c.args);
        EXPECT_NE(failed.status, 0);
        EXPECT_EQ(failed.output, "cartovane: " + c.text + "\n");
    }
    // None of the three failed exports may leave a file.
    for (const char* name : {"out.mask.Plurion_ascii", "out.Plurion_par", "out.Plurion_coll"})
        EXPECT_FALSE(std::filesystem::exists(plain.File(name))) << name;
}

}  // namespace

namespace {

// The bundled Granvex run directory beside the other examples.
const std::filesystem::path kGranvexRunDir = std::filesystem::path(CARTOVANE_TEST_DATA) / "../../examples/granvex_run";

// One field's text line for the 4 × 4 × 4 grid with spacing 0.5, without a trailing newline.
std::string GranvexFieldLine(const char* name, const char* values) {
    return std::string("  FloatField \"") + name + "\" #0 grid 4x4x4 spacing 0.5000 0.5000 0.5000 " +
           "origin (0.0000, 0.0000, 0.0000) vectors (1.0000, 0.0000, 0.0000) (0.0000, 1.0000, 0.0000) " +
           "(0.0000, 0.0000, 1.0000) values " + values + " key %RootName%.%TimeStep%.Granvex_bin loader Granvex_Loader";
}

// x is the centre's first coordinate as printed text. The other two coordinates and the radius are
// fixed.
std::string InclusionLine(const char* x) {
    return std::string("  MesoSolidInclusion \"Inclusion 1\" #0 inclusion id 1 centre (") + x +
           ", 0.7500, 0.7500) radius 0.5000";
}

// The bundled Granvex run: its fields and inclusion at the last step, its two frames listed by
// step, frame 1 played; saved as ".mtd" beside its files it plays the same frames; and its
// generator, written from the format page, writes the same files again.
TEST(CartovaneTool, TheExampleGranvexRunShowsListsPlaysAndSaves) {
    // Copies only the "run.*" files, so the generator script stays in the example directory.
    cvtest::TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(kGranvexRunDir))
        if (entry.path().filename().string().starts_with("run."))
            std::filesystem::copy_file(entry.path(), dir.Path() / entry.path().filename());
    const std::string run = dir.File("run.Granvex_par");
    // The last step's state: the two fields and the inclusion at x = 1.75.
    const std::string last = "MesoTreeRoot #0\n" + GranvexFieldLine("A Density", "min 0.8125 max 2.8750 mean 1.8438") +
                             "\n    ColorMap #0\n" + GranvexFieldLine("// w_A", "min -2.8750 max -0.8125 mean -1.8438") +
                             "\n    ColorMap #0\n" + InclusionLine("1.7500") + "\n";
    ToolRun shown = Tool("show " + run);
    ASSERT_EQ(shown.status, 0) << shown.output;
    // Without a played frame, the trajectory line has nothing after "#0".
    EXPECT_EQ(shown.output, last + "  Trajectory \"Trajectory\" #0\n");
    const nlohmann::json json = nlohmann::json::parse(Tool("show --json " + run).output)["document"]["children"];
    // In JSON, the inclusion is an object with its id, centre and radius.
    EXPECT_EQ(json[2]["inclusion"], nlohmann::json::parse(R"({"id": 1, "centre": [1.75, 0.75, 0.75], "radius": 0.5})"));
    EXPECT_EQ(json[3]["properties"], nlohmann::json::parse(R"({"TrajectoryType": "Granvex_par", "SimulationStep": 200})"));

    // Frame 1's state: smaller field ranges, the inclusion at x = 1.25, and the trajectory at
    // frame 1 of 2.
    const std::string first = "MesoTreeRoot #0\n" + GranvexFieldLine("A Density", "min 0.8125 max 2.1250 mean 1.4688") +
                              "\n    ColorMap #0\n" + GranvexFieldLine("// w_A", "min -2.1250 max -0.8125 mean -1.4688") +
                              "\n    ColorMap #0\n" + InclusionLine("1.2500") +
                              "\n  Trajectory \"Trajectory\" #0 type \"Granvex_par\" frame 1 of 2\n";
    // Saved as an MTD in the same directory, so the document can still find the run's frame files.
    const std::string mtd = dir.File("run.mtd");
    ASSERT_EQ(Tool("convert " + run + " " + mtd).status, 0);
    // Both the parameter file and the saved MTD must list and play the same frames.
    for (const std::string& file : {run, mtd}) {
        SCOPED_TRACE(file);
        ToolRun frames = Tool("frames " + file);
        ASSERT_EQ(frames.status, 0) << frames.output;
        EXPECT_EQ(frames.output, file + " trajectory \"Granvex_par\" frames 2\nframe 1 time 100.0000\nframe 2 time 200.0000\n");
        ToolRun played = Tool("show " + file + " --frame 1");
        ASSERT_EQ(played.status, 0) << played.output;
        EXPECT_EQ(played.output, first);
    }

    cvtest::TempDir made;
    const std::string generate = "python3 " + (kGranvexRunDir / "make_run.py").string() + " " + made.Path().string();
    ASSERT_EQ(std::system(generate.c_str()), 0) << generate;
    // The generator must write exactly these three files and nothing else.
    EXPECT_EQ(made.Names(), (std::vector<std::string>{"run.000100.Granvex_bin", "run.000200.Granvex_bin", "run.Granvex_par"}));
    for (const std::string& name : made.Names())
        EXPECT_EQ(Slurp(made.File(name)), Slurp((kGranvexRunDir / name).string())) << name << " is not what the generator writes";
}

// Each Granvex failure must print its one-line text, and the failed export must leave no file.
TEST(CartovaneTool, GranvexRunsFailWithTheirTexts) {
    cvtest::TempDir dir;
    // Only the parameter file is copied, without its frame files.
    const std::string run = dir.Put("run.Granvex_par", Slurp((kGranvexRunDir / "run.Granvex_par").string()));
    const struct {
        std::string args;
        std::string text;
    } cases[] = {
        {"convert " + run + " " + dir.File("out.Granvex_par"),
         "cannot export " + dir.File("out.Granvex_par") +
             ": Export of Granvex is not supported except via the module. [0x80004001]"},
        {"show " + dir.Put("bad.Granvex_par", "granvex_par 1\ngrid 2 2 2 1\nfield\n"),
         "cannot import " + dir.File("bad.Granvex_par") + ": Granvex file, line 3: field name is empty. [0x8000FFFF]"},
        {"show " + dir.Put("other.Granvex_par", "GVXA"),
         "cannot import " + dir.File("other.Granvex_par") + ": Not a Granvex file. [0x8000FFFF]"},
        {"show " + run + " --frame 1", run + " has no trajectory"},
    };
    // The whole output must be "cartovane: ", the text and a newline.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun failed = Tool(c.args);
        EXPECT_NE(failed.status, 0);
        EXPECT_EQ(failed.output, "cartovane: " + c.text + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.Granvex_par")));
}

}  // namespace

namespace {

// The example run converted to beads and back by the conversion exports, with their scale
// arguments; the transformer's warnings reach standard error, its refusals the failure line.
TEST(CartovaneTool, ConversionsOfTheExampleRun) {
    // Converts the DPD run to a bead XSD, then back to a mesoscale document with and without a
    // mass scale, to an XTD trajectory, and checks a conversion that must be refused.
    cvtest::TempDir dir;
    const std::string run = (kExampleRunDir / "run.Dpd_par").string();
    const std::string beads = dir.File("beads.xsd"), back = dir.File("back.msd");
    // LengthScale=7.5 scales the run's box of 8 to the 60.0000 cell checked below, since 8 × 7.5 =
    // 60.
    ToolRun toBeads = Tool("convert " + run + " " + beads + " --exporter SDCartovane.MSDToXSDExport --arg LengthScale=7.5");
    ASSERT_EQ(toBeads.status, 0) << toBeads.output;
    ToolRun shown = Tool("show " + beads);
    ASSERT_EQ(shown.status, 0) << shown.output;
    // Each bead type gets a mass of 100.
    EXPECT_NE(shown.output.find("  BeadType \"A\" #0 mass 100.0000"), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("  CoarseGrainSymmetrySystem #0 cell 60.0000 60.0000 60.0000 90.0000 90.0000 90.0000"),
              std::string::npos)
        << shown.output;
    EXPECT_NE(shown.output.find("      Bead \"B\" #12 type B"), std::string::npos) << shown.output;

    // Each case gives extra scale arguments and the warning lines that must make up the entire
    // output.
    struct Case {
        const char* args;
        std::vector<std::string> stderrLines;
    };
    // Without a mass scale nothing is printed. With MassScale=50, one warning per bead type, A and
    // B, reports that mass 100 differs from the unit mass, which is 50 at that scale.
    const Case cases[] = {
        {"--arg LengthScale=7.5", {}},
        {"--arg LengthScale=7.5 --arg MassScale=50",
         {"warning: Mesoscale document transformer: Bead type A has the mass 100; the mesoscale model gives every "
          "bead the unit mass (50 at this mass scale)",
          "warning: Mesoscale document transformer: Bead type B has the mass 100; the mesoscale model gives every "
          "bead the unit mass (50 at this mass scale)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The bead XSD is converted back through the named exporter with the case's arguments.
        ToolRun toMeso = Tool("convert " + beads + " " + back + " --exporter SDCartovane.XSDToMSDExport " + c.args);
        ASSERT_EQ(toMeso.status, 0) << toMeso.output;
        std::string expected;
        for (const std::string& line : c.stderrLines) expected += line + "\n";
        // The output must equal exactly the expected warning lines, so the success path prints
        // nothing else.
        EXPECT_EQ(toMeso.output, expected);
        ToolRun again = Tool("show " + back);
        ASSERT_EQ(again.status, 0) << again.output;
        // Both cases must give the same mesoscale document: two bead types and the molecule set as
        // in the original run.
        EXPECT_EQ(again.output, "MesoTreeRoot #0\n  MesoBeadType \"A\" #0\n  MesoBeadType \"B\" #0\n"
                                "  MesoMoleculeSet \"AB\" #0 box (8.0000, 8.0000, 8.0000) molecules 6 beadsPerMolecule 2 "
                                "beadTypes [A B] connections 2\n");
    }

    // The trajectory export writes the run's frames beside the XTD document, which plays them.
    ToolRun toTrajectory = Tool("convert " + run + " " + dir.File("beads.xtd") + " --exporter SDCartovane.MTDToXTDExport");
    // The trajectory export writes beads.trj beside beads.xtd.
    ASSERT_EQ(toTrajectory.status, 0) << toTrajectory.output;
    EXPECT_TRUE(std::filesystem::exists(dir.File("beads.trj")));
    ToolRun frames = Tool("frames " + dir.File("beads.xtd"));
    ASSERT_EQ(frames.status, 0) << frames.output;
    // The XTD plays three frames of type trj, listed under the document's own path.
    EXPECT_EQ(frames.output.substr(0, frames.output.find('\n')), dir.File("beads.xtd") + " trajectory \"trj\" frames 3");
    // The frame times are kept from the run, so frame 3 reads 300.
    EXPECT_NE(frames.output.find("frame 3 time 300.0000"), std::string::npos) << frames.output;
    EXPECT_NE(frames.output.find("cell 64.0000 64.0000 64.0000 90.0000 90.0000 90.0000"), std::string::npos);

    // The DPD run holds no beads, so the bead-to-mesoscale exporter refuses it with an argument
    // error.
    ToolRun refused = Tool("convert " + run + " " + dir.File("x.msd") + " --exporter SDCartovane.XSDToMSDExport");
    EXPECT_NE(refused.status, 0);
    // The refusal must be the single failure line, with nothing else printed.
    EXPECT_EQ(refused.output,
              "cartovane: cannot export " + dir.File("x.msd") + ": The document holds no beads to convert [0x80070057]\n");
    // The refused export must not create the output file.
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.msd")));
}

}  // namespace
