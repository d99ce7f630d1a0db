/*
 * Turns a JSON array of flat objects from VECTORS_DIR into string maps: strings stay verbatim,
 * booleans become "true" or "false", 64-bit integers become decimal text, and members of any other
 * type are dropped. NamedVector reads the file anew on each call and returns the first match.
 */
#include "tests/support/vectors.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fstream>
#include <sstream>

namespace testing_support {

std::vector<Vector> LoadVectors(const std::string& fileName) {
    std::ifstream in(std::string(VECTORS_DIR) + "/" + fileName, std::ios::binary);
    // EXPECT rather than ASSERT, so a missing file still goes on to the array check.
    EXPECT_TRUE(in.good()) << "missing vectors file " << fileName;
    std::ostringstream text;
    text << in.rdbuf();
    rapidjson::Document doc;
    doc.Parse(text.str().c_str());
    std::vector<Vector> vectors;
    if (!doc.IsArray()) {
        ADD_FAILURE() << fileName << " is not a JSON array";
        return vectors;
    }
    for (const auto& item : doc.GetArray()) {
        Vector v;
        for (const auto& m : item.GetObject()) {
            if (m.value.IsString()) {
                v[m.name.GetString()] = m.value.GetString();
            } else if (m.value.IsBool()) {
                v[m.name.GetString()] = m.value.GetBool() ? "true" : "false";
            } else if (m.value.IsInt64()) {
                v[m.name.GetString()] = std::to_string(m.value.GetInt64());
            }
        }
        vectors.push_back(std::move(v));
    }
    return vectors;
}

Vector NamedVector(const std::string& fileName, const std::string& name) {
    for (auto& vector : LoadVectors(fileName))
        if (vector["name"] == name)
            return vector;
    ADD_FAILURE() << "no vector " << name << " in " << fileName;
    return {};
}

std::vector<uint8_t> HexToBytes(const std::string& hex) {
    std::vector<uint8_t> out;
    // Reads two digits at a time and ignores an odd trailing digit, e.g. "0a1" gives {0x0a}.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string HexToString(const std::string& hex) {
    auto bytes = HexToBytes(hex);
    // Bytes are copied as-is, so embedded zero bytes stay in the string.
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace testing_support
