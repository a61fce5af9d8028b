#pragma once

#include <string_view>

namespace bench {

/// Prints the rows of the cases whose names contain `filter`.
void measure_speed(std::string_view filter);

/// Puts streams over one transport through the faults whose names contain `filter`, and prints a row for each. False
/// when any check failed. The short form is small and brief, and holds nothing that a busy machine could change.
bool soak(std::string_view transport_label, std::string_view filter, bool is_short);

}  // namespace bench
