// Input: a URL.
#include "core/url/parser.h"
#include "fuzz/input.h"

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lib::URL::parser url{std::string(fuzz::as_text({data, size}))};
    // Only a URL that parsed is rebuilt; the result is dropped, since only crashes count.
    if (url.is_valid()) url.build();
    return 0;
}
