#include "inspect/content_hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Every length from 0 to 40 (whole blocks and every tail), and a change of
// any single byte or bit, gives a hash of its own.
TEST(ContentHashTest, NearbyInputsHashApart) {
  std::set<std::string> seen;
  std::string bytes;
  for (int length = 0; length <= 40; ++length) {
    EXPECT_TRUE(seen.insert(contentHashText(contentHash(bytes))).second) << length;
    bytes.push_back('\0');
  }
  const std::string base(33, 'a');
  for (size_t at = 0; at < base.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string changed = base;
      changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
      EXPECT_TRUE(seen.insert(contentHashText(contentHash(changed))).second) << at << " " << bit;
    }
  }
}

TEST(ContentHashTest, TheSameBytesHashTheSame) {
  const std::string tile = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1000, 'x');
  EXPECT_TRUE(contentHash(tile) == contentHash(std::string(tile)));
  EXPECT_EQ(32u, contentHashText(contentHash(tile)).size());
  EXPECT_EQ("00000000000000010000000000000abc", contentHashText(ContentHash{1, 0xabc}));
}

}  // namespace
