/*
 * Makes, checks and writes the first-run marker and builds the welcome prompt's message box; a
 * marker with no path counts as never asked and is never written.
 */
#include "editor/WelcomePrompt.h"

#include "engine/AtomicFileWriter.h"

namespace chorusquorvel
{

juce::String WelcomePrompt::markerText()
{
    auto marker = std::make_unique<juce::DynamicObject>();
    // The content is never read back, so this one property only documents the marker.
    marker->setProperty ("autoCalibrateAsked", true);
    // The true asks JUCE for the whole object on one line; release() hands the object to the var.
    return juce::JSON::toString (juce::var (marker.release()), true);
}

bool WelcomePrompt::hasBeenAsked (const juce::File& marker)
{
    return marker.getFullPathName().isNotEmpty() && marker.existsAsFile();
}

bool WelcomePrompt::writeMarker (const juce::File& marker)
{
    if (marker.getFullPathName().isEmpty())
        return false;

    // The temporary sibling is written first and then renamed over the marker.
    return replaceFileAtomically (marker, markerText(), temporarySiblingOf (marker));
}

juce::MessageBoxOptions WelcomePrompt::makeOptions (juce::Component* associatedComponent)
{
    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::QuestionIcon)
        .withTitle (title)
        .withMessage (message)
        .withButton (autoCalibrateButtonText)
        .withButton (notNowButtonText)
        .withAssociatedComponent (associatedComponent);
}

} // namespace chorusquorvel
