// The layer manifest as the loader must get it, from the golden file in
// tests/common/data, for tests of every program that installs the layer.
#pragma once

#include <string>

namespace kestrelune::test {

// The golden manifest for a library path given exactly as it must stand
// between the quotes (already escaped); without the enable line when
// alwaysOn. Throws when the golden file cannot be read.
std::string goldenManifest(const std::string& escapedLibraryPath, bool alwaysOn);

}  // namespace kestrelune::test
