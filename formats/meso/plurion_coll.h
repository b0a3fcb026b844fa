// The Plurion collection component: imports one ".Plurion_coll" file as a density or potential
// field, and is the object loader "Plurion_collLoader" that refills a run's fields frame by frame.
//
// A ".Plurion_coll" file is text: the word "#GRID", the counts nx ny nz (each above 0) and the
// spacing s (above 0), then nx * ny * nz values, third index fastest, with no line structure
// (they may follow s on the first line). The field's edges are s * max(n - 1, 1) along i, j and
// k from the origin.
#pragma once

#include <string>
#include <string_view>

#include "formats/meso/meso_frame.h"

namespace cartovane {

class CPlurionCollImpExp final : public MesoLoaderComponent<CPlurionCollImpExp> {
public:
    static const LoaderRegistration<CPlurionCollImpExp> registration;

    // A "FloatField" named after the file (empty without a file path), coloured as its bead type
    // when it has one and the document is mesoscale, invisible when its kind begins with "p" or
    // "P" (CollectionNameParts); attached to the tree once its values are read. A null source
    // gives an empty field. The arguments are not read.
    HRESULT Import(ISBStream* stream, ISBDocumentRoot* document, const VARIANT& args) override;

    // Reads the file of source into a scalar field; another target is left alone, and so is the
    // target when source is no stream. A null source clears the field. Raises E_UNEXPECTED with
    // the first-line messages, and with the value message of LoadGridText.
    void Load(IUnknown* source, xxObject* target) override;
};

// What a collection's name tells: "root.dens.A.000100" gives the bead "A" and the kind "dens".
// The step (the last "."-segment) is dropped; of what remains the last segment is the bead and
// the text before it the kind text, whose own last segment is the kind; a kind text without a
// "." is no kind ("pot.A.000100": bead "A", no kind), and a name of one segment after the step
// is the bead ("single").
struct CollectionNameParts {
    std::string bead;
    std::string kind;
    // Whether the kind marks a potential field, shown invisible.
    bool IsPotential() const { return !kind.empty() && (kind.front() == 'p' || kind.front() == 'P'); }
};
CollectionNameParts SplitCollectionName(std::string_view name);

}  // namespace cartovane
