// The DPD parameter file's grammar: sections, keyword prefixes, what each line uses up, and
// the values read as "%i" and "%f" read them.
#include "formats/meso/dpd_par_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using cartovane::DpdParInfo;

// Parses into a default-constructed DpdParInfo, so every field the text does not set keeps its
// default value; the cases that expect `defaults` depend on this.
DpdParInfo Parse(const std::string& text) {
    std::istringstream in(text);
    DpdParInfo info;
    cartovane::ParseDpdParFile(in, info);
    return info;
}

// Four sections, each closed by a blank line. time_steps is in the text, but GrammarTable compares
// no field for it; `run` there holds what the rest of the text should give.
constexpr char kRun[] =
    "quantities\nbeads 2\nmolecules 1\n\n"
    "bead\nname A\nbead\nname B\nmolecule\nname M1\n\n"
    "simulation\ntime_steps 1000\ndensity_frame 10\nxyz_frame_multiple 1\n\n"
    "system\ndensity 3.5\ngrid 20 20 10 0.5\n\n";

// Inserting "\r" moves the found "\n" to i + 1, so the next search starts at i + 2. For "a\nb\n":
// the find at 1 gives "a\r\nb\n", the search from 3 finds 4 and gives "a\r\nb\r\n", and the search
// from 6 finds nothing.
std::string WithCrLf(std::string text) {
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 2)) text.insert(i, "\r");
    return text;
}

TEST(DpdParFile, GrammarTable) {
    // The result kRun must give; the fields it leaves unset stay at their defaults, just as they
    // do in a parse.
    DpdParInfo run;
    run.beadNames = {"A", "B"};
    run.moleculeNames = {"M1"};
    run.densityFrame = 10;
    run.xyzFrameMultiple = 1;
    run.density = 3.5f;
    run.spacing = 0.5f;
    run.nx = 20, run.ny = 20, run.nz = 10;
    // Starts from a default DpdParInfo and applies one lambda, so an expected value names only the
    // fields its case should change.
    const auto with = [](auto change) {
        DpdParInfo info;
        change(info);
        return info;
    };
    // Expected for texts from which nothing should be taken.
    const DpdParInfo defaults;

    struct Case {
        const char* what;
        std::string text;
        DpdParInfo expected;
    };
    // Each text is parsed on its own into a fresh DpdParInfo. In the cut-name case the line is
    // "name " plus 200 letters; 119 characters of it are kept, and the five characters of "name "
    // leave 114 letters for the name.
    const Case cases[] = {
        {"a whole run", kRun, run},
        {"CR LF lines", WithCrLf(kRun), run},
        {"no blank line at the end", "bead\nname A\nsystem\ndensity 2.5",
         with([](DpdParInfo& i) { i.beadNames = {"A"}, i.density = 2.5f; })},
        {"beads at the top level opens a bead section and uses up the next line", "beads 4\nsystem\ndensity 7\n",
         defaults},
        {"a longer token matches on the keyword's length", "beads 4\nname X\nmolecules_of_run\nname M\n",
         with([](DpdParInfo& i) { i.beadNames = {"X"}, i.moleculeNames = {"M"}; })},
        {"a shorter token does not match", "bea\nname A\n", defaults},
        {"keywords are case-sensitive", "Bead\nname A\nSYSTEM\ndensity 5\n", defaults},
        {"tabs separate tokens", "bead\n\tname\tA\t\n", with([](DpdParInfo& i) { i.beadNames = {"A"}; })},
        {"a bead line not followed by a name line names nothing", "bead\nsystem\ndensity 5\nbead\nname\n", defaults},
        {"mass continues the counts", "quantities\nbeads 2\nmass 5\nbead\nname A\n", defaults},
        {"grid ends the counts", "quantities\nbeads 2\ngrid 4\nbead\nname A\n",
         with([](DpdParInfo& i) { i.beadNames = {"A"}; })},
        {"the line ending the counts is not dispatched", "quantities\nbeads 2\nsystem\ndensity 7\n", defaults},
        {"%i reads octal and hexadecimal", "system\ngrid 010 0x10 12 0.25\n",
         with([](DpdParInfo& i) { i.nx = 8, i.ny = 16, i.nz = 12, i.spacing = 0.25f; })},
        {"%i in the simulation section", "simulation\ndensity_frame 0x1F\nxyz_frame_multiple 010\n",
         with([](DpdParInfo& i) { i.densityFrame = 31, i.xyzFrameMultiple = 8; })},
        {"density_frame inside system is not density", "system\ndensity_frame 5\ndensityx 6\n", defaults},
        {"a partial grid line keeps the rest", "system\ngrid 4 5\n", with([](DpdParInfo& i) { i.nx = 4, i.ny = 5; })},
        {"a grid value that does not read stops the line", "system\ngrid 4 x 6 2.0\n",
         with([](DpdParInfo& i) { i.nx = 4; })},
        {"an integer of 12 digits keeps the default",
         "simulation\ndensity_frame 123456789012\n\nsystem\ngrid 123456789012 5 5 2.0\n", defaults},
        {"a section ends at a blank line", "simulation\ndensity_frame 4\n\ndensity_frame 6\n",
         with([](DpdParInfo& i) { i.densityFrame = 4; })},
        {"blanks and tabs alone make a blank line", "system\ngrid 3 3 3\n \t\ndensity 9\n",
         with([](DpdParInfo& i) { i.nx = 3, i.ny = 3, i.nz = 3; })},
        {"a value without a number leaves the field", "system\ndensity\ngrid\n\nsimulation\ndensity_frame x\n",
         defaults},
        {"a name given twice is kept twice", "molecule\nname M\nmolecule\nname M\n",
         with([](DpdParInfo& i) { i.moleculeNames = {"M", "M"}; })},
        {"the rest of a line beyond 119 characters is skipped, not read as a line",
         std::string(119, 'x') + "bead\nname Z\n", defaults},
        {"a name is cut at 119 characters of its line", "bead\nname " + std::string(200, 'A') + "\n",
         with([](DpdParInfo& i) { i.beadNames = {std::string(114, 'A')}; })},
    };
    // Fields are compared one by one. density and spacing use exact equality, which holds because
    // 3.5, 2.5, 0.5 and 0.25 are exact in binary floating point.
    for (const Case& c : cases) {
        // All cases share one test, so the trace tags each failure with its case's description.
        SCOPED_TRACE(c.what);
        const DpdParInfo got = Parse(c.text);
        EXPECT_EQ(got.beadNames, c.expected.beadNames);
        EXPECT_EQ(got.moleculeNames, c.expected.moleculeNames);
        EXPECT_EQ(got.densityFrame, c.expected.densityFrame);
        EXPECT_EQ(got.xyzFrameMultiple, c.expected.xyzFrameMultiple);
        EXPECT_EQ(got.density, c.expected.density);
        EXPECT_EQ(got.spacing, c.expected.spacing);
        EXPECT_EQ(got.nx, c.expected.nx);
        EXPECT_EQ(got.ny, c.expected.ny);
        EXPECT_EQ(got.nz, c.expected.nz);
    }
}

}  // namespace
