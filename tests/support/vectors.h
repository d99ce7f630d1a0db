#pragma once
// Reads the known-answer vectors (made independently of this code) for the wire-format tests.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// One vector: its fields as texts, exactly as the file holds them (hex texts stay hex).
using Vector = std::map<std::string, std::string>;

// All vectors of a file in VECTORS_DIR, e.g. "aes_text.json". Fails the test when missing.
std::vector<Vector> LoadVectors(const std::string& fileName);
// The vector of that file whose "name" is name. Fails the test (and gives an empty vector)
// when there is none.
Vector NamedVector(const std::string& fileName, const std::string& name);

std::vector<uint8_t> HexToBytes(const std::string& hex);
std::string HexToString(const std::string& hex);

}  // namespace testing_support
