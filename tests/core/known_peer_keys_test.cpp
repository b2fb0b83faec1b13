// The remembered keys of other users: the verdicts of trust on first use,
// names without regard to ASCII case, and every line the text held written
// back as it was.

#include "engine/core/known_peer_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace qev {
namespace {

using Verdict = KnownPeerKeys::Verdict;

PeerPublicKey KeyOf(std::uint8_t b) {
  PeerPublicKey k;
  k.fill(b);
  return k;
}

const PeerPublicKey kA = KeyOf(0xaa), kB = KeyOf(0xbb), kC = KeyOf(0xcc);
const std::string hexA = PeerKeyToHex(kA), hexB = PeerKeyToHex(kB), hexC = PeerKeyToHex(kC);

TEST(KnownPeerKeys, FirstUseIsNewThenTheSameKeyIsSameAndAnotherIsChanged) {
  KnownPeerKeys keys;
  EXPECT_EQ(keys.Check("Alice", kA), Verdict::kNew);
  EXPECT_TRUE(keys.Remember("Alice", kA));
  EXPECT_EQ(keys.Check("alice", kA), Verdict::kSame);
  EXPECT_EQ(keys.Check("ALICE", kB), Verdict::kChanged);
  EXPECT_EQ(keys.Check("bob", kA), Verdict::kNew);

  // Trusting the new key replaces the old one under either spelling.
  EXPECT_TRUE(keys.Remember("aLiCe", kB));
  EXPECT_EQ(keys.Check("Alice", kB), Verdict::kSame);
  EXPECT_EQ(keys.Check("Alice", kA), Verdict::kChanged);
  EXPECT_EQ(keys.Size(), 1u);
  EXPECT_EQ(keys.Text(), "aLiCe\t" + hexB + "\n");

  // Only ASCII letters fold: a name with another letter is its own name.
  EXPECT_TRUE(keys.Remember("\xc3\x89mile", kC));
  EXPECT_EQ(keys.Check("\xc3\xa9mile", kC), Verdict::kNew);
  EXPECT_EQ(keys.Check("\xc3\x89MILE", kC), Verdict::kSame);

  // A name that cannot be one line of the file is not kept.
  for (const char* bad : {"", "a\tb", "a\nb", "a\r"}) {
    EXPECT_FALSE(keys.Remember(bad, kA)) << bad;
    EXPECT_EQ(keys.Check(bad, kA), Verdict::kNew);
  }
  EXPECT_EQ(keys.Size(), 2u);

  KnownPeerKeys again;
  again.Parse(keys.Text());
  EXPECT_EQ(again.Text(), keys.Text());
  EXPECT_EQ(again.Find("ALICE"), kB);
}

TEST(KnownPeerKeys, LinesNotUnderstoodAreKeptAsTheyAre) {
  const std::string text = "# keys of other users\n"
                           "Alice\t" + hexA + "\n"
                           "\n"
                           "broken line without a tab\n"
                           "carol\t" + hexC.substr(1) + "\n"
                           "\t" + hexB + "\n"
                           "ALICE\t" + hexB + "\n"  // a second Alice: the first counts
                           "dave\t" + hexC + "\r\n"
                           "erin\t" + hexB + "\tfrom a later version\n"
                           "last line without its end";
  KnownPeerKeys keys;
  keys.Parse(text);
  EXPECT_EQ(keys.Check("alice", kA), Verdict::kSame);
  EXPECT_EQ(keys.Check("carol", kC), Verdict::kNew);
  EXPECT_EQ(keys.Check("dave", kC), Verdict::kSame);
  EXPECT_EQ(keys.Check("erin", kB), Verdict::kNew);
  EXPECT_EQ(keys.Size(), 2u);
  EXPECT_EQ(keys.Text(), text + "\n");

  // Changes touch only their own line.
  keys.Remember("ALICE", kC);
  keys.Remember("carol", kA);
  EXPECT_EQ(keys.Text(), "# keys of other users\n"
                         "ALICE\t" + hexC + "\n"
                         "\n"
                         "broken line without a tab\n"
                         "carol\t" + hexC.substr(1) + "\n"
                         "\t" + hexB + "\n"
                         "ALICE\t" + hexB + "\n"
                         "dave\t" + hexC + "\r\n"
                         "erin\t" + hexB + "\tfrom a later version\n"
                         "last line without its end\n"
                         "carol\t" + hexA + "\n");

  // Parsing again forgets what was there before.
  keys.Parse("");
  EXPECT_EQ(keys.Size(), 0u);
  EXPECT_EQ(keys.Text(), "");
}

}  // namespace
}  // namespace qev
