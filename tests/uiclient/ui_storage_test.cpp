// qevUI's settings file in a temporary folder of the test's own, checked
// byte for byte.

#include "ui/ui_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace qev {
namespace {

namespace fs = std::filesystem;

// The file's own encoding: UTF-16 little-endian, no byte-order mark.
std::string Utf16Le(std::u16string_view text) {
  // Each UTF-16 code unit goes out low byte first, so u"a\r" becomes the four bytes 61 00 0D 00,
  // and a character beyond the basic plane becomes two units, that is four bytes.
  std::string bytes;
  for (char16_t u : text) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// Each test gets a fresh folder of its own from mkdtemp, removed with everything in it by
// TearDown. file_ is the path the storage is expected to use inside that folder.
class UiStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the six X's over in place, so the pattern must be a writable array, not a
    // string literal.
    char pattern[] = "/tmp/qev-uistorage-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    file_ = folder_ / "qevUIStorage.txt";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The folder is handed over with a trailing slash. The first test shows that Path() is this
  // string with the file name appended.
  UiStorageFile Storage() const { return UiStorageFile(folder_.string() + "/"); }

  static std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the raw bytes to end of file. A path that does not open reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Put(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the bytes are on
    // disk before the storage is made.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    // Only the folder's own entries are listed. The tests use this to prove that no temporary file
    // is left beside the settings file.
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
    return names;
  }

  fs::path folder_, file_;
};

TEST_F(UiStorageTest, FirstWriteMakesOneLineOfLittleEndianTextWithoutMark) {
  UiStorageFile storage = Storage();
  EXPECT_EQ(storage.Path(), file_.string());
  EXPECT_EQ(storage.Read(L"ann", L"Fontsize"), std::nullopt);

  ASSERT_TRUE(storage.Write(L"ann", L"Fontsize", L"3"));
  // Sixteen code units become exactly 32 bytes, with no byte-order mark in front.
  EXPECT_EQ(Bytes(file_), Utf16Le(u"ann;Fontsize;3\r\n"));
  EXPECT_EQ(storage.Read(L"ann", L"Fontsize"), L"3");
  EXPECT_EQ(Names(), std::set<std::string>{"qevUIStorage.txt"}) << "no temporary file is left behind";
}

TEST_F(UiStorageTest, UsersAndKeysKeepTheirOwnLines) {
  UiStorageFile storage = Storage();
  ASSERT_TRUE(storage.Write(L"ann", L"Fontsize", L"3"));
  ASSERT_TRUE(storage.Write(L"bob", L"Fontsize", L"1"));
  ASSERT_TRUE(storage.Write(L"ann", L"FAVORITES", L"Arena/Racing;Arena/Shooters;"));
  ASSERT_TRUE(storage.Write(L"bob", L"FAVORITES", L";"));
  // Replacing ann's Fontsize keeps the line in first place. New user and key pairs are appended in
  // the order they were written.
  ASSERT_TRUE(storage.Write(L"ann", L"Fontsize", L"4"));

  EXPECT_EQ(Bytes(file_), Utf16Le(u"ann;Fontsize;4\r\n"
                                  u"bob;Fontsize;1\r\n"
                                  u"ann;FAVORITES;Arena/Racing;Arena/Shooters;\r\n"
                                  u"bob;FAVORITES;;\r\n"));
  EXPECT_EQ(storage.Read(L"ann", L"Fontsize"), L"4");
  EXPECT_EQ(storage.Read(L"bob", L"Fontsize"), L"1");
  EXPECT_EQ(storage.Read(L"ann", L"FAVORITES"), L"Arena/Racing;Arena/Shooters;");
  EXPECT_EQ(storage.Read(L"bob", L"FAVORITES"), L";");
  EXPECT_EQ(storage.Read(L"cid", L"Fontsize"), std::nullopt);
  // Before sign-in the user is not known: the first user's line answers.
  EXPECT_EQ(storage.Read(L"", L"Fontsize"), L"4");
  // The answer comes from the file, not from state held by the object that wrote it.
  EXPECT_EQ(UiStorageFile(folder_.string() + "/").Read(L"bob", L"Fontsize"), L"1") << "a fresh object reads the file";
}

// jimbob does not answer for bob, Fontsizes does not answer for Fontsize, and keys are
// case-sensitive. So bob's Fontsize is absent even though three lines come close.
TEST_F(UiStorageTest, MatchesWholeUserAndKeyOnly) {
  Put(file_, Utf16Le(u"jimbob;Fontsize;2\r\n"
                     u"bob;Fontsizes;9\r\n"
                     u"bob;Font;8\r\n"
                     u"bob;fontsize;7\r\n"));
  UiStorageFile storage = Storage();
  EXPECT_EQ(storage.Read(L"bob", L"Fontsize"), std::nullopt);
  EXPECT_EQ(storage.Read(L"bob", L"Font"), L"8");
  // With no user, the first line holding the key answers whoever it belongs to: here bob's line,
  // because jimbob's line has no Font key.
  EXPECT_EQ(storage.Read(L"", L"Font"), L"8");
  EXPECT_EQ(storage.Read(L"job", L"Fontsize"), std::nullopt);
}

TEST_F(UiStorageTest, ReplacingKeepsEveryOtherLineByteForByte) {
  // Lines of other users, text beyond the basic plane (a surrogate pair), a
  // line with no fields, an empty line, and a line with a lone line feed
  // inside it are all kept as they are.
  const std::u16string before = u"\u00e5sa;Fontsize;2\r\n"
                                u"ann;FAVORITES;Arena/\U0001F3AE Games;\r\n"
                                u"a note someone wrote\r\n"
                                u"\r\n"
                                u"ann;Fontsize;1\r\n"
                                u"odd\nline;x;y\r\n"
                                u"ann;Fontsize;0\r\n";
  Put(file_, Utf16Le(before));
  UiStorageFile storage = Storage();
  EXPECT_EQ(storage.Read(L"ann", L"FAVORITES"), L"Arena/\U0001F3AE Games;");

  ASSERT_TRUE(storage.Write(L"ann", L"Fontsize", L"3"));
  std::u16string after = before;
  // "ann;Fontsize;1" is 14 code units. The later "ann;Fontsize;0" line stays as it was.
  after.replace(after.find(u"ann;Fontsize;1"), 14, u"ann;Fontsize;3");
  EXPECT_EQ(Bytes(file_), Utf16Le(after)) << "only the first line for the key changes";

  ASSERT_TRUE(storage.Write(L"\u00e5sa", L"Fontsize", L"\U0001F600"));
  // The emoji is a surrogate pair, so this line grows from 14 code units to 15.
  after.replace(0, 14, u"\u00e5sa;Fontsize;\U0001F600");
  EXPECT_EQ(Bytes(file_), Utf16Le(after));
  EXPECT_EQ(storage.Read(L"\u00e5sa", L"Fontsize"), L"\U0001F600");
}

TEST_F(UiStorageTest, ALastLineWithoutItsEndIsKeptApartFromANewOne) {
  Put(file_, Utf16Le(u"bob;Fontsize;1\r\nbob;FAVORITES;Arena/X;"));
  UiStorageFile storage = Storage();
  EXPECT_EQ(storage.Read(L"bob", L"FAVORITES"), L"Arena/X;");

  // The unterminated last line gets its CRLF before the new line is appended, so the two do not
  // run together.
  ASSERT_TRUE(storage.Write(L"ann", L"Fontsize", L"2"));
  EXPECT_EQ(Bytes(file_), Utf16Le(u"bob;Fontsize;1\r\nbob;FAVORITES;Arena/X;\r\nann;Fontsize;2\r\n"));
  EXPECT_EQ(storage.Read(L"bob", L"FAVORITES"), L"Arena/X;");

  // Even when the only line is the one being replaced, the rewritten line ends in CRLF.
  Put(file_, Utf16Le(u"bob;Fontsize;1"));
  ASSERT_TRUE(storage.Write(L"bob", L"Fontsize", L"2"));
  EXPECT_EQ(Bytes(file_), Utf16Le(u"bob;Fontsize;2\r\n"));
}

// Every refused write must leave the file byte for byte as it was.
TEST_F(UiStorageTest, RefusesWhatWouldBreakTheLines) {
  const std::string before = Utf16Le(u"ann;Fontsize;1\r\n");
  Put(file_, before);
  struct Case {
    const char* what;
    std::wstring user, key, value;
  } cases[] = {
      {"no user yet", L"", L"Fontsize", L"2"},
      {"no key", L"ann", L"", L"2"},
      {"; in the user", L"ann;x", L"Fontsize", L"2"},
      {"; in the key", L"ann", L"Font;size", L"2"},
      {"line end in the value", L"ann", L"Fontsize", L"2\r\nbob;Fontsize;4"},
      {"line feed in the value", L"ann", L"Fontsize", L"2\n"},
      {"carriage return in the user", L"an\rn", L"Fontsize", L"2"},
      {"line feed in the key", L"ann", L"Font\nsize", L"2"},
      {"a lone surrogate", L"ann", L"Fontsize", std::wstring(1, static_cast<wchar_t>(0xD800))},
      {"beyond Unicode", L"ann", L"Fontsize", std::wstring(1, static_cast<wchar_t>(0x110000))},
  };
  UiStorageFile storage = Storage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(storage.Write(c.user, c.key, c.value));
    EXPECT_EQ(Bytes(file_), before);
  }
  // A semicolon is refused only in the user and the key. In the value it passes, because the
  // favourites list uses it as a separator.
  EXPECT_TRUE(storage.Write(L"ann", L"FAVORITES", L"Arena/A;Arena/B;")) << "a ; in a value is the favourites' form";
}

TEST_F(UiStorageTest, ADamagedFileIsSetAsideAndTheSettingsStartEmpty) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"odd byte count", Utf16Le(u"ann;Fontsize;1\r\n") + "x"},
      {"lone lead surrogate", Utf16Le(u"ann;Fontsize;\xD83D\r\n")},
      {"lone trail surrogate", Utf16Le(u"ann;Fontsize;\xDE00\r\n")},
      {"surrogate pair cut by the end", Utf16Le(u"ann;Fontsize;1\r\n\xD83D")},
      {"eight-bit text of odd length", "ann;Fontsize;1\r\n\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the folder means every case starts without a .damaged file left by the one before.
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    Put(file_, c.bytes);
    UiStorageFile storage = Storage();
    EXPECT_EQ(storage.Read(L"ann", L"Fontsize"), std::nullopt);
    EXPECT_FALSE(fs::exists(file_));
    // Reading sets the file aside by renaming it with its bytes intact, and answers as if the
    // settings were empty.
    EXPECT_EQ(Bytes(folder_ / "qevUIStorage.txt.damaged"), c.bytes);

    // A damaged file found by a write is set aside too, beside the first,
    // which is never written over.
    Put(file_, c.bytes + "!!");
    ASSERT_TRUE(storage.Write(L"bob", L"Fontsize", L"2"));
    EXPECT_EQ(Bytes(file_), Utf16Le(u"bob;Fontsize;2\r\n"));
    EXPECT_EQ(Bytes(folder_ / "qevUIStorage.txt.damaged"), c.bytes);
    // The second damaged file takes the suffix .2 rather than replacing the first.
    EXPECT_EQ(Bytes(folder_ / "qevUIStorage.txt.damaged.2"), c.bytes + "!!");
  }
}

TEST_F(UiStorageTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  // A folder in the file's place opens but does not read, as root too.
  fs::create_directory(file_);
  std::ofstream(file_ / "inside") << "kept";
  UiStorageFile storage = Storage();
  EXPECT_EQ(storage.Read(L"ann", L"Fontsize"), std::nullopt);
  EXPECT_FALSE(storage.Write(L"ann", L"Fontsize", L"2"));
  EXPECT_EQ(Bytes(file_ / "inside"), "kept");
  // A file that cannot be read is not set aside as damaged either.
  EXPECT_FALSE(fs::exists(folder_ / "qevUIStorage.txt.damaged"));
}

TEST_F(UiStorageTest, WritingFailsWhenTheFolderIsMissing) {
  UiStorageFile storage((folder_ / "missing").string() + "/");
  EXPECT_FALSE(storage.Write(L"ann", L"Fontsize", L"2"));
  // Writing does not create the missing folder.
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

// What the format cannot hold is refused and not kept, and is no failure of
// the file to tell the user about; a failing folder is told once, and again
// after it had taken a write in between.
TEST_F(UiStorageTest, SettingsTellAFailingFileOnceAndRefuseWhatTheFormatCannotHold) {
  std::vector<std::wstring> told;
  UiSettings settings(folder_.string() + "/", [&](const std::wstring& message) { told.push_back(message); });
  for (const wchar_t* value : {L"two\r\nlines", L"a\nb"}) {
    // A value the format cannot hold is neither written nor kept in memory, so reading it back
    // finds nothing.
    EXPECT_FALSE(settings.Write(L"ann", L"Fontsize", value));
    EXPECT_EQ(settings.Read(L"ann", L"Fontsize"), std::nullopt);
  }
  EXPECT_FALSE(settings.Write(L"a;nn", L"Fontsize", L"2"));
  // Refusals of this kind send no message to the user.
  EXPECT_TRUE(told.empty());

  fs::create_directory(file_);  // the file's place taken: it cannot be written
  // Both failing writes fall in one failing run, so together they produce a single message.
  EXPECT_FALSE(settings.Write(L"ann", L"Fontsize", L"2"));
  EXPECT_FALSE(settings.Write(L"ann", L"FAVORITES", L"Arena/Halo;"));
  // Values whose write failed are still kept in memory and answer reads. With no user, the
  // FAVORITES read finds ann's.
  EXPECT_EQ(settings.Read(L"ann", L"Fontsize"), L"2");
  EXPECT_EQ(settings.Read(L"", L"FAVORITES"), L"Arena/Halo;");
  fs::remove(file_);
  EXPECT_TRUE(settings.Write(L"bob", L"Fontsize", L"1"));
  // Once the file can be written again, values held from the failed writes go to disk along with
  // bob's.
  EXPECT_EQ(Storage().Read(L"ann", L"FAVORITES"), L"Arena/Halo;");
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_FALSE(settings.Write(L"ann", L"Fontsize", L"3"));
  const std::wstring message = L"Unable to create file " + file_.wstring();
  // After the successful write in between, the next failure is told again, so the same message
  // appears twice.
  EXPECT_EQ(told, (std::vector<std::wstring>{message, message}));
}

TEST_F(UiStorageTest, ARewriteKeepsTheFilesMode) {
  UiStorageFile storage = Storage();
  ASSERT_TRUE(storage.Write(L"ann", L"Fontsize", L"1"));
  // The file is created readable and writable by its owner only.
  EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  fs::permissions(file_, fs::perms(0644));
  ASSERT_TRUE(storage.Write(L"ann", L"Fontsize", L"2"));
  // A mode the user set stays in place after a rewrite.
  EXPECT_EQ(fs::status(file_).permissions(), fs::perms(0644));
}

}  // namespace
}  // namespace qev
