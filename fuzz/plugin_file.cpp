// Input: the JSON of a plug-in file.
#include "discovery/plugins/plugin_file.h"

#include "fuzz/input.h"

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    plugins::parse_plugin_file(std::string(fuzz::as_text({data, size})));
    return 0;
}
