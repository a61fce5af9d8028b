/*
 * Turns the host's XML text into flag bits and a list of GPU names, giving nothing when the
 * document has no root and leaving the defaults for whatever is absent.
 */
#include "recv/input/decoder_options.h"

#include "core/text/xml.h"

namespace qel::reference::recv {

std::optional<decoder_options> decoder_options::parse(std::string_view text) {
    constexpr std::uint64_t prefer_hardware = 1, prefer_software = 2;
    const lib::xml_document document(text);
    const lib::xml_node* const root = document.root();
    if (!root) return std::nullopt;

    decoder_options options;
    const std::string_view type = lib::xml_attribute(*root, "type").value_or("");
    // Both words are searched for independently, so a type such as "hardware,software" adds 1 and
    // 2 to the default flags, and a type with neither adds nothing.
    if (type.find("software") != std::string_view::npos) options.flags |= prefer_software;
    if (type.find("hardware") != std::string_view::npos) options.flags |= prefer_hardware;
    if (const lib::xml_node* const list = lib::xml_child(*root, "preferred_gpus"))
        for (const lib::xml_node* gpu : lib::xml_children(*list, "gpu"))
            if (const std::string_view name = lib::xml_attribute(*gpu, "name").value_or(""); !name.empty())
                options.preferred_gpus.emplace_back(name, lib::xml_attribute(*gpu, "compare") == "substr");
    return options;
}

}  // namespace qel::reference::recv
