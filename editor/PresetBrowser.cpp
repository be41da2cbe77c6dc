#include "editor/PresetBrowser.h"

namespace chorusquorvel
{

PresetBrowser::PresetBrowser (ChorusQuorvelProcessor& processorToUse)
    : processor (processorToUse)
{
}

void PresetBrowser::showMenu (juce::Component*)
{
}

} // namespace chorusquorvel
