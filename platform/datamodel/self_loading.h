// Objects whose content a trajectory loads per frame (density and potential fields, molecule
// sets): each names the frame-file key of its content and the registered object loader that
// reads it. Frame loaders recognise them by class: a trajectory over a class type that is or
// derives from this one animates self-loading objects.
//
// The key and the loader's name are properties, so a saved document keeps them; the content a
// loader fills in is not (a field or set read from a document is empty until it is loaded).
#pragma once

#include <optional>
#include <string>

#include "cfx/cfx.h"
#include "datamodel/object.h"

class xxSelfLoadingObject : public xxTreeNode {
    XX_DECLARE_CLASS(xxSelfLoadingObject)
public:
    static const xxPropertyTemplate<std::string> m_pptLoadKey;
    static const xxPropertyTemplate<std::string> m_pptLoaderClass;

    // The frame-file key ("%RootName%.%TimeStep%.A.Dpd_den", ...).
    const std::string& GetLoadKey() const { return m_pptLoadKey.GetValue(*this); }
    void SetLoadKey(std::string key) { m_pptLoadKey.SetValue(*this, std::move(key)); }
    // The registered name of the object loader ("DPD_DenLoader", ...).
    const std::string& GetLoaderClass() const { return m_pptLoaderClass.GetValue(*this); }
    void SetLoaderClass(std::string name) { m_pptLoaderClass.SetValue(*this, std::move(name)); }

    // Creates the loader registered under GetLoaderClass(), has it load source (null: no file
    // for this frame, the content is dropped) into the object and destroys it. Nothing is
    // thrown: when the load fails (a missing or unknown loader name included) the loader is
    // asked once more with a null source, so the object is left empty, and the failure is kept
    // (GetLoadFailure) until the next load that succeeds. step is the frame's simulation step,
    // which the loaders here do not need.
    void RequestSelfLoad(IUnknown* source, int step);
    // Loads are never deferred: nothing to do.
    void EnsureSelfLoadedNow() {}

    // The failure of the last load; none after a load that succeeded or before any.
    const std::optional<Cfx::CfxResult>& GetLoadFailure() const { return loadFailure_; }

protected:
    xxSelfLoadingObject() = default;

private:
    std::string loadKey_;
    std::string loaderClass_;
    std::optional<Cfx::CfxResult> loadFailure_;
};
