// The MDF topology and symmetry sections and the bonds to symmetry images.
#include <algorithm>
#include <cmath>

#include "datamodel/atomistic.h"
#include "datamodel/symmetry/builder.h"
#include "datamodel/symmetry/system.h"
#include "formats/carmdf/car_reader.h"
#include "formats/carmdf/car_scan.h"
#include "frame/messages.h"

namespace cs = cartovane::carscan;
namespace tx = cartovane::text;
namespace msg = cartovane::msg;

namespace {

// A whole token converted as the file's C conversion reads it (a token may carry more than the
// conversion takes, as "%d" takes "1" of "1.0").
bool TokenInt(std::string_view token, int& value) {
    // Scans an integer from the token's start and does not check that the whole token was used.
    // "1.0" gives 1 and succeeds, and only a token with no leading integer fails.
    std::size_t pos = 0;
    return tx::ScanInt(token, pos, value);
}
// Scans a double from the token's start the same way; anything left after the number is not looked
// at.
bool TokenDouble(std::string_view token, double& value) {
    std::size_t pos = 0;
    return tx::ScanDouble(token, pos, value);
}

// Unlike TokenDouble, the whole token must be the number: "1.5" is a number, but "1.5x" and "C12"
// are not. ReadMdfAtomRecords uses it to pass over numbers quietly in the connection list.
bool IsNumber(std::string_view token) {
    std::size_t pos = 0;
    double value = 0;
    return tx::ScanDouble(token, pos, value) && pos == token.size();
}

// The declared column codes; each takes one token of a record.
constexpr bool TakesToken(char code) {
    // 'a', 'x' and 'U' take a token here, but ReadMdfAtomColumns passes it over. A code not listed
    // takes no token and is counted neither blank nor handled, so any record under such a
    // declaration fails.
    switch (code) {
        case 'e': case 'a': case 'g': case 'i': case 'f': case 'c': case 's':
        case 'p': case 'y': case 'o': case 't': case 'x': case 'U':
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- topology -----------------------------------------------------------------------------

bool xxLoadCAR::ReadMdfTopology(MdfLines& lines, std::size_t connectionColumn) {
    // Each branch below moves the lines past its own statements, so every loop pass looks at a new
    // current line. The section ends at the end of text, at a '#' or blank-led line, or at a blank
    // or comment line.
    if (!lines.NextStatement()) return false;
    bool ok = true;
    for (;;) {
        const std::string_view line = lines.Line();
        if (lines.AtEnd() || line.starts_with('#') || line.starts_with(' ') || cs::IsBlankOrComment(line)) break;
        if (line.starts_with("@column")) {
            // Leaves the first statement that is not an @column declaration current, so the loop
            // goes on from it.
            const ColumnsResult result = ReadMdfColumns(lines);
            if (result == ColumnsResult::EndOfText) {
                ok = false;  // declarations and nothing after them
                break;
            }
            if (result == ColumnsResult::Failed) ok = false;
        } else if (line.starts_with("@assembly")) {
            // An @assembly statement carries nothing read here; it is only stepped over.
            if (!lines.NextStatement()) {
                ok = false;
                break;
            }
        } else if (line.starts_with("@molecule")) {
            bool read = false;
            // A block beyond the CAR file's molecules has nothing to describe.
            if (nextMolecule_ < molecules_.size()) {
                xxMultiScaleMolecule& molecule = *molecules_[nextMolecule_++];
                std::size_t pos = 0;
                // The first token is the "@molecule" keyword itself; the second, if present,
                // renames the molecule.
                tx::ScanString(line, pos);
                if (const auto name = tx::ScanString(line, pos)) molecule.SetName(std::string(*name));
                // Reads records until a line that starts with '@' or '#', and leaves that line
                // current for this loop.
                read = ReadMdfAtomRecords(lines, molecule, connectionColumn);
            }
            if (!read) {
                ReportError(msg::CARLOAD_MDF_ATOMREC);
                ok = false;
                break;
            }
        } else {
            ok = false;  // no statement of this section: it cannot be read past
            break;
        }
    }
    // These tables point into the last molecule read; clearing them here keeps them from outliving
    // this section.
    subUnits_.Clear();
    children_.Clear();
    return ok;
}

xxLoadCAR::ColumnsResult xxLoadCAR::ReadMdfColumns(MdfLines& lines) {
    // Starts from 80 blank positions; each declaration fills position number-1. The vector is then
    // cut to the highest number declared, so undeclared gaps below it stay blank. Example:
    // declarations 1 to 12 give 12 codes, and the 12th is the connection list.
    columnCodes_.assign(80, ' ');
    std::size_t highest = 0;
    bool failed = false;
    for (;;) {
        const std::string_view line = lines.Line();
        std::size_t pos = 0;
        int number = 0;
        // Skips the "@column" keyword.
        tx::ScanString(line, pos);
        const bool haveNumber = tx::ScanInt(line, pos, number);
        const std::optional<std::string_view> name = tx::ScanString(line, pos);
        // A bad declaration does not stop the scan: the rest are still read, and the failure is
        // reported once at the end.
        if (!haveNumber || !name || number < 1 || number > 80) {
            failed = true;
        } else {
            const char code = cs::ColumnCodeOf(*name);
            columnCodes_[static_cast<std::size_t>(number - 1)] = code;
            highest = std::max(highest, static_cast<std::size_t>(number));
            // A name that ColumnCodeOf maps to 'U' is still recorded, but it fails the
            // declarations.
            if (code == 'U') failed = true;
        }
        // Declarations with no statement after them: the codes are kept, and the caller treats
        // this as a failed section.
        if (!lines.NextStatement()) {
            columnCodes_.resize(highest);
            if (failed) ReportError(msg::CARLOAD_MDF_COLUMN);
            return ColumnsResult::EndOfText;
        }
        if (!lines.Line().starts_with("@column")) break;
    }
    columnCodes_.resize(highest);
    if (failed) {
        ReportError(msg::CARLOAD_MDF_COLUMN);
        return ColumnsResult::Failed;
    }
    return ColumnsResult::Read;
}

bool xxLoadCAR::ReadMdfAtomRecords(MdfLines& lines, xxMultiScaleMolecule& molecule, std::size_t connectionColumn) {
    // The molecule's sub-units by name, and their bondable children by (sub-unit, name): one
    // table for the whole molecule, so moving between sub-units costs nothing.
    subUnits_.Clear();
    children_.Clear();
    // Only sub-units directly under the molecule, and bondable objects directly under them, can be
    // named by records.
    for (const auto& child : molecule.Children()) {
        xxSubUnit* subUnit = child->As<xxSubUnit>();
        if (!subUnit) continue;
        subUnits_.Insert(subUnit->GetName(), subUnit);
        for (const auto& grandChild : subUnit->Children())
            if (xxBondable* bondable = grandChild->As<xxBondable>())
                children_.Insert(cs::ChildKey{subUnit, bondable->GetName()}, bondable);
    }
    // Charge groups are gathered per sub-unit and reset for each molecule.
    chargeGroupCount_ = 0;
    chargeGroupIndex_.Clear();

    // A negative count from the model is taken as zero atoms.
    const std::size_t matterCount = static_cast<std::size_t>(std::max(0, molecule.CalculateNumMatterObjects()));
    std::size_t lineCount = 0, blankCount = 0;
    bool ok = true;
    xxSubUnit* subUnit = nullptr;
    std::string subUnitName;
    while (lines.Next()) {
        const std::string_view line = lines.Line();
        if (line.starts_with('@') || line.starts_with('#')) break;
        ++lineCount;
        if (cs::IsBlankOrComment(line)) {
            ++blankCount;
            // The first line may be blank, and so may lines after the molecule's atom count. A
            // blank among the records fails the molecule. Example: with 10 atoms, a blank third
            // line fails, while a blank twelfth line is counted and skipped.
            if (lineCount > 1 && lineCount <= matterCount) {
                ReportError(msg::CARLOAD_MDF_ATOM_ECLINE);
                // Groups gathered so far are still made for the current sub-unit, and the table is
                // reset before leaving.
                BuildChargeGroups(subUnit);
                return false;
            }
            continue;
        }
        // A record on the first line is still read, but it is reported because a blank line was
        // expected there.
        if (lineCount == 1) ReportError(msg::CARLOAD_MDF_ATOM_NOLINE);  // a warning: the record is read

        tx::Tokens tokens(line, tx::Tokens::kBlanks);
        const std::string_view name = tokens.Next().value_or(std::string_view{});
        // Splits at the last colon. "SUB1:C12" gives sub-unit "SUB1" and atom "C12"; with no
        // colon, the sub-unit name is empty.
        const std::size_t colon = name.rfind(':');
        const std::string_view recordSubUnit = colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
        const std::string_view atomName = colon == std::string_view::npos ? name : name.substr(colon + 1);
        // The sub-unit is looked up only when the record's prefix changes. Charge groups belong to
        // one sub-unit, so those of the previous sub-unit are built before switching.
        if (!subUnit || recordSubUnit != subUnitName) {
            xxObject* const* found = subUnits_.Find(recordSubUnit);
            BuildChargeGroups(subUnit);
            if (!found) {
                ReportError(msg::CARLOAD_MDF_SUBUNIT_NAMES);
                return false;
            }
            subUnit = (*found)->As<xxSubUnit>();
            subUnitName.assign(recordSubUnit);
        }
        xxBondable* const* atom = children_.Find(cs::ChildKey{subUnit, atomName});
        if (!atom) {
            ReportError(msg::CARLOAD_MDF_SUBUNIT_NAMES);
            BuildChargeGroups(subUnit);
            return false;
        }
        // Records are noted in file order, one entry per record read.
        recordObjects_.push_back(*atom);  // its qualified name: molecule, sub-unit and atom names

        // A record whose columns do not match the declarations fails the molecule's result, but
        // reading goes on.
        if (!ReadMdfAtomColumns(tokens.Rest(), **atom)) {
            ReportError(msg::CARLOAD_MDF_ATOM_ENTRY);
            ok = false;
        }
        // A record that stops short of the connection column lists no connections. The column
        // may cut into the field before it, or a record of another layout put a number there:
        // such tokens name no atom and are passed over without a word.
        if (line.size() > connectionColumn) {
            tx::Tokens connections(line.substr(connectionColumn), tx::Tokens::kWhiteSpace);
            bool tail = tx::Tokens::kWhiteSpace.find(line[connectionColumn - 1]) == std::string_view::npos;
            while (const auto token = connections.Next()) {
                if (!ReadConnection(*token, **atom, *subUnit) && !tail && !IsNumber(*token))
                    AddLostConnection(lines.LineNumber(), *token);
                // Only the first token of the list can be such a tail.
                tail = false;
            }
        }
    }
    BuildChargeGroups(subUnit);
    // Records must equal the molecule's atom count. Example: one leading blank line and 10 records
    // give 11 - 1 = 10, which is accepted.
    if (lineCount - blankCount != matterCount) {
        ReportError(msg::CARLOAD_NUMBER_ATOMS);
        return false;
    }
    return ok;
}

bool xxLoadCAR::ReadMdfAtomColumns(std::string_view fields, xxBondable& object) {
    // No declarations means no records can be read; the caller reports each one.
    if (columnCodes_.empty()) return false;  // no declarations: no record can match them
    xxAtom* atom = object.As<xxAtom>();
    xxAtom3d* atom3d = object.As<xxAtom3d>();
    tx::Tokens tokens(fields, tx::Tokens::kBlanks);
    // Holds a group name of up to five characters; "?" stands for no group.
    std::array<char, 6> groupName{'?'};
    std::size_t groupLength = 1;
    int switching = 0;
    std::size_t blanks = 0, handled = 0;
    // The last declared position is the connection list, which ReadConnection reads from the raw
    // line instead.
    const std::size_t positions = columnCodes_.size() - 1;  // the last one is the connection list
    for (std::size_t i = 0; i < positions; ++i) {
        const char code = columnCodes_[i];
        if (code == ' ') {
            ++blanks;
            continue;
        }
        if (!TakesToken(code)) continue;
        const std::optional<std::string_view> token = tokens.Next();
        if (!token) continue;
        bool read = true;
        switch (code) {
            case 'e': {
                std::size_t pos = 0;
                // The element is only checked to be at most two characters; it is not stored.
                read = tx::ScanString(*token, pos, 2).has_value();
                break;
            }
            case 'g': {
                std::size_t pos = 0;
                const std::optional<std::string_view> name = tx::ScanString(*token, pos, 5);
                read = name.has_value();
                if (read) {
                    groupLength = name->size();
                    // ScanString was limited to 5 characters, so the name fits in the 6-byte
                    // array.
                    std::copy(name->begin(), name->end(), groupName.begin());
                }
                break;
            }
            case 'i': {
                std::size_t pos = 0;
                unsigned isotope = 0;
                // Isotope 0 leaves the atom's isotope as it was.
                read = tx::ScanUnsigned(*token, pos, 2, isotope);
                if (read && isotope != 0 && atom3d) atom3d->SetIsotope(static_cast<int>(isotope));
                break;
            }
            case 'f': {
                const std::optional<cs::Fraction> charge = cs::ParseFraction(*token);
                // Stored only on 3D atoms, as numerator and denominator.
                read = charge.has_value();  // "n/0" has no value
                if (read && atom3d) atom3d->SetFormalCharge(charge->numerator, charge->denominator);
                break;
            }
            case 'c': {
                std::size_t pos = 0;
                float charge = 0;
                // Scanned as a float and then widened, so the stored charge has float precision.
                read = tx::ScanFloat(*token, pos, charge);
                if (read && atom) atom->SetCharge(static_cast<double>(charge));
                break;
            }
            case 's':
                // Kept for AddToChargeGroup; a nonzero value makes this atom its group's switching
                // centre.
                read = TokenInt(*token, switching);
                break;
            case 'p': {
                int flag = 0;
                read = TokenInt(*token, flag);
                // Flags 1 and 2 mark the atom out of plane; any other integer clears that.
                if (read && atom) atom->SetIsOutOfPlane(flag == 1 || flag == 2);
                break;
            }
            case 'y': {
                int flag = 0;
                // Only checked to be an integer; the value is not used.
                read = TokenInt(*token, flag);
                break;
            }
            case 'o': {
                double occupancy = 0;
                read = TokenDouble(*token, occupancy);
                // A value outside 0 to 1 still counts as read but is not stored.
                if (read && atom3d && occupancy >= 0 && occupancy <= 1) atom3d->SetOccupancy(occupancy);
                break;
            }
            case 't': {
                double factor = 0;
                read = TokenDouble(*token, factor);
                if (read && atom3d) {
                    // A factor of 0 means no temperature factor. Any other value is stored as an
                    // isotropic U and applied.
                    if (factor == 0) {
                        atom3d->SetAppliedTF(xxAtom3d::kNoTF);
                    } else {
                        atom3d->SetIsotropicTF(factor, xxAtom3d::kTFFormatU);
                        atom3d->SetAppliedTF(xxAtom3d::kIsotropicTF);
                    }
                }
                break;
            }
            default:  // 'a', 'x', 'U': the token is passed over
                break;
        }
        // A missing token or a failed conversion is not counted, so the record fails. Example: 11
        // positions, 2 blank and one token that will not convert give 2 + 8, not 11.
        if (read) ++handled;
    }
    const std::string_view group(groupName.data(), groupLength);
    // Charge groups are kept only for atoms, and only when a group column gave a name.
    if (atom && group != "?") AddToChargeGroup(group, *atom, switching);
    return blanks + handled == positions;
}

bool xxLoadCAR::ReadConnection(std::string_view text, xxBondable& atom, const xxSubUnit& subUnit) {
    // False only when the sub-unit or the partner is not found. A connection that is not bonded
    // for other reasons still counts as read.
    const cs::ConnectionToken token = cs::ParseConnectionToken(text);
    const xxObject* partnerUnit = &subUnit;
    if (token.subUnit) {
        xxObject* const* found = subUnits_.Find(*token.subUnit);
        if (!found) return false;
        partnerUnit = *found;
    }
    xxBondable* const* partner = children_.Find(cs::ChildKey{partnerUnit, token.partner});
    if (!partner) return false;
    // Bonds to symmetry images wait in symmetryConnections_ for MakeSymmetryConnections. One with
    // an invalid operator is dropped, but still counts as read.
    if (token.IsSymmetryConnection()) {
        if (token.operatorValid)
            symmetryConnections_.push_back({&atom, *partner, token.bondType, token.operatorNumber, token.offsets});
        return true;
    }
    // A connection of an atom to itself makes no bond.
    if (*partner == &atom) return true;
    try {
        xxBondable::MakeBond(atom, **partner, static_cast<xxBondType>(token.bondType));
    } catch (const Cfx::CfxResult&) {
        // A pair the data model cannot bond (a pi system and its member) stays unbonded.
    }
    return true;
}

void xxLoadCAR::AddLostConnection(std::size_t lineNumber, std::string_view token) {
    // A hostile file may hold millions: the first few are named, the rest counted.
    if (++lostConnectionCount_ > kNamedLostConnections) return;
    const cs::ConnectionToken parsed = cs::ParseConnectionToken(token);
    // Rebuilds the name as the file gave it: "sub-unit:atom", or just the atom.
    std::string name(parsed.subUnit ? std::string(*parsed.subUnit) + ":" : std::string());
    name += parsed.partner;
    lostConnections_ += "  Line " + std::to_string(lineNumber) + ": the connection to \"" + name +
                        "\" names no atom of its molecule in the Car file.";
}

void xxLoadCAR::AddToChargeGroup(std::string_view name, xxAtom& atom, int switching) {
    ChargeGroup* group = nullptr;
    if (ChargeGroup* const* found = chargeGroupIndex_.Find(name)) {
        group = *found;
    } else {
        // Group slots are reused between sub-units. A new slot is added only when all existing
        // ones are taken, so storage grows to the largest sub-unit's group count.
        if (chargeGroupCount_ == chargeGroups_.size()) chargeGroups_.emplace_back();
        group = &chargeGroups_[chargeGroupCount_++];
        // A name longer than the slot's array allows, less one, is cut, so two long names may fall
        // into one group.
        group->nameLength = std::min(name.size(), group->name.size() - 1);
        std::copy_n(name.begin(), group->nameLength, group->name.begin());
        group->centre = nullptr;
        group->members.clear();
        chargeGroupIndex_.Insert(group->Name(), group);
    }
    group->members.push_back(&atom);
    // Among the members with a nonzero switching value, the last one read becomes the centre.
    if (switching != 0) group->centre = &atom;
}

void xxLoadCAR::BuildChargeGroups(xxSubUnit* subUnit) {
    // Groups without a switching centre are dropped. The rest are made in name order: groups "C",
    // "A" (no centre) and "B" give "B" then "C".
    if (subUnit && chargeGroupCount_ > 0) {
        std::vector<const ChargeGroup*> order;
        for (std::size_t i = 0; i < chargeGroupCount_; ++i)
            if (chargeGroups_[i].centre) order.push_back(&chargeGroups_[i]);
        std::sort(order.begin(), order.end(), [](const ChargeGroup* x, const ChargeGroup* y) { return x->Name() < y->Name(); });
        for (const ChargeGroup* group : order) {
            xxChargeGroup& made = subUnit->CreateChild<xxChargeGroup>();
            made.InitialiseObjectToDefault();
            made.SetName(std::string(group->Name()));
            made.SetAtoms(group->members);
            made.SetSwitchingCenter(group->centre);
        }
    }
    chargeGroupCount_ = 0;
    chargeGroupIndex_.Clear();
}

// ---- symmetry section ---------------------------------------------------------------------

bool xxLoadCAR::ReadMdfSymmetry(MdfLines& lines) {
    // The last @periodicity line with an axes token decides whether the section fails for unknown
    // axes.
    bool unknownAxes = false;
    while (lines.Next()) {
        const std::string_view line = lines.Line();
        if (line.starts_with('#')) break;
        if (line.starts_with("@periodicity")) {
            std::size_t pos = 0;
            int periodicity = 0;
            tx::ScanString(line, pos);
            // Periodicity is only checked to be at most 3; it is not stored here.
            if (!tx::ScanInt(line, pos, periodicity) || periodicity > 3) return false;
            if (const auto axes = tx::ScanString(line, pos)) {
                std::array<char, 4> lower{};
                std::optional<int> convention;
                // Axes of up to three characters are lowered to match the known orders. Longer
                // text leaves no convention, which fails the section.
                if (axes->size() < lower.size()) {
                    std::transform(axes->begin(), axes->end(), lower.begin(),
                                   [](char c) { return tx::ToLower(c); });
                    convention = cs::OrientationFromAxisOrder(std::string_view(lower.data(), axes->size()));
                }
                if (convention) orientation_ = *convention;
                unknownAxes = !convention;
            }
        } else if (line.starts_with("@group")) {
            std::size_t pos = 0;
            tx::ScanString(line, pos);
            const std::optional<std::string_view> second = tx::ScanString(line, pos);
            // "@group matrix N" means N explicit operators follow; any other @group line names a
            // group.
            if (second && second->starts_with("matrix")) {
                groupSource_ = GroupSource::Operators;
                int count = 0;
                // A missing count reads no matrices, but the group is still taken as explicit
                // operators.
                if (!tx::ScanInt(line, pos, count)) count = 0;
                if (count > 0 && !ReadMdfMatrices(lines, count)) return false;
            } else {
                const cs::NamedGroup group = cs::ParseNamedGroupLine(line);
                groupName_.assign(group.name);
                qualifier_.assign(group.qualifier);
                groupSource_ = GroupSource::Named;
            }
        }
    }
    return !unknownAxes;
}

bool xxLoadCAR::ReadMdfMatrices(MdfLines& lines, long long count) {
    // Each @matrix block is four lines: three rows of rotation and translation, then a fourth row
    // that is skipped without being checked.
    operators_.clear();
    // The count comes from the file: the blocks themselves bound the loop.
    for (long long k = 0; k < count; ++k) {
        if (!lines.Next() || !lines.Line().starts_with("@matrix")) return false;
        double rotation[9], translation[3];
        for (int row = 0; row < 3; ++row) {
            if (!lines.Next()) return false;
            const std::string_view line = lines.Line();
            std::size_t pos = 0;
            for (int col = 0; col < 3; ++col)
                if (!tx::ScanDouble(line, pos, rotation[row * 3 + col])) return false;
            if (!tx::ScanDouble(line, pos, translation[row])) return false;
        }
        if (!lines.Next()) return false;  // the constant last row
        xxTransformMatrix matrix;
        matrix.Set(rotation, translation);
        // Numbers no cell's operator has (a translation of 1e57 cells) fail the section here,
        // before any symmetry is built from them.
        if (!xxSymmetryGroup::IsInRange(xxSymmetryConvert::ToOperator(matrix))) return false;
        operators_.push_back(matrix);
    }
    return true;
}

// ---- bonds to images ----------------------------------------------------------------------

bool xxLoadCAR::MakeSymmetryConnections(xxMultiScaleSymmetrySystem& system) {
    const xxSymmetryDefinition& definition = system.GetSymmetryDefinition();
    for (const SymmetryConnection& connection : symmetryConnections_) {
        try {
            // Operator 0 is taken as operator 1.
            int op = connection.operatorNumber == 0 ? 1 : connection.operatorNumber;
            xxPeriodicTranslation offsets{connection.offsets};
            if (threeD_ && groupSource_ == GroupSource::Named) {
                // With dravik4_ and a space group, the file's operator number goes through
                // GetOperatorFromDravik4.
                if (dravik4_ && spaceGroup_) op = spaceGroup_->GetOperatorFromDravik4(op);
                // Operators whose translation reaches a whole cell were written with the cell
                // folded into the offsets.
                if (const xxSymmetryElement* element = definition.GetOperatorElement(op)) {
                    const xxTransformMatrix m = element->GetOperator();
                    for (int axis = 0; axis < 3; ++axis) {
                        const double t = m.T(axis);
                        // Only translations from 0.9999 to 1e6 are folded. Example: t = 1.5 gives
                        // ceil(0.5001) = 1, taking one cell off that offset; t = 2.0 gives 2; t =
                        // 0.5 is left alone.
                        if (!(t > 0.9999) || t > 1e6) continue;
                        offsets[axis] -= static_cast<int>(std::ceil(t - 0.9999));
                    }
                }
            } else if (twoD_ && dravik4_) {
                // For 2D with dravik4_, the first two offsets are swapped.
                std::swap(offsets[0], offsets[1]);
            }
            const xxSymmetryElement* element = definition.FindSymmetryElement(op, offsets);
            // An operator and offsets that match no element of the definition give no bond,
            // without any report.
            if (!element) continue;
            xxObject* image = system.FindSymmetryImage(*connection.partner, element);
            xxBondable* partner = image ? image->As<xxBondable>() : nullptr;
            // An image that is not bondable, or that is the atom itself, gives no bond.
            if (!partner || partner == connection.atom) continue;
            xxBondable::MakeBond(*connection.atom, *partner, static_cast<xxBondType>(connection.bondType));
        } catch (const Cfx::CfxResult&) {
            // An operator or image the model does not hold: nothing to bond to.
        }
    }
    // Unmatched connections are skipped, so the result is true whenever this returns.
    return true;
}
