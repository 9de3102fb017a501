// The system's PNG writer: 8-bit RGB, unfiltered, stored (uncompressed)
// deflate blocks in one IDAT chunk, so no compression library is needed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kestrelune {

// Writes `rgba` (width x height pixels, R G B A, rows from the top; alpha is
// dropped) as a PNG file, replacing any file at `path`. Returns false, and
// writes nothing, when the sizes overflow or the buffer is too small; false
// also when the file cannot be opened or written (a cut file may remain).
bool writePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              const std::vector<std::uint8_t>& rgba);

// Appends one chunk: length, type, data, CRC-32 over type and data.
void writePngChunk(std::ostream& out, const char type[4], const std::vector<std::uint8_t>& data);

// The zlib stream of stored blocks that the IDAT chunk carries (exposed for tests).
std::vector<std::uint8_t> zlibStored(const std::vector<std::uint8_t>& raw);

}  // namespace kestrelune
