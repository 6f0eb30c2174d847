/*
 * Parses the input as a plugin and, when that succeeds, checks that the plugin's own JSON parses
 * too.
 */
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

#include "Plugins/TessermoorPlugin.h"

int fuzzPluginJson(const uint8_t* data, size_t size)
{
    const std::optional<TessermoorPlugin> plugin = TessermoorPlugin::fromJson(fuzzBytes(data, size));
    if (!plugin)
        return 0;
    (void)plugin->id();
    // A plugin written out loads again, with the same action and fields.
    const std::optional<TessermoorPlugin> reloaded = TessermoorPlugin::fromJson(plugin->toJson());
    // Must come first, because the checks below dereference the optional.
    FUZZ_CHECK(reloaded);
    FUZZ_CHECK(reloaded->action == plugin->action);
    // From here on only presence is compared, not the values.
    FUZZ_CHECK(reloaded->url.has_value() == plugin->url.has_value());
    FUZZ_CHECK(reloaded->command.has_value() == plugin->command.has_value());
    FUZZ_CHECK(reloaded->module.has_value() == plugin->module.has_value());
    return 0;
}
