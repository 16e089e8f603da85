/*
 * Checks the small helpers for text, files, time, compression and system figures. Most tests
 * compare results with fixed values, with emphasis on the input that must be refused. The archives
 * are read back with gzip and unzip, so those programs have to be installed. The system figures
 * come from the machine itself and are only held to bounds, and one check needs a working network.
 */
#include <fcntl.h>
#include <gmock/gmock.h>

#include <cstdlib>

#include "base/compress.h"
#include "base/file_util.h"
#include "base/string_util.h"
#include "base/system_info.h"
#include "base/time_util.h"
#include "support/build_paths.h"
#include "support/child_process.h"

namespace plax {
namespace {

using namespace ubrik;

TEST(Text, FormatsAroundTheStackBuffer) {
  // 1,023 characters and the final zero just fill 1,024 bytes; 1,024 characters are the first size
  // that does not fit.
  for (const size_t size : {1023, 1024, 5000}) {
    const std::string text(size, 'x');
    EXPECT_EQ(StringPrintf("%s", text.c_str()), text);
  }
}

TEST(Text, Utf8AndUtf16) {
  // Holds sequences of one, two, three and four bytes; the last turns into a surrogate pair in
  // UTF-16.
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_TRUE(UTF8ToUTF16(mixed) == u"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(UTF16ToUTF8(UTF8ToUTF16(mixed)), mixed);
  // In turn: a sequence cut short, a lone continuation byte, two overlong forms, an encoded
  // surrogate, a value above U+10FFFF, a lead byte without its continuation, and a byte that UTF-8
  // does not use. One bad sequence empties the whole result.
  for (const char* bad : {"a\xC3", "\x80", "\xC0\x80", "\xE0\x9F\xBF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xC3(", "\xFF"}) {
    EXPECT_TRUE(UTF8ToUTF16(bad).empty()) << BinaryToHexString(bad);
  }
  // The two lone surrogates differ: a low one is written as three bytes, while a high one at the
  // end empties the result, the 'a' before it included.
  EXPECT_EQ(UTF16ToUTF8(std::u16string{0xDC00}), "\xED\xB0\x80");
  EXPECT_EQ(UTF16ToUTF8(std::u16string{u'a', 0xD83D}), "");
}

TEST(Text, Encodings) {
  EXPECT_EQ(Base64Decode(""), "");
  EXPECT_EQ(Base64Decode("QQ=="), "A");
  // The expected bytes are two literals because a hex escape takes in as many hex digits as
  // follow: "\xBFAB" would be read as one escape.
  EXPECT_EQ(Base64Decode("+/+/QUI="),
            "\xFB\xFF\xBF"
            "AB");
  for (const char* bad : {"QQ=", "QU-=", "Q===", "=QUI"}) EXPECT_FALSE(Base64Decode(bad)) << bad;
  EXPECT_EQ(UrlEncode("a b-\xC3\xA9"), "a%20b%2D%C3%A9");
  std::string text = "aaa";
  // Replaced text is not searched again. If it were, turning "a" into "aa" would not come to an
  // end.
  EXPECT_EQ(StringReplaceAll("a", "aa", text), 3);
  EXPECT_EQ(text, "aaaaaa");
}

TEST(Files, PathsFoldersAndFailures) {
  EXPECT_EQ(FilePathApartDirectory("/file"), "/");
  EXPECT_EQ(FilePathApartDirectory("a/b/"), "a/b/");
  EXPECT_FALSE(FilePathApartDirectory("x"));
  EXPECT_EQ(FilePathApartFileName("file"), "file");
  EXPECT_FALSE(FilePathApartFileName("dir/"));

  const test::TempFolder folder;
  ASSERT_TRUE(CreateDirectoryRecursively(folder / "a//b/c/"));
  EXPECT_EQ(WriteFile(folder / "a/b/c/f", "abc"), 3u);
  EXPECT_EQ(ReadFileToString(folder / "a/b/c/f"), "abc");
  EXPECT_FALSE(CreateDirectoryRecursively(folder / "a/b/c/f"));
  EXPECT_FALSE(WriteFile(folder / "missing/f", ""));
  // On Linux /dev/full can be opened but every write fails for lack of space, so this tests the
  // write and not the opening.
  EXPECT_FALSE(WriteFile("/dev/full", "abc"));
  EXPECT_FALSE(ReadFileToString(folder / "a"));
  // Neither the folder nor the file exists yet, so the figure has to come from a parent that does.
  EXPECT_GT(GetDiskFreeSpace(folder / "not/yet.mp4"), 0);
  EXPECT_EQ(GetCurrentModuleDirectory() + "base_test", test::built_program("base_test"));
}

TEST(Time, LocalFieldsOfAKnownInstant) {
  // POSIX TZ strings count westward, so EET-2 means two hours ahead of UTC. The instant is
  // 22:13:20 UTC on 14 November 2023, hence 00:13:20 on the 15th, a Wednesday (3, with Sunday as
  // 0).
  setenv("TZ", "EET-2", 1);
  tzset();
  const LocalTime t = Time(Time::kUnixEpochUs + 1'700'000'000'123'456).ToLocalTimeStruct();
  EXPECT_THAT((std::array{t.year, t.month, t.day_of_week, t.day_of_month, t.hour, t.minute,
                          t.second, t.millisecond}),
              testing::ElementsAre(2023, 11, 3, 15, 0, 13, 20, 123));
  EXPECT_EQ(Time(-1).ToLocalTimeStruct().year, 0);
}

TEST(Compress, OtherProgramsReadTheResults) {
  const test::TempFolder folder;
  const std::string text(600'000, 'z');
  EXPECT_EQ(GzipCompress("0123456789"), "");
  EXPECT_TRUE(test::run({"gzip", "-dc", folder.write("a.gz", GzipCompress(text))}).output == text);

  ZipWriter zip(File(folder / "a.zip", O_WRONLY | O_CREAT | O_EXCL));
  File big(folder.write("1", text), O_RDONLY);
  big.read(10);  // an entry is the whole file, wherever its descriptor stands
  EXPECT_TRUE(zip.AddFile("big.log", big));
  File missing(folder / "2", O_RDONLY);
  // A file that cannot be read is refused without spoiling the archive: the next entry is still
  // added and Close succeeds.
  EXPECT_FALSE(zip.AddFile("missing.log", missing));
  File empty(folder.write("3", ""), O_RDONLY);
  EXPECT_TRUE(zip.AddFile("empty.log", empty));
  ASSERT_TRUE(zip.Close());
  EXPECT_EQ(test::run({"unzip", "-Z1", folder / "a.zip"}).output, "big.log\nempty.log\n");
  // unzip -p prints all entries one after another, and the empty one adds nothing, so the output
  // is the big file alone.
  EXPECT_TRUE(test::run({"unzip", "-p", folder / "a.zip"}).output == text);
  EXPECT_FALSE(ZipWriter(File(folder / "no/such.zip", O_WRONLY | O_CREAT)));
  // An archive is only ever begun in an empty file.
  EXPECT_FALSE(ZipWriter(File(folder / "1", O_WRONLY)));
}

TEST(SystemInfo, EachProcessorOfCpuInfoIsReadFromItsOwnBlock) {
  // The second processor has no "model name", as on some machines; its neighbour's must not fill
  // in.
  const std::vector<CpuInfo> processors = ParseCpuInfo(
      "processor\t: 0\nmodel name\t: Fast One\ncpu MHz\t\t: 2400.123\n\n"
      "processor\t: 1\ncpu MHz\t\t: 800\n\n"
      "processor\t: 2\nmodel name\t: Fast One\n\nflags\t: fpu\n");
  // The flags after a blank line belong to no processor and must not make a fourth entry. Speeds
  // lose their fraction, 2400.123 giving 2400, and a missing one is 0.
  ASSERT_EQ(processors.size(), 3u);
  EXPECT_EQ(processors[0].name, "Fast One");
  EXPECT_EQ(processors[0].mhz, 2400u);
  EXPECT_EQ(processors[1].name, "");
  EXPECT_EQ(processors[1].mhz, 800u);
  EXPECT_EQ(processors[2].mhz, 0u);
  EXPECT_TRUE(ParseCpuInfo("").empty());
}

TEST(SystemInfo, FiguresFollowThisProcess) {
  EXPECT_THAT(GetOsVersionName(), testing::MatchesRegex("Linux-[0-9]+\\.[0-9]+"));
  EXPECT_TRUE(IsNetworkAvailable());
  EXPECT_FALSE(GetCpuNamesAndSpeeds().empty());

  const uint32_t before_kb = GetMemoryInfo().process_kb;
  // Filling the 32 MiB touches its pages, so they count as memory in use. The check asks for only
  // 24 MiB of growth, leaving room for other changes in the process.
  const std::string ballast(32 << 20, 'x');
  const MemoryInfo memory = GetMemoryInfo();
  EXPECT_GT(memory.process_kb, before_kb + 24 * 1024);
  EXPECT_GT(memory.system_load_percent, 0);

  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (GetCpuUsage().process_percent == 0) ASSERT_LT(std::chrono::steady_clock::now(), deadline);
}

}  // namespace
}  // namespace plax
