#include "editor/PresetBrowser.h"

#include "editor/PresetNameDialog.h"
#include "engine/AtomicFileWriter.h"
#include "engine/ChorusQuorvelProcessor.h"
#include "engine/ParameterIds.h"
#include "engine/ProductFolder.h"

#include "BinaryData.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

namespace chorusquorvel
{

namespace
{
const juce::String presetExtension { ".preset" };
const juce::String untitledPresetName { "Untitled Preset" };

// A file name longer than this many UTF-8 bytes would, with ".preset" appended, exceed the
// 255 bytes that common file systems allow; the framework's limit of 128 characters is not
// enough for names in scripts of three or four bytes per character.
constexpr int maxLegalNameBytes = 255 - 7;

juce::File getPresetsFolderIn (const juce::File& productFolder)
{
    return productFolder == juce::File() ? juce::File() : productFolder.getChildFile ("Presets");
}

std::filesystem::path toPath (const juce::File& file)
{
    return std::filesystem::u8path (file.getFullPathName().toStdString());
}

// Only plain files are read: a named pipe or a device called "*.preset" would block the
// message thread or never end.
bool isRegularFile (const juce::File& file)
{
    std::error_code error;
    return std::filesystem::is_regular_file (toPath (file), error);
}

// Reads a whole user preset into the block, refusing anything that is not a plain file or is
// larger than any preset could be (checked again while reading, in case the file grows).
bool readPresetFile (const juce::File& file, juce::MemoryBlock& destination)
{
    destination.reset();

    if (! isRegularFile (file) || file.getSize() > PresetBrowser::maxPresetFileBytes)
        return false;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    const auto bytesRead = in.readIntoMemoryBlock (destination, (ssize_t) PresetBrowser::maxPresetFileBytes + 1);
    if (in.getStatus().failed() || (juce::int64) bytesRead > PresetBrowser::maxPresetFileBytes)
    {
        destination.reset();
        return false;
    }
    return true;
}

nlohmann::json parseJson (const void* data, int size)
{
    const auto* first = static_cast<const char*> (data);
    return nlohmann::json::parse (first, first + size);
}

struct PresetValues
{
    double rate = 0.5;
    double depth = 0.5;
};

// The two values of preset bytes, or nothing when the bytes are unusable: not JSON, a top
// level that is no object, no "params" object, or a value present that is not a number.
std::optional<PresetValues> readPresetValues (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return std::nullopt;

    try
    {
        const auto json = parseJson (data, size);
        if (! json.is_object())
            return std::nullopt;

        const auto params = json.find ("params");
        if (params == json.end() || ! params->is_object())
            return std::nullopt;

        PresetValues values;
        for (auto [key, value] : { std::pair { "depth", &values.depth }, std::pair { "rate", &values.rate } })
        {
            const auto entry = params->find (key);
            if (entry == params->end())
                continue;
            if (! entry->is_number())
                return std::nullopt;

            *value = entry->get<double>();
            if (! std::isfinite (*value))
                return std::nullopt;
        }
        return values;
    }
    catch (const nlohmann::json::exception&)  // syntax errors, and numbers such as 1e400 that overflow a double
    {
        return std::nullopt;
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

// Natural order by name, case-sensitive; equal names fall back to a fixed second key so that
// an index means the same preset each time the list is read. A stable merge sort is used
// because the natural comparison is not guaranteed to be a strict weak order for every pair
// of user-chosen names, and an introsort may run off the end of the range with such an order.
void sortByName (std::vector<PresetInfo>& presets)
{
    std::stable_sort (presets.begin(), presets.end(), [] (const PresetInfo& a, const PresetInfo& b)
    {
        const auto byName = a.name.compareNatural (b.name, true);
        if (byName != 0)
            return byName < 0;

        if (a.isFactory)
            return a.resourceName < b.resourceName;
        return a.file.getFullPathName() < b.file.getFullPathName();
    });
}

// Deletes a user preset's file; only ever a ".preset" file that is not a folder.
bool deletePresetFile (const PresetInfo& preset)
{
    if (preset.isFactory || preset.file == juce::File() || ! preset.file.hasFileExtension (presetExtension)
        || preset.file.isDirectory())
        return false;

    return preset.file.deleteFile();
}

juce::RangedAudioParameter* findParameter (ChorusQuorvelProcessor& processor, const char* parameterID)
{
    return processor.parameters.getParameter (parameterID);
}
} // namespace

//==============================================================================
PresetBrowser::PresetBrowser (ChorusQuorvelProcessor& processorToUse)
    : processor (processorToUse),
      presetsFolder (getPresetsFolderIn (getProductFolder()))
{
}

PresetBrowser::~PresetBrowser() = default;

//==============================================================================
juce::String PresetBrowser::readPresetName (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return {};

    try
    {
        const auto json = parseJson (data, size);
        if (! json.is_object())
            return {};

        const auto name = json.find ("name");
        if (name == json.end() || ! name->is_string())
            return {};

        const auto& text = name->get_ref<const std::string&>();
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }
    catch (const nlohmann::json::exception&)
    {
        return {};
    }
    catch (const std::exception&)
    {
        return {};
    }
}

std::vector<PresetInfo> PresetBrowser::getFactoryPresets() const
{
    std::vector<PresetInfo> presets;

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String resourceName (BinaryData::namedResourceList[i]);
        if (! resourceName.endsWith ("_preset"))
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);

        PresetInfo preset;
        preset.name = readPresetName (data, size);
        preset.isFactory = true;
        preset.resourceName = resourceName;
        presets.push_back (std::move (preset));
    }

    sortByName (presets);
    return presets;
}

std::vector<PresetInfo> PresetBrowser::getUserPresets() const
{
    std::vector<PresetInfo> presets;

    if (presetsFolder == juce::File() || ! presetsFolder.isDirectory())
        return presets;

    juce::MemoryBlock bytes;
    for (const auto& file : presetsFolder.findChildFiles (juce::File::findFiles, false, "*" + presetExtension))
    {
        PresetInfo preset;
        preset.isFactory = false;
        preset.file = file;

        // A file that is oversized, unreadable or no preset at all is still listed, by its file
        // name, so the user can see it and delete it; loading it changes nothing.
        if (readPresetFile (file, bytes))
            preset.name = readPresetName (bytes.getData(), (int) bytes.getSize());
        if (preset.name.isEmpty())
            preset.name = file.getFileNameWithoutExtension();

        presets.push_back (std::move (preset));
    }

    sortByName (presets);
    return presets;
}

juce::String PresetBrowser::getMenuText (const std::vector<PresetInfo>& presets, size_t index)
{
    if (index >= presets.size())
        return {};

    const auto& preset = presets[index];
    const auto shared = std::count_if (presets.begin(), presets.end(),
                                       [&preset] (const PresetInfo& other) { return other.name == preset.name; });
    if (shared > 1 && preset.file != juce::File())
        return preset.name + " (" + preset.file.getFileName() + ")";
    return preset.name;
}

//==============================================================================
bool PresetBrowser::loadPreset (const PresetInfo& preset)
{
    // A fresh buffer per load: a load is one click, and a thread_local buffer in a plug-in
    // keeps the module mapped after the host has unloaded it.
    juce::MemoryBlock fileBytes;

    const void* data = nullptr;
    int size = 0;

    if (preset.isFactory)
    {
        data = BinaryData::getNamedResource (preset.resourceName.toRawUTF8(), size);
    }
    else
    {
        if (preset.file == juce::File() || ! preset.file.existsAsFile())
            return false;
        if (! readPresetFile (preset.file, fileBytes))
            return false;

        data = fileBytes.getData();
        size = (int) fileBytes.getSize();
    }

    const auto values = readPresetValues (data, size);
    if (! values.has_value())
        return false;

    const auto rate = (float) juce::jlimit (0.0, 1.0, values->rate);
    const auto depth = (float) juce::jlimit (0.0, 1.0, values->depth);

    if (auto* parameter = findParameter (processor, ParameterIds::rate))
        parameter->setValueNotifyingHost (rate);
    if (auto* parameter = findParameter (processor, ParameterIds::depth))
        parameter->setValueNotifyingHost (depth);

    currentPresetName = preset.name;
    return true;
}

void PresetBrowser::resetToDefault()
{
    for (const auto* parameterID : { ParameterIds::rate, ParameterIds::depth })
        if (auto* parameter = findParameter (processor, parameterID))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

    currentPresetName.clear();
}

//==============================================================================
juce::PopupMenu PresetBrowser::buildMenu (const std::vector<PresetInfo>& factoryPresets,
                                          const std::vector<PresetInfo>& userPresets) const
{
    juce::PopupMenu menu;

    menu.addItem (headerId,
                  currentPresetName.isEmpty() ? juce::String ("No preset selected") : "Preset: " + currentPresetName,
                  false);
    menu.addSeparator();

    if (! factoryPresets.empty())
    {
        juce::PopupMenu factoryMenu;
        for (size_t i = 0; i < factoryPresets.size(); ++i)
            factoryMenu.addItem (factoryBaseId + (int) i, factoryPresets[i].name);
        menu.addSubMenu ("Factory", factoryMenu);
    }

    juce::PopupMenu userMenu;
    if (userPresets.empty())
        userMenu.addItem (noUserPresetsId, "(no user presets yet -- Save Preset)", false);
    for (size_t i = 0; i < userPresets.size(); ++i)
        userMenu.addItem (userBaseId + (int) i, getMenuText (userPresets, i));
    menu.addSubMenu ("User", userMenu);

    if (factoryPresets.empty() && userPresets.empty())
        menu.addItem (noPresetsId, "No presets available yet", false);

    menu.addSeparator();
    menu.addItem (defaultId, "Default");
    menu.addItem (saveId, "Save Preset");

    if (! userPresets.empty())
    {
        juce::PopupMenu deleteMenu;
        for (size_t i = 0; i < userPresets.size(); ++i)
            deleteMenu.addItem (deleteBaseId + (int) i, getMenuText (userPresets, i));
        menu.addSubMenu ("Delete User Preset...", deleteMenu);
    }

    return menu;
}

void PresetBrowser::showMenu (juce::Component* target)
{
    auto menu = buildMenu (getFactoryPresets(), getUserPresets());

    // The menu outlives this call; the browser and the button may be gone when it answers.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target),
                        [browser = juce::WeakReference<PresetBrowser> (this),
                         safeTarget = juce::Component::SafePointer<juce::Component> (target)] (int result)
                        {
                            if (auto* self = browser.get())
                                self->onPresetMenuResult (result, safeTarget.getComponent());
                        });
}

void PresetBrowser::onPresetMenuResult (int result, juce::Component* target)
{
    // The index refers to the lists as read now, not to the lists the menu was built from.
    auto pick = [] (const std::vector<PresetInfo>& presets, int index) -> const PresetInfo*
    {
        return index >= 0 && (size_t) index < presets.size() ? &presets[(size_t) index] : nullptr;
    };

    if (result == 0 || result == ignoredId)
        return;

    if (result == defaultId)
    {
        resetToDefault();
    }
    else if (result >= factoryBaseId && result < factoryBaseId + 1000)
    {
        const auto presets = getFactoryPresets();
        if (const auto* preset = pick (presets, result - factoryBaseId))
            loadPreset (*preset);
    }
    else if (result >= userBaseId && result < userBaseId + 1000)
    {
        const auto presets = getUserPresets();
        if (const auto* preset = pick (presets, result - userBaseId))
            loadPreset (*preset);
    }
    else if (result == saveId)
    {
        showSaveDialog (target);
    }
    else if (result >= deleteBaseId && result < deleteBaseId + 1000)
    {
        const auto presets = getUserPresets();
        if (const auto* preset = pick (presets, result - deleteBaseId))
            confirmAndDeleteUserPreset (*preset);
    }
}

//==============================================================================
juce::File PresetBrowser::getPresetFileFor (const juce::File& folder, const juce::String& name)
{
    if (folder.getFullPathName().isEmpty())
        return {};

    // The framework's rule drops the path separators and the characters Windows forbids.
    auto legalName = juce::File::createLegalFileName (name);
    while (legalName.getNumBytesAsUTF8() > (size_t) maxLegalNameBytes)
        legalName = legalName.dropLastCharacters (1);

    if (legalName.trim().isEmpty())
        legalName = untitledPresetName;

    // Joined by hand: File::getChildFile takes a name starting with '~' for a path in a home
    // folder, which would put the file outside the presets folder.
    const juce::File file (juce::File::addTrailingSeparator (folder.getFullPathName()) + legalName + presetExtension);
    if (file.getParentDirectory() != folder)
        return {};

    return file;
}

std::string PresetBrowser::makePresetText (const juce::String& name, float rate, float depth)
{
    nlohmann::json json;
    json["name"] = name.toStdString();
    json["params"] = { { "rate", (double) rate }, { "depth", (double) depth } };

    // The default object keeps its keys sorted, which gives the alphabetical order of the file.
    return json.dump (2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void PresetBrowser::showSaveDialog (juce::Component* target)
{
    if (target == nullptr || nameDialog != nullptr)
        return;

    auto* parent = target->getParentComponent();
    if (parent == nullptr)
        return;

    const juce::WeakReference<PresetBrowser> browser (this);
    nameDialog = std::make_unique<NameDialog> (
        *parent,
        currentPresetName,
        [browser] (const juce::String& text)
        {
            if (auto* self = browser.get())
                self->saveUserPreset (text);
        },
        [browser]
        {
            if (auto* self = browser.get())
                self->postCloseNameDialog();
        });
}

bool PresetBrowser::saveUserPreset (const juce::String& text)
{
    auto name = text.trim();
    if (name.isEmpty())
        name = untitledPresetName;

    bool saved = false;

    if (presetsFolder != juce::File())
    {
        presetsFolder.createDirectory(); // a failure shows up as the temporary not opening

        const auto target = getPresetFileFor (presetsFolder, name);
        if (target != juce::File())
        {
            auto valueOf = [this] (const char* parameterID)
            {
                const auto* parameter = findParameter (processor, parameterID);
                return parameter != nullptr ? parameter->getValue() : 0.5f;
            };

            const auto bytes = makePresetText (name, valueOf (ParameterIds::rate), valueOf (ParameterIds::depth));
            const auto temporary = presetsFolder.getChildFile ("saving_" + juce::Uuid().toString() + presetExtension);

            // The target always holds either its old content or the whole new one.
            saved = replaceFileAtomically (target, bytes.data(), bytes.size(), temporary);
            if (saved)
                currentPresetName = name;
        }
    }

    postCloseNameDialog();
    return saved;
}

void PresetBrowser::postCloseNameDialog()
{
    juce::MessageManager::callAsync ([browser = juce::WeakReference<PresetBrowser> (this)]
    {
        if (auto* self = browser.get())
            self->closeNameDialog();
    });
}

void PresetBrowser::closeNameDialog()
{
    if (nameDialog == nullptr)
        return;

    nameDialog->setVisible (false);
    if (auto* parent = nameDialog->getParentComponent())
        parent->removeChildComponent (nameDialog.get());
    nameDialog.reset();
}

//==============================================================================
void PresetBrowser::confirmAndDeleteUserPreset (const PresetInfo& preset)
{
    if (preset.isFactory)
        return;

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle ("Delete Preset")
                             .withMessage (getDeleteMessage (preset))
                             .withButton ("Delete")
                             .withButton ("Cancel");

    // The box may answer after the editor (and this browser) closed. The user's "Delete" is
    // still honoured then, since the file is named in the box; only the header is gone.
    juce::AlertWindow::showAsync (options, [browser = juce::WeakReference<PresetBrowser> (this), preset] (int result)
    {
        if (auto* self = browser.get())
            self->onDeleteConfirmed (result, preset);
        else if (result == 1)
            deletePresetFile (preset);
    });
}

juce::String PresetBrowser::getDeleteMessage (const PresetInfo& preset) const
{
    // When another user preset shares the name, the box names the file as the menu did, so
    // the user confirms the very preset they picked.
    auto label = preset.name;
    const auto userPresets = getUserPresets();
    const auto sameName = std::find_if (userPresets.begin(), userPresets.end(), [&preset] (const PresetInfo& other)
    {
        return other.name == preset.name && other.file != preset.file;
    });
    if (sameName != userPresets.end())
        label << " (" << preset.file.getFileName() << ")";

    return "Delete the user preset \"" + label + "\"? This can't be undone.";
}

void PresetBrowser::onDeleteConfirmed (int result, const PresetInfo& preset)
{
    if (result != 1)
        return;

    if (! deletePresetFile (preset))
        return;

    if (preset.name == currentPresetName)
        currentPresetName.clear();
}

} // namespace chorusquorvel
