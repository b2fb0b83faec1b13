// The engine's per-user store "qevEnginePersist.txt": exact file bytes,
// replacement and deletion, case-insensitive sections and keys, other
// users' records kept, and damaged files.

#include "common/text.h"
#include "engine/core/engine.h"
#include "tests/support/engine_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qev {
namespace {

namespace fs = std::filesystem;

class Persistence : public ::testing::Test {
 protected:
  Persistence() {
    std::string pattern = (fs::temp_directory_path() / "qev-persist-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    // The data folder is given with a trailing slash; File() names the store inside it.
    h.engine.sessionSettings.dataFolder = dir + "/";
  }
  ~Persistence() override { fs::remove_all(dir); }

  std::string File() const { return dir + "/qevEnginePersist.txt"; }
  std::string Bytes() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Raw bytes stand for a file left behind earlier, including damaged ones.
  void Write(const std::string& bytes) { std::ofstream(File(), std::ios::binary) << bytes; }

  std::string dir;
  testing::EngineHarness h;
  // Bound to the harness's engine; h is declared first, so it is built before this reference.
  CQevEngine& e = h.engine;
};

TEST_F(Persistence, ARecordWrittenIntoAMissingFileReadsBackWhateverTheCase) {
  e.EnginePersist(L"PlayerOne", L"CONTACTS", L"p2;p3;");
  // A header line, then one line per record. Section and key are lowercased and every field ends
  // with ';', so the value "p2;p3;" is written as it is.
  EXPECT_EQ(Bytes(), "QEV_ENGINE_PERSIST\nplayerone;contacts;p2;p3;\n");
  EXPECT_EQ(e.EngineGetPersist(L"PLAYERONE", L"contacts"), L"p2;p3;");
  // A section that is not stored reads back as an empty string.
  EXPECT_EQ(e.EngineGetPersist(L"playertwo", L"contacts"), L"");
}

TEST_F(Persistence, ReplacingAndDeletingKeepTheOtherRecordsInOrder) {
  e.EnginePersist(L"a", L"contacts", L"x;");
  e.EnginePersist(L"b", L"contacts", L"y;");
  e.EnginePersist(L"c", L"hash", L"h1");
  // "B"/"Contacts" matches the b;contacts record whatever its case, and replaces it in its second
  // place.
  e.EnginePersist(L"B", L"Contacts", L"z;w;");
  EXPECT_EQ(Bytes(), "QEV_ENGINE_PERSIST\na;contacts;x;\nb;contacts;z;w;\nc;hash;h1;\n");
  // An empty value deletes the record; the others keep their order.
  e.EnginePersist(L"a", L"contacts", L"");
  EXPECT_EQ(Bytes(), "QEV_ENGINE_PERSIST\nb;contacts;z;w;\nc;hash;h1;\n");
}

TEST_F(Persistence, ANameHoldingASeparatorComesBackAsTwoNames) {
  e.userName = L"me";
  e.AddMessengerContact(L"one;two");
  e.SaveMessengerContacts();
  EXPECT_EQ(e.EngineGetPersist(L"me", L"contacts"), L"one;two;");
  // The name's ';' is not escaped, so the record reads back with two value fields, "one" and
  // "two".
  EXPECT_EQ(e.ReadEnginePersist().at(0), (CQevEngine::PersistRecord{L"me", L"contacts", L"one", L"two"}));
}

TEST_F(Persistence, SavingOneUsersContactsKeepsTheOtherUsers) {
  e.EnginePersist(L"other", L"contacts", L"o1;");
  e.EnginePersist(L"other", L"hash", L"abc");
  e.userName = L"Me";
  e.AddMessengerContact(L"zed");
  e.AddMessengerContact(L"amy");
  e.SaveMessengerContacts();
  // The user name is lowercased and contacts are saved sorted. The other user's records stay ahead
  // and the new record is appended at the end.
  EXPECT_EQ(Bytes(), "QEV_ENGINE_PERSIST\nother;contacts;o1;\nother;hash;abc;\nme;contacts;amy;zed;\n");
}

TEST_F(Persistence, DamagedFilesAndShortRecords) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // once "u;hash;v" was stored
  } cases[] = {
      {"wrong first line: treated as empty and overwritten", "QEV_ENGINE_PERSIST_OLD\na;b;c;\n",
       "QEV_ENGINE_PERSIST\nu;hash;v;\n"},
      {"records of section and key only are discarded", "QEV_ENGINE_PERSIST\na;b;\nc;d;e;\nf;\n",
       "QEV_ENGINE_PERSIST\nc;d;e;\nu;hash;v;\n"},
      {"a last line without its newline is still a record", "QEV_ENGINE_PERSIST\nc;d;e;\nx;y;z;",
       "QEV_ENGINE_PERSIST\nc;d;e;\nx;y;z;\nu;hash;v;\n"},
      {"an empty value field in the middle is kept", "QEV_ENGINE_PERSIST\nc;d;;e;\n",
       "QEV_ENGINE_PERSIST\nc;d;;e;\nu;hash;v;\n"},
      {"a key held twice is stored once, in the first one's place",
       "QEV_ENGINE_PERSIST\nu;hash;a;\nc;d;e;\nu;hash;b;\n", "QEV_ENGINE_PERSIST\nu;hash;v;\nc;d;e;\n"},
  };
  // Each case overwrites the file, then stores "v" under the mixed-case key HASH for section "u".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.before);
    e.EnginePersist(L"u", L"HASH", L"v");
    EXPECT_EQ(Bytes(), c.after);
    // Each stored field ends with ';', so "v" reads back as "v;".
    EXPECT_EQ(e.EngineGetPersist(L"u", L"hash"), L"v;");
  }
}

TEST_F(Persistence, NamesOutsideAsciiAreStoredAsUtf8) {
  e.EnginePersist(L"J\u00f6rg", L"contacts", L"\u00e9lise;\u5f20\u4f1f;");
  // The fields are stored on disk as UTF-8 and converted back to wide text when read.
  EXPECT_EQ(Bytes(), "QEV_ENGINE_PERSIST\nj\xc3\xb6rg;contacts;\xc3\xa9lise;\xe5\xbc\xa0\xe4\xbc\x9f;\n");
  EXPECT_EQ(e.EngineGetPersist(L"J\u00f6rg", L"CONTACTS"), L"\u00e9lise;\u5f20\u4f1f;");
}

TEST_F(Persistence, AFieldALineCannotHoldIsNotStoredAndCannotForgeARecord) {
  e.EnginePersist(L"victim", L"hash", L"good");
  const std::string kept = "QEV_ENGINE_PERSIST\nvictim;hash;good;\n";
  ASSERT_EQ(Bytes(), kept);
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      {L"me", L"contacts", L"x\nvictim;hash;forged;"},
      {L"me\r", L"contacts", L"x"},
      {L"me", L"contacts\n", L"x"},
      // The separator would make this "victim", "hash" and the values "x", "forged".
      {L"victim;hash", L"x", L"forged"},
      {L"me", L"x;victim", L"forged"},
      // Also deleting by such a name touches nothing.
      {L"victim;hash", L"good", L""},
  };
  // A section or key holding ';', CR or LF, or a value holding a newline, is refused. Nothing is
  // written, deletes included, so the file stays exactly as kept.
  for (const Case& c : cases) {
    e.EnginePersist(c.section, c.key, c.value);
    // WideToUtf8 only labels a failure message.
    EXPECT_EQ(Bytes(), kept) << WideToUtf8(c.section) << " / " << WideToUtf8(c.key);
  }
  EXPECT_EQ(e.EngineGetPersist(L"victim", L"hash"), L"good;");
}

}  // namespace
}  // namespace qev
