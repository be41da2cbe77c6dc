/*
 * Finds the per-user product folder under application data, and gives an empty File when that
 * folder has no path.
 */
#include "engine/ProductFolder.h"

#include "engine/PluginIdentity.h"

namespace chorusquorvel
{

juce::File getProductFolder()
{
    const auto applicationData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    if (applicationData.getFullPathName().isEmpty())
        return {};
    return applicationData.getChildFile (identity::productName);
}

} // namespace chorusquorvel
