#pragma once
// Byte strings and the error kinds that several layers share.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvelinco {

using Bytes = std::vector<std::uint8_t>;

// A value that cannot be taken as it is: bad JSON, bad UTF-8, unparsable stored text.
struct ErrorValor : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A member that an archive or a map was expected to hold is missing.
struct ErrorBusqueda : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A damaged zip archive.
struct ErrorZip : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace tarvelinco
