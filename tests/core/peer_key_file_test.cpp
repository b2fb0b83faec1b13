// The key files in a real folder: the engine's own key made private on first
// start and the same at the next, files that are not a key left untouched
// with the reason, loose permissions tightened; the remembered keys of other
// users read, saved privately and never saved over a file that could not be
// read.

#include "engine/core/peer_key_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qev {
namespace {

namespace fs = std::filesystem;

// Permission bits every key file must end with: owner read and write, nothing for group or others.
// Perms masks off the other bits before comparing with this.
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Each test gets its own fresh temporary folder, which is removed with everything in it when the
// test ends.
class PeerKeyFile : public ::testing::Test {
 protected:
  PeerKeyFile() {
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern has to be a writable buffer.
    // It returns the path of the folder it created.
    std::string pattern = (fs::temp_directory_path() / "qev-peerkey-XXXXXX").string();
    dir = mkdtemp(pattern.data());
  }
  ~PeerKeyFile() override { fs::remove_all(dir); }

  static std::string Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const fs::path& p, const std::string& bytes, fs::perms perms) {
    // The temporary stream is closed at the end of this statement, so the permissions are set on a
    // file that is already written.
    std::ofstream(p, std::ios::binary) << bytes;
    fs::permissions(p, perms);
  }
  static fs::perms Perms(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

  fs::path dir;
};

TEST_F(PeerKeyFile, AMissingKeyIsMadePrivateAndIsTheSameAtTheNextStart) {
  // The data folder itself may not exist yet on a first start.
  const fs::path folder = dir / "Selvo Qev";
  // With umask 022, a file made in the usual way would be readable by group and others. Owner-only
  // bits can therefore only come from the loader itself. The old mask is put back straight after.
  const mode_t mask = ::umask(022);
  // Starts non-empty to show that a successful load clears the problem text.
  std::string problem = "stale";
  const auto made = LoadOrCreatePeerKey(folder, problem);
  ::umask(mask);
  ASSERT_TRUE(made) << problem;
  EXPECT_EQ(problem, "");
  const fs::path file = folder / "qevPeerKey.txt";
  EXPECT_EQ(Perms(file), kOwnerOnly);
  EXPECT_EQ(Bytes(file), PeerKeyToHex(made->secretKey) + "\n");
  EXPECT_EQ(PeerKeyPair::FromSecret(made->secretKey).publicKey, made->publicKey);

  // The second start finds the file and must give back the same pair, not a new one.
  const auto loaded = LoadOrCreatePeerKey(folder, problem);
  ASSERT_TRUE(loaded) << problem;
  EXPECT_EQ(problem, "");
  EXPECT_EQ(loaded->secretKey, made->secretKey);
  EXPECT_EQ(loaded->publicKey, made->publicKey);
}

TEST_F(PeerKeyFile, AKeyWithWhiteSpaceAroundItIsRead) {
  const PeerKeyPair pair = PeerKeyPair::Generate();
  // Leading spaces, a trailing space, CRLF and a blank line around the hex must all be ignored.
  Write(dir / "qevPeerKey.txt", "  " + PeerKeyToHex(pair.secretKey) + " \r\n\n", kOwnerOnly);
  std::string problem;
  const auto loaded = LoadOrCreatePeerKey(dir, problem);
  ASSERT_TRUE(loaded) << problem;
  EXPECT_EQ(loaded->publicKey, pair.publicKey);
}

TEST_F(PeerKeyFile, AFileThatIsNoKeyIsLeftAsItIsAndSaysWhy) {
  const std::string hex = PeerKeyToHex(PeerKeyPair::Generate().secretKey);
  // None of these is exactly one key: empty, blank, plain text, one hex digit short, one too many,
  // two keys on two lines, one non-hex character, binary bytes, and a run of 100000 characters.
  const std::string contents[] = {
      "",
      "\n",
      "not a key at all\n",
      hex.substr(1) + "\n",
      hex + "0\n",
      hex + "\n" + hex + "\n",
      hex.substr(0, 20) + "z" + hex.substr(21),
      std::string("\0\xff\x01", 3),
      std::string(100000, 'a'),
  };
  const fs::path file = dir / "qevPeerKey.txt";
  for (const std::string& bytes : contents) {
    // Only the first 80 bytes go into the trace, so the 100000-byte case stays readable.
    SCOPED_TRACE(bytes.substr(0, 80));
    Write(file, bytes, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::string problem;
    EXPECT_FALSE(LoadOrCreatePeerKey(dir, problem));
    // The reason given must name the file's full path.
    EXPECT_NE(problem.find(file.string()), std::string::npos) << problem;
    // A rejected file must keep its bytes and not be swapped for a new key.
    EXPECT_EQ(Bytes(file), bytes);
  }
}

TEST_F(PeerKeyFile, AKeyFileThatCannotBeReadIsNotReplaced) {
  // A folder where the file should be: not readable as a file, and not ours
  // to remove.
  const fs::path file = dir / "qevPeerKey.txt";
  fs::create_directory(file);
  // A file inside the folder would show if the loader removed the folder to make room for a key.
  Write(file / "inside", "kept", kOwnerOnly);
  std::string problem;
  EXPECT_FALSE(LoadOrCreatePeerKey(dir, problem));
  EXPECT_NE(problem.find("not a file"), std::string::npos) << problem;
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(Bytes(file / "inside"), "kept");
}

TEST_F(PeerKeyFile, AKeyOthersCouldReadIsMadePrivate) {
  const PeerKeyPair pair = PeerKeyPair::Generate();
  const fs::path file = dir / "qevPeerKey.txt";
  // Three loose sets: others can read; group can read and write while the owner cannot write; all
  // nine bits.
  for (fs::perms loose : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                          fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write,
                          fs::perms::all}) {
    Write(file, PeerKeyToHex(pair.secretKey) + "\n", loose);
    std::string problem;
    const auto loaded = LoadOrCreatePeerKey(dir, problem);
    ASSERT_TRUE(loaded) << problem;
    EXPECT_EQ(problem, "");
    EXPECT_EQ(loaded->publicKey, pair.publicKey);
    // The file ends owner-only even when it started without owner write, and its key bytes are
    // unchanged.
    EXPECT_EQ(Perms(file), kOwnerOnly);
    EXPECT_EQ(Bytes(file), PeerKeyToHex(pair.secretKey) + "\n");
  }
}

TEST_F(PeerKeyFile, RememberedKeysAreSavedPrivatelyWithEveryLineTheyHad) {
  const fs::path file = dir / kKnownPeerKeysFileName;
  std::string problem;
  // A missing file loads as an empty set, not as a failure.
  auto keys = LoadKnownPeerKeys(file, problem);
  ASSERT_TRUE(keys) << problem;
  EXPECT_EQ(keys->Size(), 0u);

  PeerPublicKey a;
  a.fill(0x11);
  // Lines the reader does not understand are kept and written back first, ahead of the records.
  const std::string kept = "# a line of a later version\nodd line\n";
  Write(file, kept + "Alice\t" + PeerKeyToHex(a) + "\n", fs::perms::owner_read | fs::perms::owner_write |
                                                              fs::perms::group_read | fs::perms::others_read);
  keys = LoadKnownPeerKeys(file, problem);
  ASSERT_TRUE(keys) << problem;
  // The record stored as "Alice" is found by "alice", yet the save below still writes "Alice" as
  // it was.
  EXPECT_EQ(keys->Check("alice", a), KnownPeerKeys::Verdict::kSame);
  PeerPublicKey b;
  b.fill(0x22);
  keys->Remember("bob", b);
  ASSERT_TRUE(SaveKnownPeerKeys(file, *keys));
  // The file started readable by group and others; saving leaves it owner-only.
  EXPECT_EQ(Perms(file), kOwnerOnly);
  EXPECT_EQ(Bytes(file), kept + "Alice\t" + PeerKeyToHex(a) + "\nbob\t" + PeerKeyToHex(b) + "\n");

  // Saving into a folder that is not there fails and makes nothing.
  EXPECT_FALSE(SaveKnownPeerKeys(dir / "missing" / kKnownPeerKeysFileName, *keys));
  // The failed save must not create the folder.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(PeerKeyFile, RememberedKeysThatCannotBeReadAreNoEmptySet) {
  const fs::path file = dir / kKnownPeerKeysFileName;
  fs::create_directory(file);
  std::string problem;
  // A folder at the file's path gives no set at all, unlike the missing file above, which gave an
  // empty one.
  EXPECT_FALSE(LoadKnownPeerKeys(file, problem));
  EXPECT_NE(problem.find(file.string()), std::string::npos) << problem;
}

}  // namespace
}  // namespace qev
