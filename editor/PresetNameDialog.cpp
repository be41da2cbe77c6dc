#include "editor/PresetNameDialog.h"

namespace chorusquorvel
{

namespace
{
const juce::Colour veilColour { 0xcc000000 };
const juce::Colour boxColour { 0xff1e1e20 };
const juce::Colour outlineColour { 0xffffe2b0 };

constexpr int boxHeight = 112;
constexpr int maxBoxWidth = 320;
constexpr int windowMargin = 40;   // the box keeps 20 pixels to each side of a narrow window
constexpr int innerMargin = 8;
constexpr int buttonWidth = 90;
constexpr int buttonGap = 8;
} // namespace

PresetBrowser::NameDialog::NameDialog (juce::Component& parent,
                                       const juce::String& initialName,
                                       std::function<void (const juce::String&)> onSaveToUse,
                                       std::function<void()> onCancelToUse)
    : nameEditor (juce::String()),
      saveButton ("Save"),
      cancelButton ("Cancel"),
      onSave (std::move (onSaveToUse)),
      onCancel (std::move (onCancelToUse))
{
    setComponentID ("presetNameDialog");
    setAlwaysOnTop (true);

    titleLabel.setText ("Save Preset", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setFont (juce::Font (15.0f, juce::Font::bold));
    addAndMakeVisible (titleLabel);

    // The proposed name arrives wholly selected, so typing replaces it.
    nameEditor.setText (initialName, false);
    nameEditor.selectAll();
    addAndMakeVisible (nameEditor);

    saveButton.onClick = [this]
    {
        if (onSave != nullptr)
            onSave (nameEditor.getText().trim());
    };
    cancelButton.onClick = [this]
    {
        if (onCancel != nullptr)
            onCancel();
    };
    addAndMakeVisible (saveButton);
    addAndMakeVisible (cancelButton);

    setBounds (0, 0, parent.getWidth(), parent.getHeight());
    parent.addAndMakeVisible (this);
    toFront (true);
    nameEditor.grabKeyboardFocus();
}

PresetBrowser::NameDialog::~NameDialog() = default;

void PresetBrowser::NameDialog::parentSizeChanged()
{
    // Sized to an earlier window, the veil would leave the controls beside it clickable.
    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalBounds());
}

juce::Rectangle<int> PresetBrowser::NameDialog::getBoxBounds (int width, int height) noexcept
{
    // Integer halves truncate toward zero, so odd sizes place the box half a pixel left/up.
    const int boxWidth = juce::jmin (width - windowMargin, maxBoxWidth);
    return { width / 2 - boxWidth / 2, height / 2 - boxHeight / 2, boxWidth, boxHeight };
}

void PresetBrowser::NameDialog::paint (juce::Graphics& g)
{
    g.fillAll (veilColour);

    // A window narrower than the margins has no room for a box; the veil alone is drawn.
    const auto box = getBoxBounds (getWidth(), getHeight());
    if (box.getWidth() <= 0)
        return;

    const auto boxArea = box.toFloat();
    g.setColour (boxColour);
    g.fillRoundedRectangle (boxArea, 6.0f);
    g.setColour (outlineColour);
    g.drawRoundedRectangle (boxArea, 6.0f, 1.0f);
}

void PresetBrowser::NameDialog::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const auto box = getBoxBounds (w, h);

    const int x0 = box.getX() + innerMargin;
    const int iw = juce::jmax (0, box.getWidth() - 2 * innerMargin);
    const int sw = juce::jmin (buttonWidth, iw);
    const int r = (iw - sw) - juce::jmin (buttonGap, iw - sw);
    const int cw = juce::jmin (buttonWidth, r);

    titleLabel.setBounds (x0, h / 2 - 54, iw, 24);
    nameEditor.setBounds (x0, h / 2 - 28, iw, 28);
    saveButton.setBounds (x0 + iw - sw, h / 2 + 3, sw, 26);
    cancelButton.setBounds (x0 + r - cw, h / 2 + 3, cw, 26);
}

} // namespace chorusquorvel
