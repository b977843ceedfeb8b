/*
 * Checks the naming rules and the removal list parser with plain values in and out, using no disk
 * or backend. Names that are not ASCII are spelled as UTF-8 bytes.
 */
#include "media/media_names.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

TEST(CleanUploadName, DropsControlsAndKeepsTwoHundredCharacters) {
  // The literals are split because a hexadecimal escape would otherwise take in the letters after
  // it, such as the "c" after "\x01".
  EXPECT_EQ(clean_upload_name("a\tb\x01" "c\x7F" "d\xC2\x85" "e"), "abcde");
  EXPECT_EQ(clean_upload_name("\t\n\r"), "");
  std::string arabic;
  for (int i = 0; i < 250; ++i) arabic += "\xD8\xB3";  // U+0633
  const std::string kept = clean_upload_name(arabic);
  // Each letter is two bytes, so 200 kept characters are 400 bytes.
  EXPECT_EQ(kept, arabic.substr(0, 400));
}

TEST(DefaultCopyName, Rules) {
  struct Case {
    std::string stored, expected;
  };
  const Case cases[] = {
      {"con.txt", "_con.txt"},
      {"COM1.jpg", "_COM1.jpg"},
      {"com\xC2\xB2.png", "_com\xC2\xB2.png"},
      {"COM10.jpg", "COM10.jpg"},
      {"lpt3", "_lpt3"},
      {"nul .txt", "_nul .txt"},
      {" ..report:2024?.pdf. ", "report_2024_.pdf"},
      {". . ..", "file"},
      {"", "file"},
      {"a\xE2\x80\xAE" "b\xE2\x81\xA6" "c", "abc"},  // bidirectional controls dropped
      {"a/b\\c*d\"e<f>g|h\ti", "a_b_c_d_e_f_g_h_i"},
  };
  for (const Case& c : cases) EXPECT_EQ(default_copy_name(c.stored), c.expected) << c.stored;
}

TEST(DefaultCopyName, LongNamesKeepTheirExtension) {
  const std::string stem(195, 'x');
  EXPECT_EQ(default_copy_name(stem + ".jpeg"), std::string(115, 'x') + ".jpeg");
  // The ending is 25 characters with its dot, over the limit of 19, so the name is simply cut at
  // 120.
  const std::string long_extension = std::string(175, 'y') + "." + std::string(24, 'z');
  EXPECT_EQ(default_copy_name(long_extension), long_extension.substr(0, 120));
}

TEST(PhotoCopyName, NumbersAndExtensions) {
  EXPECT_EQ(photo_copy_name("AB12CD", 1, "jpg"), "HESTO-AB12CD-01.jpg");
  EXPECT_EQ(photo_copy_name("AB12CD", 100, "png"), "HESTO-AB12CD-100.png");
  EXPECT_EQ(photo_extension("image/jpg"), "jpg");
  EXPECT_EQ(photo_extension("image/heic"), "heic");
  EXPECT_FALSE(photo_extension("video/mp4").has_value());
}

TEST(RemovalList, UsableEntriesOnceInOrder) {
  // The "staging/y.part" line loses its carriage return first and then the spaces on both sides.
  EXPECT_EQ(parse_removal_list("media/x\nmedia/x\n../outside\n/abs\n\n  staging/y.part \r\nmedia/./z\nmedia//z\n"),
            (std::vector<std::string>{"media/x", "staging/y.part"}));
  EXPECT_TRUE(parse_removal_list("").empty());
}

}  // namespace
}  // namespace hesto
