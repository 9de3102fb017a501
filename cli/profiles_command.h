// `kestrelune-cli profiles`: the configuration file and a line per profile.
#pragma once

#include <string>

#include "common/config.h"

namespace kestrelune::cli {

// One profile's line, newline included.
std::string profileLine(const config::Profile& profile);
void printProfileLine(const config::Profile& profile);

int runProfilesCommand();

}  // namespace kestrelune::cli
