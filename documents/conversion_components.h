// The conversions between mesoscale and coarse-grained documents: export components that have
// the host's mesoscale document transformer fill a temporary document of the other kind and
// write that through the host's own exporter for it.
#pragma once

#include "frame/clsids.h"
#include "frame/component_frame.h"
#include "meso_transformer/meso_transformer.h"

namespace cartovane {

enum class MesoConversion : int { MesoToBead = 0, BeadToMeso = 1 };

// The transformer together with its connection to the host's container root, for the length of
// one conversion. A holder that holds anything holds a primary interface.
class ContainerConsumerHolder {
public:
    ContainerConsumerHolder() = default;
    // Keeps all three and connects consumer to the root (when there is one); a connection that
    // fails throws its failure and nothing is kept.
    ContainerConsumerHolder(IMesoDocTransformer* primary, ISBContainerRootConsumer* consumer, ISBContainerRoot* root);
    // Keeps the primary and the root, connecting nothing.
    ContainerConsumerHolder(IMesoDocTransformer* primary, ISBContainerRoot* root);
    ContainerConsumerHolder(const ContainerConsumerHolder&) = delete;
    ContainerConsumerHolder& operator=(const ContainerConsumerHolder&) = delete;
    ~ContainerConsumerHolder();

    // Moves from's pointers into this empty holder, leaving from empty.
    void TakeFrom(ContainerConsumerHolder& from);
    // Disconnects the consumer from the root (its result unused) and releases all three.
    void Disconnect();

    IMesoDocTransformer* Primary() const { return primary_.Get(); }
    bool Empty() const { return !primary_ && !consumer_ && !root_; }

private:
    CfxComPtr<IMesoDocTransformer> primary_;
    CfxComPtr<ISBContainerRootConsumer> consumer_;
    CfxComPtr<ISBContainerRootConsumed> root_;
};

// The transformer created by its ProgID and connected to root when it is a consumer. A
// transformer that cannot be created throws the creation's failure.
void CreateMesoDocTransformer(ISBContainerRoot* root, ContainerConsumerHolder& holder);

// Converts source into a temporary document of the other kind and exports that to stream
// through the host's default exporter for it; the temporary document's files are removed and
// the document closed however the conversion ends. Throws on failure.
void ConvertMesoDocument(ISBStream* stream, ISBDocumentRoot* source, const VARIANT& args, int type,
                         bool withTrajectory, ISBContainerRoot* root);

template <const CLSID& Clsid, MesoConversion Type, bool WithTrajectory>
class MesoConversionExport final : public ConversionFrame {
public:
    static HRESULT CreateInstance(CCfxUnknown** out) {
        return CreateChecked<kNoPointerSupplied>(out, [](CCfxUnknown** slot) {
            return CreateOnHeap<MesoConversionExport>(slot);
        });
    }
    HRESULT Export(ISBStream* stream, ISBDocumentRoot* root, const VARIANT& args) override {
        return Cfx::Guarded(Clsid, IID_ISBExporter, [&]() -> HRESULT {
            ISBContainerRoot* container = ContainerRoot(true);
            ConvertMesoDocument(stream, root, args, static_cast<int>(Type), WithTrajectory, container);
            return S_OK;
        });
    }
};

using MSDToXSDExport = MesoConversionExport<CLSID_MSDToXSDExport, MesoConversion::MesoToBead, false>;
using MTDToXTDExport = MesoConversionExport<CLSID_MTDToXTDExport, MesoConversion::MesoToBead, true>;
using XSDToMSDExport = MesoConversionExport<CLSID_XSDToMSDExport, MesoConversion::BeadToMeso, false>;

}  // namespace cartovane
