/*
 * Helpers the tests share: a home folder for the whole process and a temporary folder per test,
 * each made under the system's temporary folder with a random name, a way to run the message loop
 * until a condition holds or a time runs out, a handler installed once so that X errors do not end
 * the process, and checks on audio buffers. makeFreshHomeFolder changes HOME for the rest of the
 * process, so it must run before anything reads HOME. Removing folders never throws: failures are
 * swallowed.
 */
#include "support/TestSupport.h"

#if defined(__linux__)
 #include <dlfcn.h>
#endif

#include <cmath>
#include <cstdlib>
#include <random>

namespace quorveltest
{
namespace
{
std::filesystem::path makeUniqueFolder (const std::string& prefix)
{
    std::random_device device;
    std::mt19937_64 generator (device());
    // create_directory returns false when the name is already taken, so the loop draws another
    // random suffix until it makes a folder of its own.
    for (;;)
    {
        auto candidate = std::filesystem::temp_directory_path()
                         / (prefix + std::to_string (generator() % 1000000000000ull));
        std::error_code error;
        if (std::filesystem::create_directory (candidate, error))
            return candidate;
    }
}
} // namespace

std::filesystem::path makeFreshHomeFolder()
{
    auto home = makeUniqueFolder ("quorvel-home-");
    ::setenv ("HOME", home.c_str(), 1);
    return home;
}

void removeFolder (const std::filesystem::path& folder)
{
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove_all (folder, error);
}

TemporaryFolder::TemporaryFolder()
    : file (juce::String (makeUniqueFolder ("quorvel-test-").string()))
{
}

TemporaryFolder::~TemporaryFolder()
{
    file.deleteRecursively();
}

bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is checked before any pumping, so one that already holds returns true at once;
    // after that the loop runs in 5 ms slices, so a timeout of 100 gives about 20 slices.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void tolerateXErrors()
{
   #if defined(__linux__)
    // The static initialiser runs once, so later calls do nothing. If libX11 or the symbol is
    // missing, no handler is installed. The library stays open, so the handler's code stays
    // loaded, and the handler returns 0 to ignore each error.
    static const bool installed = []
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);
        if (auto* library = ::dlopen ("libX11.so.6", RTLD_LAZY))
            if (auto setHandler = reinterpret_cast<SetHandler> (::dlsym (library, "XSetErrorHandler")))
                setHandler ([] (void*, void*) { return 0; });
        return true;
    }();
    (void) installed;
   #endif
}

float peakOf (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    float peak = 0.0f;
    // A length of 0 gives a peak of 0.
    for (int i = start; i < start + length; ++i)
        peak = std::max (peak, std::abs (buffer.getSample (channel, i)));
    return peak;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}
bool hasDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    // An unset DISPLAY and an empty one both count as no display.
    if (display == nullptr || *display == 0)
        return false;

    tolerateXErrors();
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
std::vector<juce::AlertWindow*> openAlertWindows()
{
    std::vector<juce::AlertWindow*> alerts;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            alerts.push_back (alert);
    return alerts;
}
} // namespace quorveltest
