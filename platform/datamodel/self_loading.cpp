/*
 * Looks up an object loader by the name stored in the object, creates it, has it read the source
 * into the object, and lets its unique_ptr destroy it on return. Any exception from the lookup,
 * the creation or the load is caught and kept as the object's load failure, not thrown. A loader
 * that was created is then called again with a null source.
 */
#include "datamodel/self_loading.h"

#include <memory>

#include "datamodel/object_loader.h"
#include "datamodel/property_bits.h"

const xxClass xxObjectLoader::Class{"ObjectLoader", nullptr, nullptr, nullptr, 0};

const xxPropertyTemplate<std::string> xxSelfLoadingObject::m_pptLoadKey("LoadKey", &xxSelfLoadingObject::Class,
                                                                        XX_FIELD(xxSelfLoadingObject, loadKey_),
                                                                        xxPropertyBit::kLoadKey);
const xxPropertyTemplate<std::string> xxSelfLoadingObject::m_pptLoaderClass(
    "LoaderClass", &xxSelfLoadingObject::Class, XX_FIELD(xxSelfLoadingObject, loaderClass_), xxPropertyBit::kLoaderClass);
XX_IMPLEMENT_ABSTRACT_CLASS(xxSelfLoadingObject, "SelfLoadingObject", xxTreeNode, 1, &xxSelfLoadingObject::m_pptLoadKey,
                            &xxSelfLoadingObject::m_pptLoaderClass)

void xxSelfLoadingObject::RequestSelfLoad(IUnknown* source, int /*step*/) {
    std::unique_ptr<xxClassInstance> instance;
    xxObjectLoader* loader = nullptr;
    try {
        const std::string& name = GetLoaderClass();
        const xxClass* cls = xxClass::FindClassIfExists(name);
        // The IsA check keeps a registered class of another kind from being created at all.
        if (cls && !cls->IsAbstract() && cls->IsA(xxObjectLoader::Class.TypeId())) {
            instance = cls->CreateNew();
            loader = dynamic_cast<xxObjectLoader*>(instance.get());
        }
        if (!loader)
            throw Cfx::CfxResult(E_INVALIDARG, Cfx::CfxFormat("No object loader is registered as \"%1\"", {name}));
        loader->Load(source, this);
        // Only a load that returns clears the failure kept from an earlier one.
        loadFailure_.reset();
        return;
    } catch (...) {
        loadFailure_ = Cfx::ResultFromCaughtException();
    }
    // The content may be half-read: the loader drops it. A failure here changes nothing more.
    if (loader) {
        try {
            // This second exception is swallowed, so the first failure stays the one recorded.
            loader->Load(nullptr, this);
        } catch (...) {
        }
    }
}
