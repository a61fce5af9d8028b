// Input: the JSON of a configuration.
#include "core/config/configuration.h"

#include "core/config/lists.h"
#include "fuzz/input.h"

// Parses the input as a configuration, then reads each key as a number, as entries and as a list,
// whatever its value looks like. Results are dropped, since only a crash counts.
int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto settings = config::configuration::from_json(std::string(fuzz::as_text({data, size})).c_str());
    for (const auto& [key, value] : settings.values) {
        config::get_int(settings, key);
        config::get_entries(settings, key);
        config::split_list(config::get_string(settings, key));
    }
    config::machine_name(settings);
    return 0;
}
