// Quorvel.vst3 and Quorvel.clap loaded as hosts load them, with a host's audio thread playing
// all along, while each format's editor is built, shown and removed for the first time in the
// process: nothing may fork the host.
//
// A fork write-protects every page of the whole process, and every thread then takes a page
// fault, with a page copy and a TLB flush on every CPU, on its next write to each page: on a
// host's real-time audio thread, xruns for the whole graph. The first juce::Desktop in a
// process, which the first editor builds, asks for the theme and the display scale; with no
// XSETTINGS manager on the display (a minimal window manager, or the Xvfb the tests run on)
// JUCE runs /usr/bin/gsettings for them. Opening a web address starts the desktop's handler.
// Those children must start without copying the host, and take nothing of it with them: only
// descriptors 0-2, no blocked or ignored signal, and no zombie left behind, whatever the host
// holds (support/ChildProbe.h sees each child as it starts).
//
// Two probes, each shown to see a real fork first: the C library's fork handlers, which fork()
// runs and posix_spawn does not, and pages that the audio thread rewrites in every block, which
// take a fault after any fork, however it was made.
//
// ctest runs every test in a process of its own, so each format's editor is the first one of
// its module's JUCE in its process (each plug-in module carries its own copy of JUCE).

#include "support/ChildProbe.h"
#include "support/ClapTestHost.h"
#include "support/ForeignXWindow.h"
#include "support/TestSupport.h"
#include "tools/PluginHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace chorusquorvel::clap;

namespace
{
//==============================================================================
// Every fork() in the process, from whichever module, runs the handlers registered here.
std::atomic<int> forksSeen { 0 };
const bool watchingForks = pthread_atfork ([] { ++forksSeen; }, nullptr, nullptr) == 0;

long minorFaultsOfThisThread()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

//==============================================================================
// A host's audio thread: a block about every millisecond for as long as it lives, playing the
// plug-in it is handed, if any, and rewriting pages of its own that it wrote before, which
// take a fault only when something has write-protected them since.
class HostAudioThread
{
public:
    using Block = std::function<void()>;
    static constexpr std::size_t pages = 16;

    HostAudioThread()
    {
        thread = std::thread ([this] { run(); });
        waitForBlocks (3); // past the first touch of its stack and pages
    }

    ~HostAudioThread()
    {
        stopping = true;
        thread.join();
    }

    HostAudioThread (const HostAudioThread&) = delete;
    HostAudioThread& operator= (const HostAudioThread&) = delete;

    /** Hands the thread what to play, or null; returns when no block plays the old one any more. */
    void play (Block* block)
    {
        player = block;
        waitForBlocks (2);
    }

    struct Counts
    {
        long blocks, faults, rewriteFaults;
    };

    Counts counts() const { return { blocks.load(), faults.load(), rewriteFaults.load() }; }

    /** Waits until the thread has played `count` more blocks, serving the host's main thread
        (the plug-in's messages, timers and descriptors) meanwhile. */
    bool waitForBlocks (long count, const std::function<void()>& serveMainThread = {})
    {
        const auto target = blocks.load() + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (blocks.load() < target)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (serveMainThread)
                serveMainThread();
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

private:
    void run()
    {
        const auto pageSize = (std::size_t) sysconf (_SC_PAGESIZE);
        auto* memory = mmap (nullptr, pages * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        auto* own = static_cast<volatile char*> (memory);
        for (std::size_t p = 0; p < pages; ++p)
            own[p * pageSize] = 1;

        while (! stopping)
        {
            if (auto* block = player.load())
                (*block)();

            const auto before = minorFaultsOfThisThread();
            for (std::size_t p = 0; p < pages; ++p)
                own[p * pageSize] = (char) (own[p * pageSize] + 1);
            const auto after = minorFaultsOfThisThread();
            rewriteFaults += after - before;
            faults = after;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        munmap (memory, pages * pageSize);
    }

    std::atomic<Block*> player { nullptr };
    std::atomic<bool> stopping { false };
    std::atomic<long> blocks { 0 }, faults { 0 }, rewriteFaults { 0 };
    std::thread thread;
};

//==============================================================================
// One step of a host's session, measured until the audio thread has played two more blocks,
// so that a fork during the step has met its writes.
struct Step
{
    std::string what;
    int forks = 0;
    long audioThreadFaults = 0; // every minor fault of the audio thread, the plug-in's included
    long rewriteFaults = 0;     // of its own pages that were already written
};

Step measure (HostAudioThread& audio, const std::string& what, const std::function<void()>& step,
              const std::function<void()>& serveMainThread = {})
{
    const auto forksBefore = forksSeen.load();
    const auto before = audio.counts();
    step();
    EXPECT_TRUE (audio.waitForBlocks (2, serveMainThread)) << what << ": the audio thread stalled";
    const auto after = audio.counts();
    return { what, forksSeen.load() - forksBefore, after.faults - before.faults, after.rewriteFaults - before.rewriteFaults };
}

void expectNoFork (const std::vector<Step>& steps)
{
    EXPECT_TRUE (watchingForks);
    for (const auto& step : steps)
    {
        EXPECT_EQ (step.forks, 0) << step.what << ": the process forked";
        EXPECT_EQ (step.rewriteFaults, 0) << step.what << ": the audio thread's pages were write-protected, as by a fork";
        testing::Test::RecordProperty ("audio thread minor faults " + step.what, std::to_string (step.audioThreadFaults));
    }
}

//==============================================================================
// The X11 calls the test needs for itself, from the same libX11 that JUCE loads.
struct X11
{
    using Display = void;

    static X11& get()
    {
        static X11 x11;
        return x11;
    }

    bool loaded() const { return closeDisplay != nullptr; }

    Display* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
    int (*defaultScreen) (Display*) = nullptr;
    unsigned long (*rootWindow) (Display*, int) = nullptr;
    unsigned long (*internAtom) (Display*, const char*, int) = nullptr;
    unsigned long (*getSelectionOwner) (Display*, unsigned long) = nullptr;
    int (*sync) (Display*, int) = nullptr;
    int (*displayWidth) (Display*, int) = nullptr;
    int (*displayHeight) (Display*, int) = nullptr;
    int (*getWindowProperty) (Display*, unsigned long, unsigned long, long, long, int, unsigned long,
                              unsigned long*, int*, unsigned long*, unsigned long*, unsigned char**) = nullptr;
    int (*changeProperty) (Display*, unsigned long, unsigned long, unsigned long, int, int, const unsigned char*, int) = nullptr;
    int (*deleteProperty) (Display*, unsigned long, unsigned long) = nullptr;
    int (*free) (void*) = nullptr;

private:
    X11()
    {
        auto* library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        const auto find = [library] (auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (library, name));
            return function != nullptr;
        };
        if (! (find (openDisplay, "XOpenDisplay") && find (defaultScreen, "XDefaultScreen") && find (rootWindow, "XRootWindow")
               && find (internAtom, "XInternAtom") && find (getSelectionOwner, "XGetSelectionOwner")
               && find (sync, "XSync") && find (displayWidth, "XDisplayWidth")
               && find (displayHeight, "XDisplayHeight") && find (getWindowProperty, "XGetWindowProperty")
               && find (changeProperty, "XChangeProperty") && find (deleteProperty, "XDeleteProperty")
               && find (free, "XFree") && find (closeDisplay, "XCloseDisplay")))
            closeDisplay = nullptr;
    }
};

/** Why JUCE would not run gsettings for its first Desktop here, or empty when it would. */
std::string whyNoGsettingsFallback()
{
    auto& x11 = X11::get();
    if (! x11.loaded())
        return "no libX11";
    auto* display = x11.openDisplay (nullptr);
    if (display == nullptr)
        return "no X display";
    const auto screen = x11.defaultScreen (display);
    const auto selection = x11.internAtom (display, ("_XSETTINGS_S" + std::to_string (screen)).c_str(), 0);
    const auto hasSettingsManager = x11.getSelectionOwner (display, selection) != 0;
    x11.closeDisplay (display);
    return hasSettingsManager ? "an XSETTINGS manager answers on this display, so JUCE asks it and not gsettings" : "";
}

/** The screen's work area published on the root window, as a window manager does and Xvfb alone
    does not. With it JUCE finds the displays through XRandR and asks for each one's scale: the
    second gsettings query. Taken away again afterwards, unless it was there already. */
class PublishedWorkArea
{
public:
    PublishedWorkArea()
    {
        auto& x11 = X11::get();
        display = x11.openDisplay (nullptr);
        if (display == nullptr)
            return;
        const auto screen = x11.defaultScreen (display);
        root = x11.rootWindow (display, screen);
        property = x11.internAtom (display, "_NET_WORKAREA", 0);

        unsigned long type = 0, items = 0, remaining = 0;
        int format = 0;
        unsigned char* data = nullptr;
        x11.getWindowProperty (display, root, property, 0, 4, 0, 0 /* AnyPropertyType */, &type, &format, &items, &remaining, &data);
        if (data != nullptr)
            x11.free (data);
        if (type != 0)
            return; // a window manager's own

        const long area[] { 0, 0, x11.displayWidth (display, screen), x11.displayHeight (display, screen) };
        constexpr unsigned long cardinal = 6; // XA_CARDINAL
        x11.changeProperty (display, root, property, cardinal, 32, 0 /* PropModeReplace */,
                            reinterpret_cast<const unsigned char*> (area), 4);
        x11.sync (display, 0);
        published = true;
    }

    ~PublishedWorkArea()
    {
        if (display == nullptr)
            return;
        auto& x11 = X11::get();
        if (published)
            x11.deleteProperty (display, root, property);
        x11.sync (display, 0);
        x11.closeDisplay (display);
    }

    PublishedWorkArea (const PublishedWorkArea&) = delete;
    PublishedWorkArea& operator= (const PublishedWorkArea&) = delete;

private:
    X11::Display* display = nullptr;
    unsigned long root = 0, property = 0;
    bool published = false;
};

/** Skips the test where JUCE would not run gsettings; fails where gsettings is missing, as the
    fault would then go unexercised on the machine the tests are meant for (scripts/setup.sh). */
#define REQUIRE_THE_GSETTINGS_FALLBACK()                                                              \
    do                                                                                                \
    {                                                                                                 \
        const auto why = whyNoGsettingsFallback();                                                    \
        if (! why.empty())                                                                            \
            GTEST_SKIP() << why;                                                                      \
        ASSERT_TRUE (juce::File ("/usr/bin/gsettings").existsAsFile()) << "install libglib2.0-bin"; \
        quorveltest::tolerateXErrors();                                                               \
    } while (false)

/** The functions a 64-bit ELF module takes from other libraries (its undefined dynamic symbols). */
std::set<std::string> importsOf (const char* path)
{
    std::ifstream file (path, std::ios::binary);
    const std::string bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    std::set<std::string> imports;
    if (bytes.size() < sizeof (Elf64_Ehdr))
        return imports;

    const auto read = [&bytes] (auto& value, std::size_t offset) {
        if (offset + sizeof (value) <= bytes.size())
            std::memcpy (&value, bytes.data() + offset, sizeof (value));
        return offset + sizeof (value) <= bytes.size();
    };
    Elf64_Ehdr header {};
    read (header, 0);
    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return imports;

    for (int i = 0; i < header.e_shnum; ++i)
    {
        Elf64_Shdr symbols {}, names {};
        if (! read (symbols, header.e_shoff + (std::size_t) i * header.e_shentsize) || symbols.sh_type != SHT_DYNSYM
            || ! read (names, header.e_shoff + (std::size_t) symbols.sh_link * header.e_shentsize))
            continue;
        for (std::size_t offset = symbols.sh_offset; offset + sizeof (Elf64_Sym) <= symbols.sh_offset + symbols.sh_size; offset += sizeof (Elf64_Sym))
        {
            Elf64_Sym symbol {};
            if (read (symbol, offset) && symbol.st_shndx == SHN_UNDEF && symbol.st_name != 0 && names.sh_offset + symbol.st_name < bytes.size())
                imports.insert (bytes.data() + names.sh_offset + symbol.st_name);
        }
    }
    return imports;
}

void serveJuce()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}
} // namespace

//==============================================================================
// The probes first: that they see what they must, or a zero below would mean nothing.

TEST (HostFork, TheProbesSeeAForkButNotAProcessStartedWithPosixSpawn)
{
    HostAudioThread audio;

    const auto forked = measure (audio, "fork", [] {
        const auto child = fork();
        if (child == 0)
            _exit (0);
        ASSERT_GT (child, 0);
        waitpid (child, nullptr, 0);
    });
    EXPECT_EQ (forked.forks, 1);
    EXPECT_GE (forked.rewriteFaults, (long) HostAudioThread::pages);

    const auto spawned = measure (audio, "posix_spawn", [] {
        pid_t child = 0;
        char program[] = "/bin/true";
        char* arguments[] = { program, nullptr };
        ASSERT_EQ (posix_spawn (&child, program, nullptr, nullptr, arguments, environ), 0);
        waitpid (child, nullptr, 0);
    });
    EXPECT_EQ (spawned.forks, 0);
    EXPECT_EQ (spawned.rewriteFaults, 0);
}

//==============================================================================
// Every path at once, those no test here walks included: a module that imports no way to fork
// cannot fork. (Both import system(), for a JUCE helper that only JUCE's macOS code calls; the
// C library starts its shell with CLONE_VM | CLONE_VFORK as well.)

TEST (HostFork, ThePlugInsImportNoFunctionThatForks)
{
    for (const auto* module : { QUORVEL_VST3_BINARY, QUORVEL_CLAP_BINARY })
    {
        const auto imports = importsOf (module);
        ASSERT_EQ (imports.count ("malloc"), 1u) << module << ": its imports were not read";
        for (const auto* forking : { "fork", "_Fork", "vfork", "forkpty", "daemon", "clone", "clone3" })
            EXPECT_EQ (imports.count (forking), 0u) << module << " imports " << forking;
    }
}

//==============================================================================
// The editor's update link, when clicked (juce::HyperlinkButton), opens its address with the
// desktop's handler: here a stand-in xdg-open first on the PATH, which the probe sees start.
// An address or a path reaches it as one argument, as it is: no shell reads it on the way.

namespace
{
/** Waits for the children of this process to end and be reaped (the test's stand-ins end at
    once, and gsettings soon); true when none is left, ended or running. */
bool noChildLeft()
{
    return quorveltest::pumpMessagesUntil ([] { return quorveltest::childrenOfThisProcess (false).empty(); }, 20000);
}
} // namespace

TEST (HostFork, OpeningADocumentStartsTheHandlerDetachedWithTheAddressAsItIs)
{
    quorveltest::TemporaryFolder folder;
    const auto records = folder.file.getChildFile ("records");
    const auto bin = folder.file.getChildFile ("bin");
    ASSERT_TRUE (records.createDirectory() && bin.createDirectory());
    ASSERT_TRUE (juce::File ("/bin/true").createSymbolicLink (bin.getChildFile ("xdg-open"), true));
    const auto ran = folder.file.getChildFile ("ran");
    const auto shellLine = "$(touch " + ran.getFullPathName() + ")`touch " + ran.getFullPathName() + "`";

    const auto document = folder.file.getChildFile ("a 'b' \"c\" $HOME;d.txt");
    ASSERT_TRUE (document.replaceWithText ("a document"));

    const std::string oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "/usr/bin:/bin";
    const quorveltest::ScopedEnvironmentVariable path ("PATH", bin.getFullPathName() + ":" + oldPath);
    const quorveltest::HostHoldings host;
    ASSERT_GT (host.inheritable, 2);

    const std::pair<const char*, juce::String> rows[] = {
        { "a web address", "https://halvane.example/quorvel/download?version=1.1.0&os=linux" },
        { "a web address with commands in it", "https://halvane.example/a" + shellLine + "b?c=1;d|e" },
        { "a web address with quotes", "https://halvane.example/it's/\"here\"" },
        { "a path with quotes, a variable and a semicolon", document.getFullPathName() },
    };

    HostAudioThread audio;
    std::vector<Step> steps;
    for (const auto& [what, address] : rows)
    {
        records.deleteRecursively();
        ASSERT_TRUE (records.createDirectory());
        const quorveltest::ChildProbe probe (records);

        bool launched = false;
        steps.push_back (measure (audio, what, [&] { launched = juce::Process::openDocument (address, {}); }));
        EXPECT_TRUE (launched) << what;
        EXPECT_TRUE (quorveltest::pumpMessagesUntil ([&] { return ! probe.recordsOf ("xdg-open").empty(); }, 20000)) << what;

        const auto handlers = probe.recordsOf ("xdg-open");
        EXPECT_EQ (handlers.size(), 1u) << what;
        if (handlers.size() != 1)
            continue;
        const auto& handler = handlers.front();
        EXPECT_EQ (handler.arguments, (std::vector<std::string> { handler.name(), address.toStdString() })) << what;
        EXPECT_NE (handler.session, (int) getsid (0)) << what << ": the handler runs in a session of its own";
        quorveltest::expectNothingOfTheHost (handler, what);
        EXPECT_TRUE (noChildLeft()) << what << ": a child was left behind";
        EXPECT_TRUE (quorveltest::zombieChildren().empty()) << what << ": a child was left as a zombie";
    }
    EXPECT_FALSE (ran.exists()) << "a shell ran what the address held";

    expectNoFork (steps);
}

//==============================================================================
// The editors' children: JUCE's first Desktop asks gsettings for the theme and the display's
// scale. Each gsettings is made slower than JUCE waits for (200 ms), so that JUCE gives up on
// it and deletes its ChildProcess while the program still runs, as on a slow desktop.

namespace
{
constexpr int slowerThanJuceWaits = 400;

void expectTheGsettingsQueriesTookNothingOfTheHost (const quorveltest::ChildProbe& probe)
{
    // Read the records once every query has ended.
    EXPECT_TRUE (noChildLeft()) << "a gsettings query was left behind";

    const auto queries = probe.recordsOf ("/usr/bin/gsettings");
    // The theme and the scale; through JUCE's VST3 hosting, the host's own JUCE asks too.
    EXPECT_GE (queries.size(), 2u) << "the theme and the scale; every program recorded:" << [&] {
        std::string names;
        for (const auto& record : probe.recordsOf (""))
            for (const auto& argument : record.arguments)
                names += " " + argument + (&argument == &record.arguments.back() ? ";" : "");
        return names;
    }();
    for (const auto& query : queries)
        quorveltest::expectNothingOfTheHost (query, "gsettings " + (query.arguments.size() > 3 ? query.arguments[3] : std::string()));
    EXPECT_TRUE (quorveltest::zombieChildren().empty()) << "a gsettings query was left as a zombie";
}
} // namespace

//==============================================================================
// The VST3 build through JUCE's VST3 hosting, whose editor window embeds the plug-in's view.

TEST (HostFork, Vst3EditorBuiltShownAndRemovedWithoutForking)
{
    REQUIRE_THE_GSETTINGS_FALLBACK();
    const PublishedWorkArea workArea;
    const quorveltest::TemporaryFolder records;
    const quorveltest::HostHoldings host;
    const quorveltest::ChildProbe probe (records.file, slowerThanJuceWaits);

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    HostAudioThread::Block play = [&] {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.05f, buffer.getNumSamples());
        plugin->processBlock (buffer, midi);
    };
    HostAudioThread audio; // the last declared: it stops before what it plays goes, even at an early ASSERT

    std::vector<Step> steps;
    juce::String error;
    steps.push_back (measure (audio, "loading the plug-in", [&] {
        plugin = quorveltools::loadVst3 (quorveltools::vst3BundleOf (juce::File (QUORVEL_VST3_BINARY)), 48000.0, 256, error);
        if (plugin == nullptr)
            return;
        plugin->prepareToPlay (48000.0, 256);
        audio.play (&play);
    }, serveJuce));
    ASSERT_NE (plugin, nullptr) << error;

    steps.push_back (measure (audio, "building the editor", [&] { editor.reset (plugin->createEditor()); }, serveJuce));
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (steps.back().audioThreadFaults, 0) << "the audio thread took page faults while the editor was built";

    steps.push_back (measure (audio, "showing the editor", [&] {
        editor->addToDesktop (0);
        editor->setVisible (true);
        audio.waitForBlocks (100, serveJuce);
    }, serveJuce));
    EXPECT_NE (editor->getPeer(), nullptr);

    steps.push_back (measure (audio, "removing the editor", [&] {
        editor.reset();
        audio.waitForBlocks (50, serveJuce);
    }, serveJuce));

    steps.push_back (measure (audio, "unloading the plug-in", [&] {
        audio.play (nullptr);
        plugin->releaseResources();
        plugin.reset();
    }, serveJuce));

    expectNoFork (steps);
    expectTheGsettingsQueriesTookNothingOfTheHost (probe);
}

//==============================================================================
// The CLAP build through `clap_entry`, its editor embedded in a plain X11 window of the host's.

TEST (HostFork, ClapEditorBuiltShownAndRemovedWithoutForking)
{
    REQUIRE_THE_GSETTINGS_FALLBACK();
    const PublishedWorkArea workArea;
    const quorveltest::TemporaryFolder records;
    const quorveltest::HostHoldings holdings;
    const quorveltest::ChildProbe probe (records.file, slowerThanJuceWaits);

    quorveltest::ClapTestHost host;
    std::unique_ptr<quorveltest::ClapTestInstance> instance;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_gui_t* gui = nullptr;
    const auto serve = [&] {
        if (plugin != nullptr)
            instance->serveMainThread();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    std::vector<float> left (256), right (256);
    float* channels[] { left.data(), right.data() };
    clap_audio_buffer_t audioBuffer { channels, nullptr, 2, 0, 0 };
    clap_input_events_t noEvents {};
    noEvents.size = [] (const clap_input_events_t*) -> uint32_t { return 0; };
    noEvents.get = [] (const clap_input_events_t*, uint32_t) -> const clap_event_header_t* { return nullptr; };
    clap_output_events_t ignoredEvents {};
    ignoredEvents.try_push = [] (const clap_output_events_t*, const clap_event_header_t*) { return true; };
    std::atomic<bool> processing { false }, stopProcessing { false };
    int64_t steadyTime = 0;

    // The format's audio-thread calls: start and stop processing, and the blocks between.
    HostAudioThread::Block play = [&] {
        if (stopProcessing)
        {
            if (processing.exchange (false))
                plugin->stop_processing (plugin);
            return;
        }
        if (! processing)
            processing = plugin->start_processing (plugin);
        std::fill (left.begin(), left.end(), 0.05f);
        std::fill (right.begin(), right.end(), 0.05f);
        clap_process_t process {};
        process.steady_time = steadyTime;
        process.frames_count = 256;
        process.audio_inputs = process.audio_outputs = &audioBuffer;
        process.audio_inputs_count = process.audio_outputs_count = 1;
        process.in_events = &noEvents;
        process.out_events = &ignoredEvents;
        plugin->process (plugin, &process);
        steadyTime += 256;
    };
    HostAudioThread audio; // the last declared: it stops before what it plays goes, even at an early ASSERT

    std::vector<Step> steps;
    steps.push_back (measure (audio, "loading the plug-in", [&] {
        instance = std::make_unique<quorveltest::ClapTestInstance> (host); // the module's first load
        if (instance->plugin == nullptr || ! instance->activateOnly (48000.0, 256))
            return;
        plugin = instance->plugin;
        gui = instance->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        audio.play (&play);
    }, serve));
    ASSERT_NE (plugin, nullptr);
    ASSERT_NE (gui, nullptr);

    const quorveltest::ForeignXWindow window (400, 700);
    ASSERT_TRUE (window.isOpen());

    bool created = false, shown = false;
    steps.push_back (measure (audio, "building the editor", [&] { created = gui->create (plugin, CLAP_WINDOW_API_X11, false); }, serve));
    ASSERT_TRUE (created);
    EXPECT_EQ (steps.back().audioThreadFaults, 0) << "the audio thread took page faults while the editor was built";

    steps.push_back (measure (audio, "showing the editor", [&] {
        clap_window_t parent {};
        parent.api = CLAP_WINDOW_API_X11;
        parent.x11 = window.handle();
        shown = gui->set_parent (plugin, &parent) && gui->show (plugin);
        audio.waitForBlocks (100, serve);
    }, serve));
    EXPECT_TRUE (shown);

    steps.push_back (measure (audio, "removing the editor", [&] {
        gui->hide (plugin);
        gui->destroy (plugin);
        audio.waitForBlocks (50, serve);
    }, serve));

    steps.push_back (measure (audio, "unloading the plug-in", [&] {
        stopProcessing = true;
        audio.waitForBlocks (2);
        audio.play (nullptr);
        plugin = nullptr;
        instance.reset(); // deactivated and destroyed on the main thread
    }, serve));

    expectNoFork (steps);
    expectTheGsettingsQueriesTookNothingOfTheHost (probe);
}
