// The product's version as the programs show it, a string literal to join
// with others. Its number is the one project() gives in the top
// CMakeLists.txt, which CMake writes into a header of the build tree: no
// source file repeats it.
#pragma once

#include "kestrelune_version_number.h"
