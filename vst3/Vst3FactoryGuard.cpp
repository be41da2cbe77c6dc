// The module's exported VST3 factory. It forwards every call to the factory of JUCE's VST3
// client (whose entry is renamed juceGetPluginFactory at build time) and makes sure that an
// exception thrown while an instance is created ends here, as a refusal the host understands,
// instead of unwinding into the host.

#undef GetPluginFactory

#include <juce_core/juce_core.h>

// Silences the listed GCC-like warnings only for the VST3 SDK header that follows, so the
// project's own warning settings still apply to the code below.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wunused-parameter")
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/ipluginbase.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>

using namespace Steinberg;

// Declared with C linkage so that it links against the renamed entry of JUCE's VST3 client.
extern "C" IPluginFactory* PLUGIN_API juceGetPluginFactory();

namespace
{
// Presents itself as an IPluginFactory3 in every case, but queryInterface only admits the version
// 2 and 3 identifiers when the wrapped factory answered them too.
class GuardedFactory final : public IPluginFactory3
{
public:
    // Takes over the one reference the caller passes in; each successful query below adds its own
    // reference, and the destructor releases them.
    explicit GuardedFactory (IPluginFactory* innerToOwn) : inner (innerToOwn)
    {
        void* queried = nullptr;
        if (inner->queryInterface (IPluginFactory2::iid, &queried) == kResultOk)
            inner2 = static_cast<IPluginFactory2*> (queried);

        // Reset before the second query so that a failed query cannot leave the first result in
        // queried.
        queried = nullptr;
        if (inner->queryInterface (IPluginFactory3::iid, &queried) == kResultOk)
            inner3 = static_cast<IPluginFactory3*> (queried);
    }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        // One pointer serves every accepted identifier, because IPluginFactory3 extends
        // IPluginFactory2, which extends IPluginFactory and FUnknown.
        if (FUnknownPrivate::iidEqual (queriedIid, FUnknown::iid)
            || FUnknownPrivate::iidEqual (queriedIid, IPluginFactory::iid)
            || (inner2 != nullptr && FUnknownPrivate::iidEqual (queriedIid, IPluginFactory2::iid))
            || (inner3 != nullptr && FUnknownPrivate::iidEqual (queriedIid, IPluginFactory3::iid)))
        {
            // The caller receives a counted reference and must release it.
            addRef();
            *obj = static_cast<IPluginFactory3*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // Atomic because hosts may add and release references from different threads.
    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        // Uses the decremented value rather than reading refCount again, because the object may
        // already be deleted.
        const auto remaining = --refCount;
        if (remaining == 0)
            delete this;
        return remaining;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override { return inner->getClassInfo (index, info); }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
    {
        try
        {
            return inner->createInstance (cid, iid, obj);
        }
        catch (...)
        {
            // Clears the output so the host never sees a partly built object.
            if (obj != nullptr)
                *obj = nullptr;
            return kResultFalse;
        }
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        // A missing version 2 interface is reported as kNotImplemented rather than being
        // forwarded.
        return inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kNotImplemented;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return inner3 != nullptr ? inner3->getClassInfoUnicode (index, info) : kNotImplemented;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
    }

private:
    // Private, so only release can destroy the object; inner is released last.
    ~GuardedFactory()
    {
        if (inner3 != nullptr) inner3->release();
        if (inner2 != nullptr) inner2->release();
        inner->release();
    }

    // Starts at 1 for the reference that GetPluginFactory hands to the host.
    std::atomic<uint32> refCount { 1 };
    IPluginFactory* inner = nullptr;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
};
} // namespace

// Each call hands the host a new factory object holding one reference.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // Any exception from JUCE's entry or from the allocation ends here, and the host receives
    // nullptr.
    try
    {
        if (auto* inner = juceGetPluginFactory())
            return new GuardedFactory (inner);
    }
    catch (...)
    {
    }
    return nullptr;
}
