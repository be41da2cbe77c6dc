#pragma once

// The VST3 side of a host, for the tests that load Quorvel.vst3 through its exported factory as a
// VST3 host does, so that the test decides which thread makes every call: the module, the
// objects a host gives the plug-in (its application, a component handler, each view's frame with
// a run loop), component and controller pairs, and their views.
//
// The run loops are the way some Linux hosts have them: the handlers the plug-in registers (a
// descriptor's onFDIsSet, a timer's onTimer) are called from a thread of the run loops' own,
// every few milliseconds, while the thread that made the host creates, attaches, removes and
// releases views and removes plug-ins. The executable that includes this names the built module
// in QUORVEL_VST3_BINARY.

#include "support/Vst3MemoryStream.h"

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor", "-Wunused-parameter")
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/ibstream.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/ipluginbase.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/gui/iplugview.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivstaudioprocessor.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivstcomponent.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivsteditcontroller.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivsthostapplication.h>
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/vst/ivstmessage.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#ifndef QUORVEL_VST3_BINARY
 #error "QUORVEL_VST3_BINARY must name the built Quorvel.vst3 module"
#endif

namespace quorveltest
{
//==============================================================================
// The module, loaded and entered once per test process, as a host does before it asks for the
// factory. It is never left or unloaded: a host keeps a module while any of its instances may
// still exist.
struct Vst3Module
{
    void* handle = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;

    static Vst3Module& get()
    {
        static Vst3Module module;
        return module;
    }

private:
    Vst3Module()
    {
        handle = dlopen (QUORVEL_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        using ModuleEntry = bool (*) (void*);
        using GetFactory = Steinberg::IPluginFactory* (PLUGIN_API*) ();
        auto entry = reinterpret_cast<ModuleEntry> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
        if (entry != nullptr && getFactory != nullptr && entry (handle))
            factory = getFactory();
    }
};

//==============================================================================
// A host object that lives as long as the host: references are not counted.
template <typename... Interfaces>
struct Vst3HostObject : Interfaces...
{
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        *object = nullptr;
        const auto found = (answer<Interfaces> (iid, object) || ...);
        if (! found && Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
            *object = static_cast<first*> (this);
        return *object != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    using first = std::tuple_element_t<0, std::tuple<Interfaces...>>;

    template <typename Interface>
    bool answer (const Steinberg::TUID iid, void** object)
    {
        if (! Steinberg::FUnknownPrivate::iidEqual (iid, Interface::iid))
            return false;
        *object = static_cast<Interface*> (this);
        return true;
    }
};

//==============================================================================
// The run loops, and the thread of their own that calls every handler registered with any of
// them. A host may give each plug-in's views a run loop of their own, or one for all
// views (JUCE's host does): makeRunLoop() gives out as many as wanted.
//
// It is as careful as a host must be that calls handlers from another thread than the plug-in
// registers and unregisters them from: a handler is called only while it is registered, and
// unregistering one waits until a call to it running on the run loops' thread has returned, so
// that the plug-in may destroy the handler once it is unregistered. A handler may unregister
// itself, or register others, from inside its call.
class Vst3RunLoopThread
{
public:
    class RunLoop final : public Vst3HostObject<Steinberg::Linux::IRunLoop>
    {
    public:
        explicit RunLoop (Vst3RunLoopThread& ownerToUse) : owner (ownerToUse) {}

        Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler,
                                                            Steinberg::Linux::FileDescriptor fd) override
        {
            if (handler == nullptr)
                return Steinberg::kInvalidArgument;
            const std::lock_guard<std::mutex> lock (owner.mutex);
            owner.descriptors.push_back ({ this, handler, fd });
            ++owner.registrations;
            return Steinberg::kResultTrue;
        }

        Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override
        {
            std::unique_lock<std::mutex> lock (owner.mutex);
            auto& descriptors = owner.descriptors;
            const auto before = descriptors.size();
            descriptors.erase (std::remove_if (descriptors.begin(), descriptors.end(),
                                               [&] (const Descriptor& d) { return d.loop == this && d.handler == handler; }),
                               descriptors.end());
            owner.waitUntilNotCalling (lock, handler);
            return descriptors.size() < before ? Steinberg::kResultTrue : Steinberg::kInvalidArgument;
        }

        Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler,
                                                     Steinberg::Linux::TimerInterval milliseconds) override
        {
            if (handler == nullptr || milliseconds == 0)
                return Steinberg::kInvalidArgument;
            const std::lock_guard<std::mutex> lock (owner.mutex);
            const auto interval = std::chrono::milliseconds (milliseconds);
            owner.timers.push_back ({ this, handler, interval, std::chrono::steady_clock::now() + interval });
            ++owner.registrations;
            return Steinberg::kResultTrue;
        }

        Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override
        {
            std::unique_lock<std::mutex> lock (owner.mutex);
            auto& timers = owner.timers;
            const auto before = timers.size();
            timers.erase (std::remove_if (timers.begin(), timers.end(),
                                          [&] (const Timer& t) { return t.loop == this && t.handler == handler; }),
                          timers.end());
            owner.waitUntilNotCalling (lock, handler);
            return timers.size() < before ? Steinberg::kResultTrue : Steinberg::kInvalidArgument;
        }

    private:
        Vst3RunLoopThread& owner;
    };

    explicit Vst3RunLoopThread (std::chrono::milliseconds periodToUse = std::chrono::milliseconds (2))
        : period (periodToUse)
    {
    }

    ~Vst3RunLoopThread() { stop(); }

    Vst3RunLoopThread (const Vst3RunLoopThread&) = delete;
    Vst3RunLoopThread& operator= (const Vst3RunLoopThread&) = delete;

    /** A run loop served by this thread; it lives as long as the thread's object. */
    RunLoop& makeRunLoop()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        loops.push_back (std::make_unique<RunLoop> (*this));
        return *loops.back();
    }

    void start()
    {
        stopping = false;
        runner = std::thread ([this] {
            while (! stopping)
            {
                turn();
                std::this_thread::sleep_for (period);
            }
        });
    }

    void stop()
    {
        stopping = true;
        if (runner.joinable())
            runner.join();
    }

    /** Descriptors and timers registered now, with any of the run loops. */
    size_t registeredCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return descriptors.size() + timers.size();
    }

    /** Registrations of either kind so far. */
    int registrationCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return registrations;
    }

    /** Calls of either kind the thread has made. */
    int callCount() const { return calls.load(); }

    /** True while the thread is inside a handler's call. */
    bool isInsideCall() const { return insideCall.load(); }

    /** Waits until the thread is about to call a handler, and returns as it does, without
        waiting for the call to end; false when no call began within the time. When given, only
        a call for a descriptor that isWanted accepts counts (a timer's counts as descriptor -1). */
    bool waitForNextCall (std::chrono::milliseconds timeout, const std::function<bool (int)>& isWanted = {})
    {
        std::unique_lock<std::mutex> lock (mutex);
        auto seen = callsBegun;
        return changed.wait_for (lock, timeout, [&] {
            if (callsBegun == seen)
                return false;
            seen = callsBegun;
            return ! isWanted || isWanted (lastCallDescriptor);
        });
    }

private:
    struct Descriptor
    {
        RunLoop* loop;
        Steinberg::Linux::IEventHandler* handler;
        Steinberg::Linux::FileDescriptor fd;
    };

    struct Timer
    {
        RunLoop* loop;
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
    };

    void waitUntilNotCalling (std::unique_lock<std::mutex>& lock, Steinberg::FUnknown* handler)
    {
        if (runner.get_id() == std::this_thread::get_id())
            return; // a handler unregistering itself, or another, from inside its call

        changed.wait (lock, [&] { return calling != handler; });
    }

    // One turn: each descriptor that is ready for reading is reported to each handler
    // registered for it, then each timer that is due fires.
    void turn()
    {
        std::vector<pollfd> polled;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (const auto& d : descriptors)
                if (std::none_of (polled.begin(), polled.end(), [&] (const pollfd& p) { return p.fd == d.fd; }))
                    polled.push_back ({ d.fd, POLLIN, 0 });
        }

        if (! polled.empty() && ::poll (polled.data(), (nfds_t) polled.size(), 0) > 0)
        {
            for (const auto& ready : polled)
            {
                if ((ready.revents & POLLIN) == 0)
                    continue;

                // The handlers registered for the descriptor at the moment of each call: an
                // earlier call may have unregistered one.
                for (size_t i = 0;; ++i)
                {
                    Steinberg::Linux::IEventHandler* handler = nullptr;
                    {
                        const std::lock_guard<std::mutex> lock (mutex);
                        size_t seen = 0;
                        for (const auto& d : descriptors)
                            if (d.fd == ready.fd && seen++ == i)
                                handler = d.handler;
                        if (handler == nullptr)
                            break;
                        beginCall (handler, ready.fd);
                    }
                    handler->onFDIsSet (ready.fd);
                    endCall();
                }
            }
        }

        for (size_t i = 0;; ++i)
        {
            Steinberg::Linux::ITimerHandler* handler = nullptr;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (i >= timers.size())
                    break;
                const auto now = std::chrono::steady_clock::now();
                if (timers[i].due > now)
                    continue;
                timers[i].due = now + timers[i].interval;
                handler = timers[i].handler;
                beginCall (handler, -1);
            }
            handler->onTimer();
            endCall();
        }
    }

    void beginCall (Steinberg::FUnknown* handler, int fd) // with the mutex held
    {
        calling = handler;
        lastCallDescriptor = fd;
        insideCall = true;
        ++calls;
        ++callsBegun;
        changed.notify_all();
    }

    void endCall()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        calling = nullptr;
        insideCall = false;
        changed.notify_all();
    }

    const std::chrono::milliseconds period;
    std::thread runner;
    std::atomic<bool> stopping { false };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<RunLoop>> loops;
    std::vector<Descriptor> descriptors;
    std::vector<Timer> timers;
    Steinberg::FUnknown* calling = nullptr;
    int registrations = 0;
    long callsBegun = 0;
    int lastCallDescriptor = -1;
    std::atomic<bool> insideCall { false };
    std::atomic<int> calls { 0 };
};

//==============================================================================
// The host's objects for one test: its application, its component handler, and the thread that
// serves the run loops its views' frames hand out.
struct Vst3TestHost
{
    struct Application final : Vst3HostObject<Steinberg::Vst::IHostApplication>
    {
        Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override
        {
            const char16_t text[] = u"Quorvel test host";
            std::memcpy (name, text, sizeof (text));
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** object) override
        {
            *object = nullptr;
            return Steinberg::kNotImplemented;
        }
    };

    // Counts what the plug-in reports; it may report from any thread.
    struct ComponentHandler final : Vst3HostObject<Steinberg::Vst::IComponentHandler>
    {
        Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { ++edits; return Steinberg::kResultOk; }
        Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { ++edits; return Steinberg::kResultOk; }
        Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { ++edits; return Steinberg::kResultOk; }
        Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32) override { ++restarts; return Steinberg::kResultOk; }

        std::atomic<int> edits { 0 }, restarts { 0 };
    };

    Application application;
    ComponentHandler componentHandler;
    Vst3RunLoopThread runLoops;
};

//==============================================================================
// One plug-in: its component and its controller, made, initialised and connected as a host
// does, the controller given the component's state; and at the end disconnected, terminated
// and released, the controller first unless the host lets the component go first.
struct Vst3TestInstance
{
    explicit Vst3TestInstance (Vst3TestHost& hostToUse) : host (hostToUse)
    {
        auto* factory = Vst3Module::get().factory;
        if (factory == nullptr)
            return;

        for (Steinberg::int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
        {
            Steinberg::PClassInfo info {};
            if (factory->getClassInfo (i, &info) == Steinberg::kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, reinterpret_cast<void**> (&component));
        }
        if (component == nullptr || component->initialize (&host.application) != Steinberg::kResultOk)
            return;

        Steinberg::TUID controllerId;
        if (component->getControllerClassId (controllerId) != Steinberg::kResultOk
            || factory->createInstance (controllerId, Steinberg::Vst::IEditController::iid, reinterpret_cast<void**> (&controller)) != Steinberg::kResultOk
            || controller == nullptr
            || controller->initialize (&host.application) != Steinberg::kResultOk)
            return;

        component->queryInterface (Steinberg::Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
        controller->queryInterface (Steinberg::Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
        if (componentPoint == nullptr || controllerPoint == nullptr)
            return;
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);

        controller->setComponentHandler (&host.componentHandler);

        Vst3MemoryStream state;
        if (component->getState (&state) == Steinberg::kResultOk)
        {
            state.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (&state);
        }
        ready = true;
    }

    ~Vst3TestInstance()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        if (controllerPoint != nullptr)
            controllerPoint->release();
        if (componentPoint != nullptr)
            componentPoint->release();
        if (releaseComponentFirst)
            releaseComponent();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        releaseComponent();
    }

    void releaseComponent()
    {
        if (component != nullptr)
        {
            component->terminate();
            component->release();
            component = nullptr;
        }
    }

    Vst3TestInstance (const Vst3TestInstance&) = delete;
    Vst3TestInstance& operator= (const Vst3TestInstance&) = delete;

    Vst3TestHost& host;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    bool ready = false;
    bool releaseComponentFirst = false;
};

//==============================================================================
// A view's frame: it resizes nothing, and hands out a run loop of the host's.
struct Vst3TestFrame final : Vst3HostObject<Steinberg::IPlugFrame>
{
    explicit Vst3TestFrame (Steinberg::Linux::IRunLoop& loop) : runLoop (loop) {}

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::Linux::IRunLoop::iid))
        {
            *object = &runLoop;
            return Steinberg::kResultOk;
        }
        return Vst3HostObject<Steinberg::IPlugFrame>::queryInterface (iid, object);
    }

    // The plug-in may ask from whichever thread runs its user interface.
    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView*, Steinberg::ViewRect* newSize) override
    {
        if (newSize == nullptr)
            return Steinberg::kInvalidArgument;
        ++resizeRequests;
        return Steinberg::kResultTrue;
    }

    Steinberg::Linux::IRunLoop& runLoop;
    std::atomic<int> resizeRequests { 0 };
};

//==============================================================================
// A plug-in's editor in a window of the host's: created from the controller, given its frame and
// attached to the window, sized as the view asks; then removed and released.
struct Vst3TestView
{
    /** Creates the view and attaches it to the X window; nothing is left when it cannot. */
    bool open (Vst3TestInstance& instance, Vst3TestFrame& frameToUse, unsigned long window)
    {
        view = instance.controller->createView (Steinberg::Vst::ViewType::kEditor);
        if (view == nullptr)
            return false;
        frame = &frameToUse;
        if (view->isPlatformTypeSupported (Steinberg::kPlatformTypeX11EmbedWindowID) != Steinberg::kResultTrue
            || view->setFrame (frame) != Steinberg::kResultOk
            || view->attached (reinterpret_cast<void*> (window), Steinberg::kPlatformTypeX11EmbedWindowID) != Steinberg::kResultTrue)
        {
            view->setFrame (nullptr);
            view->release();
            view = nullptr;
            return false;
        }

        attached = true;

        Steinberg::ViewRect size {};
        if (view->getSize (&size) == Steinberg::kResultTrue)
            view->onSize (&size);
        return true;
    }

    /** Takes the view from its window; it stays until released. */
    void remove()
    {
        if (view != nullptr && attached)
            view->removed();
        attached = false;
    }

    /** Removes the view when attached, then lets it go. */
    void release()
    {
        if (view == nullptr)
            return;
        remove();
        view->setFrame (nullptr);
        view->release();
        view = nullptr;
    }

    bool isOpen() const { return view != nullptr; }

    Steinberg::IPlugView* view = nullptr;
    Vst3TestFrame* frame = nullptr;
    bool attached = false;
};
} // namespace quorveltest
