// The parameter files' grammar, one engine under the DPD and Plurion keyword tables: sections,
// keyword prefixes, what each line uses up, and the values read as "%i" and "%f" read them.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "formats/meso/dpd_par_file.h"
#include "formats/meso/plurion_par_file.h"

namespace cartovane {

// Defined in the record's own namespace so that googletest finds it by argument-dependent lookup
// and a failed EXPECT_EQ prints the fields by name, not as raw bytes.
void PrintTo(const DpdParInfo& i, std::ostream* out) {
    *out << "beads " << testing::PrintToString(i.beadNames) << " molecules " << testing::PrintToString(i.moleculeNames)
         << " density_frame " << i.densityFrame << " xyz " << i.xyzFrameMultiple << " density " << i.density
         << " grid " << i.nx << " " << i.ny << " " << i.nz << " " << i.spacing;
}

// The system name is printed between quotes, so an empty name is told apart from a missing field
// in a failure message.
void PrintTo(const PlurionParInfo& i, std::ostream* out) {
    *out << "beads " << testing::PrintToString(i.beadNames) << " density_frame " << i.densityFrame << " grid " << i.nx
         << " " << i.ny << " " << i.nz << " " << i.spacing << " name '" << i.systemName << "' mask " << i.maskFlag;
}

}  // namespace cartovane

namespace {

using cartovane::DpdParInfo;
using cartovane::PlurionParInfo;

// The text parsed by the parser of the expected record's format.
template <class Info>
Info Parse(const std::string& text) {
    // Every field starts at its default, so a field the text never sets keeps that value; this is
    // what the cases expecting `defaults` or `plurionDefaults` compare against.
    std::istringstream in(text);
    Info info;
    // Chosen at compile time by the record type, so one case table drives both parsers; the
    // parser's own return value is not examined, only the record it fills.
    if constexpr (std::is_same_v<Info, DpdParInfo>)
        cartovane::ParseDpdParFile(in, info);
    else
        cartovane::ParsePlurionParFile(in, info);
    return info;
}

// A default record with only the change applied, so each case states just the fields it expects
// the text to set.
template <class Info, class Change>
Info With(Change change) {
    Info info;
    change(info);
    return info;
}

// A whole DPD run: four sections, each closed by a blank line, with the values that `run` in the
// test below expects field for field.
constexpr char kRun[] =
    "quantities\nbeads 2\nmolecules 1\n\n"
    "bead\nname A\nbead\nname B\nmolecule\nname M1\n\n"
    "simulation\ntime_steps 1000\ndensity_frame 10\nxyz_frame_multiple 1\n\n"
    "system\ndensity 3.5\ngrid 20 20 10 0.5\n\n";

// Each '\n' gains a '\r' before it, which pushes the '\n' to i + 1, so the next search starts at i
// + 2. For "a\nb\n": '\n' at 1 gives "a\r\nb\n", then the search from 3 finds 4 and gives
// "a\r\nb\r\n".
std::string WithCrLf(std::string text) {
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 2)) text.insert(i, "\r");
    return text;
}

// A whole Plurion run; `plurionRun` below holds the record it must give.
constexpr char kPlurionRun[] =
    "bead\nname A\nbead\nname B\n\n"
    "simulation_control\ntime_steps 1000\ndensity_frame 100\nmask_flag 1\n\n"
    "system\nname run\ngrid 20 20 20 0.5\n\n";

TEST(ParFileGrammar, Table) {
    DpdParInfo run;
    run.beadNames = {"A", "B"};
    run.moleculeNames = {"M1"};
    run.densityFrame = 10;
    run.xyzFrameMultiple = 1;
    run.density = 3.5f;
    run.spacing = 0.5f;
    // The comma operator runs all three assignments in one statement.
    run.nx = 20, run.ny = 20, run.nz = 10;
    // Generic lambdas, so each case can pass a lambda that takes the record type by reference
    // without naming With's template arguments.
    const auto with = [](auto change) { return With<DpdParInfo>(change); };
    const DpdParInfo defaults;
    PlurionParInfo plurionRun;
    plurionRun.beadNames = {"A", "B"};
    plurionRun.densityFrame = 100;
    plurionRun.maskFlag = true;
    plurionRun.systemName = "run";
    plurionRun.nx = plurionRun.ny = plurionRun.nz = 20;
    plurionRun.spacing = 0.5f;
    const auto plurion = [](auto change) { return With<PlurionParInfo>(change); };
    const PlurionParInfo plurionDefaults;

    // The alternative held by `expected` also decides which parser reads `text`.
    struct Case {
        const char* what;
        std::string text;
        std::variant<DpdParInfo, PlurionParInfo> expected;  // and so the parser
    };
    // Traced cases: "beads 4" uses up "system", so "density 7" lies outside any system section.
    // "name " plus 114 'A's is 119 characters. The 119 x's fill a line, so "bead" is skipped with
    // the rest of it. 12 digits overflow int and leave the default. "%i" reads 010 as 8, 0x10 as
    // 16 and 0x1F as 31. "named sys extra" matches on "name" and keeps only the first token.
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

        {"a whole Plurion run", kPlurionRun, plurionRun},
        {"a whole Plurion run with CR LF lines", WithCrLf(kPlurionRun), plurionRun},
        {"simulation opens the section whatever follows", "simulationX\nmask_flag 1\n",
         plurion([](PlurionParInfo& i) { i.maskFlag = true; })},
        {"simulatio does not", "simulatio\nmask_flag 1\n", plurionDefaults},
        {"mask_flag without a value clears the flag", "simulation_control\nmask_flag 1\nmask_flag\n", plurionDefaults},
        {"mask_flag 2 sets it, %i values", "simulation_control\nmask_flag 2\ndensity_frame 010\n",
         plurion([](PlurionParInfo& i) { i.maskFlag = true, i.densityFrame = 8; })},
        {"mask_flag 0x0 clears it", "simulation_control\nmask_flag 1\nmask_flag 0x0\n", plurionDefaults},
        {"grid at the top level is ignored", "grid 2 2 2 0.5\nname x\n", plurionDefaults},
        {"grid and name in the system section", "system\ngrid 0x10 010 3 0.25\nnamed sys extra\n",
         plurion([](PlurionParInfo& i) { i.nx = 16, i.ny = 8, i.nz = 3, i.spacing = 0.25f, i.systemName = "sys"; })},
        {"a name line without a name keeps the name", "system\nname run\nname\n",
         plurion([](PlurionParInfo& i) { i.systemName = "run"; })},
        {"the DPD keywords mean nothing to a Plurion file",
         "quantities\nbeads 2\nmolecule\nname M\nsimulation\nxyz_frame_multiple 1\ndensity 3\n", plurionDefaults},
        {"the Plurion keywords mean nothing to a DPD file", "system\nname run\nsimulation\nmask_flag 1\n", defaults},
        {"a bead line reads the next line whatever it is", "bead\nsystem\nname run\n", plurionDefaults},
    };
    for (const Case& c : cases) {
        // Labels every failure inside this iteration with the case's description.
        SCOPED_TRACE(c.what);
        // decay_t strips the const reference from the visited alternative, giving DpdParInfo or
        // PlurionParInfo, which picks both the parser and the type that is compared.
        std::visit([&](const auto& expected) { EXPECT_EQ(Parse<std::decay_t<decltype(expected)>>(c.text), expected); },
                   c.expected);
    }
}

}  // namespace
